//! Running the tools: several at once when cargo's jobserver has tokens to
//! spare, one after another otherwise, so that `-j` holds; on failure, a
//! message that names the tool and passes on what it printed.

use crate::tools::{after, cat, next_word, number, text};
use std::fs::File;
use std::io::{Read, Write};
use std::mem::ManuallyDrop;
use std::process::{Child, Command, Stdio};

/// One run of a tool. What it prints goes to `log`, read back if it fails.
pub(crate) struct Job<'a> {
    /// Never dropped (see `Tool::command`).
    pub(crate) command: ManuallyDrop<Command>,
    /// The kind of tool, and the program and variable to name if it cannot
    /// be started.
    pub(crate) what: &'static str,
    pub(crate) program: &'a str,
    pub(crate) var: &'a str,
    pub(crate) log: String,
    /// A line the tool prints as a matter of course, which is no warning:
    /// cl names the file it compiles.
    pub(crate) echo: String,
}

/// How `CARGO_MAKEFLAGS` hands out the jobserver: a pipe whose reading
/// end's descriptor this process inherited, a named pipe, or (on Windows) a
/// named semaphore.
pub(crate) enum Auth<'a> {
    Pipe(usize),
    Fifo(&'a str),
    Semaphore,
}

/// The jobserver that `makeflags` names; the last mention wins, as in make.
pub(crate) fn jobserver_auth(makeflags: &str) -> Option<Auth<'_>> {
    let mut auth = None;
    let mut next = 0;
    while let Some((start, end)) = next_word(makeflags, next) {
        next = end;
        let word = &makeflags[start..end];
        let value = match after(word, "--jobserver-auth=") {
            Some(value) => value,
            None => match after(word, "--jobserver-fds=") {
                Some(value) => value,
                None => continue,
            },
        };
        let mut comma = 0;
        while comma < value.len() && value.as_bytes()[comma] != b',' {
            comma += 1;
        }
        auth = if let Some(path) = after(value, "fifo:") {
            Some(Auth::Fifo(path))
        } else if comma < value.len() {
            match (number(&value.as_bytes()[..comma]), number(&value.as_bytes()[comma + 1..])) {
                (Some(read), Some(_)) => Some(Auth::Pipe(read)),
                // make's -2,-2: no jobserver for this process.
                _ => None,
            }
        } else if value.is_empty() {
            None
        } else {
            Some(Auth::Semaphore)
        };
    }
    auth
}

/// Tokens taken from the jobserver, each allowing one more tool to run
/// beside the one the script's own job allows. They go back when dropped.
pub(crate) struct Tokens {
    /// Not dropped: the descriptor closes when the script exits (dropping
    /// a `File` brings code of the standard library into the script).
    jobserver: Option<ManuallyDrop<File>>,
    held: Vec<u8>,
}

impl Tokens {
    /// Up to `want` tokens, only those to be had right now.
    pub(crate) fn take(auth: Option<Auth<'_>>, want: usize) -> Tokens {
        let jobserver = match auth {
            Some(auth) => open(auth),
            None => None,
        };
        let mut tokens = Tokens { jobserver, held: Vec::new() };
        if let Some(jobserver) = &mut tokens.jobserver {
            let mut byte = [0u8];
            while tokens.held.len() < want {
                match jobserver.read(&mut byte) {
                    Ok(1) => tokens.held.push(byte[0]),
                    _ => break,
                }
            }
        }
        tokens
    }

    pub(crate) fn count(&self) -> usize {
        self.held.len()
    }
}

impl Drop for Tokens {
    fn drop(&mut self) {
        if let Some(jobserver) = &mut self.jobserver {
            let mut at = 0;
            while at < self.held.len() {
                match jobserver.write(&self.held[at..]) {
                    Ok(0) => break,
                    Ok(written) => at += written,
                    Err(_) => break,
                }
            }
        }
    }
}

/// The jobserver as a descriptor of this process's own that never blocks,
/// or none where that cannot be had: an inherited pipe is reopened through
/// `/proc` (making the inherited descriptor non-blocking would change it
/// for every process that shares it). Windows' semaphore is not used.
#[cfg(unix)]
fn open(auth: Auth<'_>) -> Option<ManuallyDrop<File>> {
    use std::os::unix::fs::{FileTypeExt, OpenOptionsExt};
    let path = match auth {
        Auth::Fifo(path) => path.to_string(),
        Auth::Pipe(read) if cfg!(target_os = "linux") => cat(&["/proc/self/fd/", &text(&read)]),
        _ => return None,
    };
    let file = match std::fs::OpenOptions::new().read(true).write(true).custom_flags(nonblocking()?).open(path.as_str())
    {
        Ok(file) => ManuallyDrop::new(file),
        Err(_) => return None,
    };
    if file.metadata().ok()?.file_type().is_fifo() {
        Some(file)
    } else {
        None
    }
}

