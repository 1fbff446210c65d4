//! The check of the compiled objects before they are archived: each must be
//! machine code in the target's format (ELF, Mach-O or COFF), and together
//! they may need from outside only the C functions of `c_functions.txt` for
//! the target's platform. What a flag slipped in (a sanitizer, coverage, the
//! C++ runtime, link-time-optimisation bytecode) fails the build here, with
//! a message that names the variable to change, rather than leaving a
//! library that the compiler cannot load.

use crate::tools::{after, cat, has, listed};

/// The C functions the library may call, for every platform or one.
const C_FUNCTIONS: &str = include_str!("c_functions.txt");

#[derive(Clone, Copy, PartialEq)]
enum Format {
    Elf,
    MachO,
    Coff,
}

impl Format {
    fn name(self) -> &'static str {
        match self {
            Format::Elf => "ELF",
            Format::MachO => "Mach-O",
            Format::Coff => "COFF",
        }
    }
}

/// What the objects of one build are checked against.
pub struct Rules<'a> {
    pub target: &'a str,
    /// The variables that named the compiler and its flags, for messages.
    pub compiler_var: &'a str,
    pub flags_var: &'a str,
    /// A C++ runtime is linked on purpose (`CXXSTDLIB`).
    pub cxx_runtime: bool,
}

impl Rules<'_> {
    fn format(&self) -> Format {
        if has(self.target, "apple") {
            Format::MachO
        } else if has(self.target, "windows") || has(self.target, "uefi") {
            Format::Coff
        } else {
            Format::Elf
        }
    }

    /// The platform of `c_functions.txt`; ELF targets other than Linux
    /// take Linux's list.
    fn platform(&self) -> &'static str {
        match self.format() {
            Format::MachO => "macos",
            Format::Coff => "windows",
            Format::Elf => "linux",
        }
    }
}

/// Fails for objects that would leave a library the compiler cannot load,
/// naming the setting that caused it.
pub fn check(objects: &[Vec<u8>], rules: &Rules) -> Result<(), String> {
    // The symbols of all the objects, in their order.
    let (mut defined, mut undefined) = (Vec::new(), Vec::new());
    for bytes in objects {
        let object = read(bytes, rules)?;
        for symbol in &object.undefined {
            refuse_runtimes(symbol, rules)?;
        }
        for symbol in object.defined {
            defined.push(symbol);
        }
        for symbol in object.undefined {
            undefined.push(symbol);
        }
    }
    let platform = rules.platform();
    let allowed = allowed(platform);
    for name in &undefined {
        if defined_in(&defined, name)
            || listed(&LINKER_SYMBOLS, name)
            || (rules.cxx_runtime && is_cxx_runtime(name))
            || defined_in(&allowed, name)
        {
            continue;
        }
        return Err(cat(&[
            "the C++ object calls `",
            name,
            "`, which is not one of the C functions it may call on ",
            platform,
            " (build/c_functions.txt): a flag in ",
            rules.flags_var,
            " may have brought it in; remove it",
        ]));
    }
    Ok(())
}

/// Symbols the linker itself defines (cl's jump tables are relative to
/// `__ImageBase`).
const LINKER_SYMBOLS: [&str; 3] = ["_GLOBAL_OFFSET_TABLE_", ".TOC.", "__ImageBase"];

/// Whether `names` holds `name`.
fn defined_in(names: &[String], name: &str) -> bool {
    for defined in names {
        if defined == name {
            return true;
        }
    }
    false
}

/// The C functions of `c_functions.txt` for `platform`: each line names a
/// function for every platform, or a platform and a function of its own;
/// `#` starts a comment.
fn allowed(platform: &str) -> Vec<String> {
    let text = C_FUNCTIONS.as_bytes();
    let mut functions = Vec::new();
    let mut start = 0;
    while start < text.len() {
        let (mut end, mut comment) = (start, None);
        while end < text.len() && text[end] != b'\n' {
            if text[end] == b'#' && comment.is_none() {
                comment = Some(end);
            }
            end += 1;
        }
        let mut words = crate::tools::words(C_FUNCTIONS.get(start..comment.unwrap_or(end)).unwrap_or(""));
        if words.len() == 1 || (words.len() > 1 && words[0] == platform) {
            functions.push(words.remove(words.len().min(2) - 1));
        }
        start = end + 1;
    }
    functions
}

fn refuse_runtimes(name: &str, rules: &Rules) -> Result<(), String> {
    const INSTRUMENTATION: [&str; 10] = [
        "__asan_",
        "__hwasan_",
        "__msan_",
        "__tsan_",
        "__ubsan_",
        "__sanitizer_",
        "__gcov_",
        "__llvm_profile",
        "llvm_gcda_",
        "llvm_gcov",
    ];
    let mut instrumented = false;
    for part in &INSTRUMENTATION {
        instrumented |= has(name, part);
    }
    if instrumented {
        return Err(cat(&[
            "the C++ object calls `",
            name,
            "` of the runtime of a sanitizer or of coverage, which a procedural macro cannot bring into the \
             compiler's process; remove -fsanitize, --coverage or -fprofile-* from ",
            rules.flags_var,
        ]));
    }
    if !rules.cxx_runtime && is_cxx_runtime(name) {
        return Err(cat(&[
            "the C++ object calls `",
            name,
            "` of the C++ runtime, which this build does not link: a flag in ",
            rules.flags_var,
            " turned on something the code does without; remove it, or name the runtime in CXXSTDLIB (for \
             instance stdc++ or c++) if it is linked on purpose",
        ]));
    }
    Ok(())
}

/// A name of the C++ runtime, in the Itanium ABI's mangling (GNU, Apple,
/// MinGW) or in MSVC's.
fn is_cxx_runtime(name: &str) -> bool {
    const PREFIXES: [&str; 24] = [
        "__cxa_",
        "__gxx_personality",
        "_Unwind_",
        "_Znw",
        "_Zna",
        "_Zdl",
        "_Zda",
        "_ZSt",
        "_ZTV",
        "_ZTI",
        "__dynamic_cast",
        "??2@",
        "??3@",
        "??_U@",
        "??_V@",
        "??_7type_info",
        "?terminate@@",
        "__CxxFrameHandler",
        "_CxxThrowException",
        "__std_terminate",
        "__std_exception",
        "__RTDynamicCast",
        "__RTtypeid",
        "_Init_thread_",
    ];
    for prefix in &PREFIXES {
        if after(name, prefix).is_some() {
            return true;
        }
    }
    false
}

/// The symbols of one object, by their C-level names (without Mach-O's or
/// 32-bit Windows' decoration).
struct Object {
    defined: Vec<String>,
    undefined: Vec<String>,
}

fn format_of(bytes: &[u8]) -> Option<Format> {
    let magic = |m: &[u8]| bytes.starts_with(m);
    if magic(b"\x7fELF") {
        Some(Format::Elf)
    } else if magic(&[0xcf, 0xfa, 0xed, 0xfe]) || magic(&[0xce, 0xfa, 0xed, 0xfe]) {
        Some(Format::MachO)
    } else if coff_machine(bytes) {
        Some(Format::Coff)
    } else {
        None
    }
}

/// A COFF object starts with its machine, or is an anonymous object
/// (`/bigobj`, or cl's `-GL` code for the linker) whose header says it.
fn coff_machine(bytes: &[u8]) -> bool {
    const MACHINES: [u16; 5] = [0x8664, 0x14c, 0xaa64, 0x1c4, 0xa641];
    if bytes.len() < 2 {
        return false;
    }
    let machine = u16::from(bytes[0]) | u16::from(bytes[1]) << 8;
    if machine == 0 {
        return bytes.len() >= 4 && bytes[2] == 0xff && bytes[3] == 0xff;
    }
    let mut known = false;
    for m in &MACHINES {
        known |= *m == machine;
    }
    known
}

const BYTECODE: &str = "the C++ compiler wrote no machine code, only link-time-optimisation bytecode, which the \
                        linker of a procedural macro cannot use; remove the LTO flags (-flto, -GL) from ";