#[cfg(not(unix))]
fn open(_: Auth<'_>) -> Option<ManuallyDrop<File>> {
    None
}

/// `O_NONBLOCK`, where its value is known.
#[cfg(unix)]
fn nonblocking() -> Option<i32> {
    if cfg!(any(target_arch = "mips", target_arch = "mips64", target_arch = "sparc", target_arch = "sparc64")) {
        None
    } else if cfg!(any(target_os = "linux", target_os = "android")) {
        Some(0o4000)
    } else if cfg!(any(target_os = "macos", target_os = "freebsd", target_os = "netbsd", target_os = "openbsd")) {
        Some(4)
    } else {
        None
    }
}

/// Runs the jobs, `slots` at once at most, and fails with the first failed
/// job's message, in the order given. After a failure no job starts, and
/// those running are waited for.
pub(crate) fn run_all(jobs: &mut [Job<'_>], slots: usize) -> Result<(), String> {
    // The children of the jobs started so far, in the jobs' order; those
    // from `waited` on still run.
    // Children are not dropped either, for the same reason as commands.
    let mut children: Vec<ManuallyDrop<Child>> = Vec::new();
    let mut waited = 0;
    let mut failure: Option<(usize, String)> = None;
    loop {
        while failure.is_none() && children.len() < jobs.len() && children.len() - waited < slots {
            let next = children.len();
            match start(&mut jobs[next]) {
                Ok(child) => children.push(child),
                Err(message) => failure = Some((next, message)),
            }
        }
        if waited == children.len() {
            break;
        }
        let i = waited;
        waited += 1;
        let outcome = match children[i].wait() {
            Ok(status) if status.success() => continue,
            Ok(status) => text(&status),
            Err(e) => text(&e),
        };
        let first = match &failure {
            Some((first, _)) => i < *first,
            None => true,
        };
        if first {
            failure = Some((i, failed(&jobs[i], &outcome)));
        }
    }
    match failure {
        Some((_, message)) => Err(message),
        None => Ok(()),
    }
}

fn start(job: &mut Job<'_>) -> Result<ManuallyDrop<Child>, String> {
    // Not dropped, even on unwinding (see `Tokens`).
    let log = match File::create(job.log.as_str()) {
        Ok(log) => ManuallyDrop::new(log),
        Err(e) => return Err(not_run(job, &e, "")),
    };
    let err = match log.try_clone() {
        Ok(err) => ManuallyDrop::new(err),
        Err(e) => return Err(not_run(job, &e, "")),
    };
    job.command.stdin(Stdio::null()).stdout(ManuallyDrop::into_inner(log)).stderr(ManuallyDrop::into_inner(err));
    match job.command.spawn() {
        Ok(child) => Ok(ManuallyDrop::new(child)),
        Err(e) => Err(not_run(job, &e, "\n(install one, or name it with the environment variable ")),
    }
}

/// The message for a job that did not start; a `hint` goes with the
/// variable that named the tool.
fn not_run(job: &Job<'_>, e: &std::io::Error, hint: &str) -> String {
    let end = if hint.is_empty() { "" } else { ")" };
    let var = if hint.is_empty() { "" } else { job.var };
    cat(&["could not run the ", job.what, " `", job.program, "`: ", &text(e), hint, var, end])
}

/// What a command's `Debug` shows, through `Display`: `text` then needs no
/// formatting code of its own.
struct Debugged<'a>(&'a Command);

impl std::fmt::Display for Debugged<'_> {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        std::fmt::Debug::fmt(self.0, f)
    }
}

fn failed(job: &Job<'_>, outcome: &str) -> String {
    let printed = std::fs::read(job.log.as_str()).unwrap_or_default();
    let shown = text(&Debugged(&job.command));
    cat(&["the ", job.what, " failed (", outcome, "):\n", &shown, "\n", &String::from_utf8_lossy(&printed)])
}

/// What the jobs printed, as `cargo:warning=` lines added to `said`, so that
/// cargo shows a compiler's warnings as the `cc` crate has it show them:
/// every line but blank ones and a job's `echo`.
pub(crate) fn warnings(jobs: &[Job<'_>], said: &mut String) {
    for job in jobs {
        let printed = std::fs::read(job.log.as_str()).unwrap_or_default();
        let printed = String::from_utf8_lossy(&printed);
        let mut start = 0;
        while start < printed.len() {
            let mut end = start;
            while end < printed.len() && printed.as_bytes()[end] != b'\n' {
                end += 1;
            }
            let line = &printed[start..end];
            start = end + 1;
            // A line of cl's ends in CR LF.
            let line = match line.as_bytes().last() {
                Some(b'\r') => &line[..line.len() - 1],
                _ => line,
            };
            let trimmed = crate::tools::trimmed(line);
            if !trimmed.is_empty() && trimmed != job.echo {
                said.push_str("cargo:warning=");
                said.push_str(line);
                said.push('\n');
            }
        }
    }
}