fn read(bytes: &[u8], rules: &Rules) -> Result<Object, String> {
    if bytes.starts_with(b"BC\xc0\xde") || bytes.starts_with(&[0xde, 0xc0, 0x17, 0x0b]) {
        return Err(cat(&[BYTECODE, rules.flags_var]));
    }
    let want = rules.format();
    let found = format_of(bytes);
    if found != Some(want) {
        let wrote = match found {
            Some(Format::Elf) => "an ELF object",
            Some(Format::MachO) => "a Mach-O object",
            Some(Format::Coff) => "a COFF object",
            None => "a file that is no object",
        };
        return Err(cat(&[
            "the C++ compiler named by ",
            rules.compiler_var,
            " wrote ",
            wrote,
            ", but the target ",
            rules.target,
            " needs ",
            want.name(),
            ": set ",
            rules.compiler_var,
            " to a compiler for that target",
        ]));
    }
    let parsed = match want {
        Format::Elf => elf(bytes),
        Format::MachO => macho(bytes),
        Format::Coff => coff(bytes),
    };
    let parsed = match parsed {
        Some(parsed) => parsed,
        None => return Err(cat(&["the C++ compiler wrote a damaged ", want.name(), " object"])),
    };
    let gcc = parsed.gcc_bytecode || defined_in(&parsed.object.defined, "__gnu_lto_slim");
    if !parsed.code && (parsed.bitcode || gcc) {
        let hint = if gcc { " (or add -ffat-lto-objects)" } else { "" };
        return Err(cat(&[BYTECODE, rules.flags_var, hint]));
    }
    Ok(parsed.object)
}

/// An object as read: its symbols, whether it holds machine code, and
/// whether it holds bytecode: LLVM's (or cl's `-GL` code), or GCC's.
struct Parsed {
    object: Object,
    code: bool,
    bitcode: bool,
    gcc_bytecode: bool,
}

impl Parsed {
    fn new() -> Parsed {
        Parsed {
            object: Object { defined: Vec::new(), undefined: Vec::new() },
            code: false,
            bitcode: false,
            gcc_bytecode: false,
        }
    }

    /// Notes a section that holds bytecode: LLVM's (embedded, or beside
    /// the code of a fat object) or GCC's.
    fn section(&mut self, name: &str) {
        if name == ".llvmbc" || name == ".llvm.lto" {
            self.bitcode = true;
        }
        if after(name, ".gnu.lto_").is_some() {
            self.gcc_bytecode = true;
        }
    }

    fn symbol(&mut self, name: String, undefined: bool) {
        if undefined {
            self.object.undefined.push(name);
        } else {
            self.object.defined.push(name);
        }
    }
}

/// Little- or big-endian reads. A read past the end marks the data
/// damaged and gives zero: a parser reads on to the end of its loop and
/// refuses the object then (fewer early returns compile faster).
struct Bytes<'a> {
    data: &'a [u8],
    big: bool,
    damaged: std::cell::Cell<bool>,
}

impl Bytes<'_> {
    fn new(data: &[u8]) -> Bytes<'_> {
        Bytes { data, big: false, damaged: std::cell::Cell::new(false) }
    }

    fn ok(&self) -> bool {
        !self.damaged.get()
    }

    fn int(&self, at: usize, len: usize) -> u64 {
        if at > self.data.len() || self.data.len() - at < len {
            self.damaged.set(true);
            return 0;
        }
        let mut value = 0u64;
        for i in 0..len {
            let byte = if self.big { self.data[at + i] } else { self.data[at + len - 1 - i] };
            value = value << 8 | u64::from(byte);
        }
        value
    }

    fn at(&self, at: usize, len: usize) -> usize {
        match usize::try_from(self.int(at, len)) {
            Ok(value) => value,
            Err(_) => {
                self.damaged.set(true);
                0
            }
        }
    }

    /// The text from `at` to the next zero byte, or to `end`; a text that
    /// the data ends in before its zero byte is cut.
    fn text(&self, at: usize, end: usize) -> String {
        let tail = match self.data.get(at..end.min(self.data.len())) {
            Some(tail) => tail,
            None => &[],
        };
        let mut len = 0;
        while len < tail.len() && tail[len] != 0 {
            len += 1;
        }
        if len == tail.len() && (end > self.data.len() || at > end.min(self.data.len())) {
            self.damaged.set(true);
        }
        String::from_utf8_lossy(&tail[..len]).into_owned()
    }

    /// `parsed`, unless a read went past the end.
    fn done(&self, parsed: Parsed) -> Option<Parsed> {
        if self.ok() {
            Some(parsed)
        } else {
            None
        }
    }
}

fn elf(o: &[u8]) -> Option<Parsed> {
    let mut b = Bytes::new(o);
    let wide = b.int(4, 1) == 2;
    b.big = b.int(5, 1) == 2;
    let word = if wide { 8 } else { 4 };
    let (shoff, shentsize, shnum, shstrndx) = if wide { (0x28, 0x3a, 0x3c, 0x3e) } else { (0x20, 0x2e, 0x30, 0x32) };
    let (shoff, shentsize) = (b.at(shoff, word), b.at(shentsize, 2));
    let (shnum, shstrndx) = (b.at(shnum, 2), b.at(shstrndx, 2));
    // A field of section header `i`, at its offset in 32- and in 64-bit
    // headers; `sized` fields are a word long, the others four bytes.
    let field = |i: usize, narrow: usize, wide_at: usize, sized: bool| {
        let at = shoff.saturating_add(i.saturating_mul(shentsize)).saturating_add(if wide { wide_at } else { narrow });
        b.at(at, if sized { word } else { 4 })
    };
    let names = field(shstrndx, 0x10, 0x18, true);
    let mut parsed = Parsed::new();
    let mut i = 0;
    while i < shnum && b.ok() {
        let (kind, flags, size) = (field(i, 4, 4, false), field(i, 8, 8, true), field(i, 0x14, 0x20, true));
        if flags & 0x4 != 0 && size > 0 {
            parsed.code = true;
        }
        parsed.section(&b.text(names.saturating_add(field(i, 0, 0, false)), usize::MAX));
        // The symbol table.
        if kind == 2 {
            let offset = field(i, 0x10, 0x18, true);
            let strtab = field(field(i, 0x18, 0x28, false), 0x10, 0x18, true);
            let (entry, info, shndx) = if wide { (24, 4, 6) } else { (16, 12, 14) };
            let (mut at, end) = (offset, offset.saturating_add(size));
            while at < end && b.ok() {
                let name = b.at(at, 4);
                // Bound (global or weak) symbols only, not local ones.
                if name != 0 && b.int(at.saturating_add(info), 1) >> 4 != 0 {
                    let undefined = b.int(at.saturating_add(shndx), 2) == 0;
                    parsed.symbol(b.text(strtab.saturating_add(name), usize::MAX), undefined);
                }
                at = at.saturating_add(entry);
            }
        }
        i += 1;
    }
    b.done(parsed)
}

fn macho(o: &[u8]) -> Option<Parsed> {
    let b = Bytes::new(o);
    let wide = b.int(0, 4) == 0xfeedfacf;
    let ncmds = b.at(16, 4);
    let mut at: usize = if wide { 32 } else { 28 };
    let mut parsed = Parsed::new();
    let mut c = 0;
    while c < ncmds && b.ok() {
        let (cmd, size) = (b.int(at, 4), b.at(at.saturating_add(4), 4));
        if cmd == 0x19 || cmd == 0x1 {
            // A segment and its sections: names, then (at `flags`) the
            // attributes that mark machine code.
            let (header, section, nsects_at, flags_at) = if wide { (72, 80, 64, 64) } else { (56, 68, 48, 56) };
            let nsects = b.at(at.saturating_add(nsects_at), 4);
            let mut s = 0;
            while s < nsects && b.ok() {
                let sect = at.saturating_add(header + s * section);
                let (sectname, segname) = (b.text(sect, sect + 16), b.text(sect + 16, sect + 32));
                let len = if wide { b.int(sect + 40, 8) } else { b.int(sect + 36, 4) };
                if b.int(sect + flags_at, 4) & 0x8000_0400 != 0 && len > 0 {
                    parsed.code = true;
                }
                if segname == "__LLVM" && sectname == "__bitcode" {
                    parsed.bitcode = true;
                }
                s += 1;
            }
        } else if cmd == 0x2 {
            let (symoff, nsyms, stroff) = (b.at(at + 8, 4), b.at(at + 12, 4), b.at(at + 16, 4));
            let entry = if wide { 16 } else { 12 };
            let mut i = 0;
            while i < nsyms && b.ok() {
                let sym = symoff + i * entry;
                let (strx, kind) = (b.at(sym, 4), b.int(sym + 4, 1));
                // External, not a debugging entry.
                if kind & 0x01 != 0 && kind & 0xe0 == 0 {
                    let value = if wide { b.int(sym + 8, 8) } else { b.int(sym + 8, 4) };
                    let undefined = kind & 0x0e == 0 && value == 0;
                    let name = b.text(stroff + strx, usize::MAX);
                    parsed.symbol(after(&name, "_").unwrap_or(&name).to_string(), undefined);
                }
                i += 1;
            }
        }
        at = at.saturating_add(size);
        c += 1;
    }
    b.done(parsed)
}

/// The identity of a `/bigobj` object; other anonymous objects are cl's
/// code for link-time code generation.
const BIGOBJ: [u8; 16] =
    [0xc7, 0xa1, 0xba, 0xd1, 0xee, 0xba, 0xa9, 0x4b, 0xaf, 0x20, 0xfa, 0xf6, 0x6a, 0xa4, 0xdc, 0xb8];

fn coff(o: &[u8]) -> Option<Parsed> {
    let b = Bytes::new(o);
    let mut parsed = Parsed::new();
    // Where the sections and symbols are, and how wide a symbol's section
    // number is, in a plain object and in a big one.
    let (machine, nsections, sections, symtab, nsyms, big) = if b.int(0, 2) == 0 {
        match o.get(12..28) {
            Some(id) if id == &BIGOBJ[..] => {}
            Some(_) => {
                parsed.bitcode = true;
                return Some(parsed);
            }
            None => return None,
        }
        (b.int(6, 2), b.at(44, 4), 56, b.at(48, 4), b.at(52, 4), true)
    } else {
        (b.int(0, 2), b.at(2, 2), 20 + b.at(16, 2), b.at(8, 4), b.at(12, 4), false)
    };
    let entry = if big { 20 } else { 18 };
    let strings = symtab + nsyms * entry;
    let name = |at: usize| {
        if b.int(at, 4) == 0 {
            b.text(strings + b.at(at + 4, 4), usize::MAX)
        } else {
            b.text(at, at + 8)
        }
    };
    let mut s = 0;
    while s < nsections && b.ok() {
        let sect = sections + s * 40;
        let mut section = b.text(sect, sect + 8);
        if let Some(digits) = after(&section, "/") {
            match digits.parse::<usize>() {
                Ok(at) => section = b.text(strings + at, usize::MAX),
                Err(_) => return None,
            }
        }
        if b.int(sect + 36, 4) & 0x2000_0020 != 0 && b.int(sect + 16, 4) > 0 {
            parsed.code = true;
        }
        parsed.section(&section);
        s += 1;
    }
    let mut i = 0;
    while i < nsyms && b.ok() {
        let sym = symtab + i * entry;
        let (value, class, aux) = (b.int(sym + 8, 4), b.int(sym + entry - 2, 1), b.at(sym + entry - 1, 1));
        let section = if big { b.int(sym + 12, 4) } else { b.int(sym + 12, 2) };
        if class == 2 {
            // External: undefined when in no section and not common.
            let mut symbol = name(sym);
            if machine == 0x14c {
                symbol = undecorated(&symbol);
            }
            parsed.symbol(symbol, section == 0 && value == 0);
        }
        i += 1 + aux;
    }
    b.done(parsed)
}

/// A 32-bit x86 Windows name without its decoration: `_f` (cdecl),
/// `_f@8` (stdcall), `@f@8` (fastcall) are all `f`; C++ names keep theirs.
fn undecorated(name: &str) -> String {
    let bare = match after(name, "_") {
        Some(bare) => bare,
        None => match after(name, "@") {
            Some(bare) => bare,
            None => return name.to_string(),
        },
    };
    let mut at = bare.len();
    while at > 0 && bare.as_bytes()[at - 1] != b'@' {
        at -= 1;
    }
    // `at` is past the last `@`, if there is one.
    if at > 1 && bare[at..].parse::<usize>().is_ok() {
        bare[..at - 1].to_string()
    } else {
        bare.to_string()
    }
}
