//! The check of the compiled objects before they are archived: each must be
//! machine code in the target's format (ELF, Mach-O or COFF) for the
//! target's machine (`machines.txt`), and together they may need from
//! outside only what `c_functions.txt` lists for the target's OS and
//! architecture. What a flag or a compiler for another target slipped in (a
//! sanitizer, coverage, the C++ runtime, link-time-optimisation bytecode,
//! another architecture) fails the build here, with a message that names
//! the variable to change, rather than leaving a library that the compiler
//! cannot load or link.

use crate::tools::{cat, has, next_line, next_word, number, text};

/// What the library may need from outside, by OS and architecture.
const C_FUNCTIONS: &str = include_str!("c_functions.txt");
/// Each architecture's machine in each format.
const MACHINES: &str = include_str!("machines.txt");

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

    /// Its name in `c_functions.txt`, and its column in `machines.txt`.
    fn key(self) -> (&'static str, usize) {
        match self {
            Format::Elf => ("elf", 2),
            Format::MachO => ("macho", 3),
            Format::Coff => ("coff", 4),
        }
    }
}

/// What the objects of one build are checked against.
pub(crate) struct Rules<'a> {
    pub(crate) target: &'a str,
    /// The target's `CARGO_CFG_TARGET_OS`, `_ARCH`, `_POINTER_WIDTH` and
    /// `_ENDIAN`; an empty one is not checked.
    pub(crate) os: &'a str,
    pub(crate) arch: &'a str,
    pub(crate) pointer_width: &'a str,
    pub(crate) endian: &'a str,
    /// The variables that named the compiler and its flags, for messages,
    /// and whether the flags variable holds any flag (when it does not, what
    /// the objects hold is the compiler's own doing).
    pub(crate) compiler_var: &'a str,
    pub(crate) flags_var: &'a str,
    pub(crate) user_flags: bool,
    /// A C++ runtime is linked on purpose (`CXXSTDLIB`).
    pub(crate) cxx_runtime: bool,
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

    /// What brought in what the compiler should not have written: a flag
    /// the user gave, or else the compiler's own defaults.
    fn cause(&self) -> String {
        if self.user_flags {
            cat(&["a flag in ", self.flags_var, " may have brought it in; remove it"])
        } else {
            cat(&[
                "the compiler named by ",
                self.compiler_var,
                " does this by default (",
                self.flags_var,
                " adds no flag); set ",
                self.compiler_var,
                " to another compiler, or turn it off in ",
                self.flags_var,
            ])
        }
    }
}

/// Fails for objects that would leave a library the compiler cannot load,
/// naming the setting that caused it.
pub(crate) fn check(objects: &[Vec<u8>], rules: &Rules<'_>) -> Result<(), String> {
    // The symbols of all the objects, in their order.
    let mut found = Found::new();
    let want = rules.format();
    let mut o = 0;
    while o < objects.len() {
        let (defined, undefined) = (found.defined.len(), found.undefined.len());
        read(&objects[o], want, rules, &mut found)?;
        same_machine(rules, want, &found)?;
        let mut gcc = found.gcc;
        let mut d = defined;
        while d < found.defined.len() {
            gcc |= found.defined[d] == "__gnu_lto_slim".as_bytes();
            d += 1;
        }
        if !found.code && (found.bitcode || gcc) {
            let hint = if gcc { " (or add -ffat-lto-objects)" } else { "" };
            return Err(cat(&[BYTECODE, rules.flags_var, hint]));
        }
        let mut u = undefined;
        while u < found.undefined.len() {
            refuse_runtimes(found.undefined[u], rules)?;
            u += 1;
        }
        o += 1;
    }
    for name in &found.undefined {
        let name = *name;
        if listed_bytes(&found.defined, name) || (rules.cxx_runtime && is_cxx_runtime(name)) || allowed(rules, name) {
            continue;
        }
        return Err(cat(&[
            "the C++ object needs `",
            &String::from_utf8_lossy(name),
            "`, which is not one of the symbols it may take from the C library or the linker on ",
            rules.os,
            " ",
            rules.arch,
            " (build/c_functions.txt): ",
            &rules.cause(),
        ]));
    }
    Ok(())
}

/// The static library of ELF objects `objects` (checked already), each
/// under its name in `names` (shorter than 16 bytes): GNU's format, with
/// the index of the symbols they define that a linker looks members up
/// by, as `ar crsD` writes it; none if it would outgrow the index's 32-bit
/// offsets.
pub(crate) fn gnu_archive(names: &[String], objects: &[Vec<u8>], rules: &Rules<'_>) -> Option<Vec<u8>> {
    let mut found = Found::new();
    // The object each symbol of the index is in, then where each member's
    // header starts.
    let mut at = Vec::new();
    let mut o = 0;
    while o < objects.len() {
        if read(&objects[o], Format::Elf, rules, &mut found).is_err() {
            return None;
        }
        while at.len() < found.defined.len() {
            at.push(o);
        }
        o += 1;
    }
    let symbols = at.len();
    let mut index = 4 + 4 * symbols;
    for name in &found.defined {
        index += name.len() + 1;
    }
    index += index % 2;
    let mut start = 8 + 60 + index;
    o = 0;
    while o < objects.len() {
        at.push(start);
        start += 60 + objects[o].len() + objects[o].len() % 2;
        o += 1;
    }
    if start > u32::MAX as usize {
        return None;
    }
    let mut out = Vec::with_capacity(start);
    out.extend_from_slice(b"!<arch>\n");
    member_header(&mut out, "/", "0", index);
    push_u32(&mut out, symbols);
    let mut s = 0;
    while s < symbols {
        push_u32(&mut out, at[symbols + at[s]]);
        s += 1;
    }
    s = 0;
    while s < symbols {
        out.extend_from_slice(found.defined[s]);
        out.push(0);
        s += 1;
    }
    o = 0;
    while o < objects.len() {
        if out.len() % 2 == 1 {
            out.push(if o == 0 { 0 } else { b'\n' });
        }
        member_header(&mut out, &cat(&[&names[o], "/"]), "644", objects[o].len());
        out.extend_from_slice(&objects[o]);
        o += 1;
    }
    if out.len() % 2 == 1 {
        out.push(b'\n');
    }
    Some(out)
}

/// `value` (below 2^32) as four bytes, the most significant first.
fn push_u32(out: &mut Vec<u8>, value: usize) {
    out.extend_from_slice(&(value as u32).to_be_bytes());
}

/// The header of an archive member: its name, a zero time, owner and
/// group, its mode (in octal) and its size, each field padded with spaces.
fn member_header(out: &mut Vec<u8>, name: &str, mode: &str, size: usize) {
    field(out, name, 16);
    field(out, "0", 12);
    field(out, "0", 6);
    field(out, "0", 6);
    field(out, mode, 8);
    field(out, &text(&size), 10);
    out.extend_from_slice(b"`\n");
}

/// `text` padded with spaces to `width`.
fn field(out: &mut Vec<u8>, text: &str, width: usize) {
    out.extend_from_slice(text.as_bytes());
    let mut len = text.len();
    while len < width {
        out.push(b' ');
        len += 1;
    }
}

/// Whether `names` holds `name`.
fn listed_bytes(names: &[&[u8]], name: &[u8]) -> bool {
    for listed in names {
        if *listed == name {
            return true;
        }
    }
    false
}

/// The words of a table's `line` (the first five) up to a word that
/// starts with `#`, a comment, and how many there are.
fn row(line: &str) -> ([&str; 5], usize) {
    let (mut words, mut count, mut next) = ([""; 5], 0, 0);
    while let Some((first, last)) = next_word(line, next) {
        if line.as_bytes()[first] == b'#' {
            break;
        }
        if count < 5 {
            words[count] = &line[first..last];
        }
        count += 1;
        next = last;
    }
    (words, count)
}

/// Whether `c_functions.txt` lets the objects need `name` on the target:
/// each line is `NAME`, `WHERE NAME` or `WHERE ARCH NAME`, WHERE the format
/// or the OS; a NAME that ends in `*` stands for every name it starts.
fn allowed(rules: &Rules<'_>, name: &[u8]) -> bool {
    let format = rules.format().key().0;
    let mut next = 0;
    while let Some((start, end)) = next_line(C_FUNCTIONS, next) {
        next = end;
        let (words, count) = row(&C_FUNCTIONS[start..end]);
        let here = count == 1 || (words[0] == format || words[0] == rules.os) && (count == 2 || words[1] == rules.arch);
        if count > 0 && count < 4 && here {
            let listed = words[count - 1].as_bytes();
            let matches = if !listed.is_empty() && listed[listed.len() - 1] == b'*' {
                name.starts_with(&listed[..listed.len() - 1])
            } else {
                listed == name
            };
            if matches {
                return true;
            }
        }
    }
    false
}

/// No machine: an architecture that `machines.txt` does not list, or
/// that has none in a format.
const NONE: usize = usize::MAX;

/// The name and the machine in `column` of the row of `machines.txt` for
/// `arch`; or with `arch` empty, of the first row whose machine there is
/// `machine` and whose width is `bits` (any width for an empty one).
fn machine_row(arch: &str, column: usize, machine: usize, bits: &str) -> (&'static str, usize) {
    let mut next = 0;
    while let Some((start, end)) = next_line(MACHINES, next) {
        next = end;
        let (words, count) = row(&MACHINES[start..end]);
        let listed = number(words[column].as_bytes()).unwrap_or(NONE);
        let found =
            if arch.is_empty() { listed == machine && (bits.is_empty() || words[1] == bits) } else { words[0] == arch };
        if count == 5 && found {
            return (words[0], listed);
        }
    }
    ("another architecture", NONE)
}

/// Adds an architecture as a message shows it to `m`: its name, and what
/// the object's header says or the target's would.
fn describe(m: &mut String, name: &str, format: Format, machine: usize, bits: &str, endian: &str) {
    m.push_str(name);
    m.push_str(" (");
    m.push_str(format.name());
    if machine == NONE {
        m.push_str(" machine unknown");
    } else {
        m.push_str(" machine ");
        m.push_str(&text(&machine));
    }
    if !bits.is_empty() {
        m.push_str(", ");
        m.push_str(bits);
        m.push_str("-bit, ");
        m.push_str(endian);
        m.push_str("-endian");
    }
    m.push(')');
}

/// Fails for an object for another architecture than the target's: its
/// machine, and in ELF its class and byte order.
fn same_machine(rules: &Rules<'_>, format: Format, found: &Found<'_>) -> Result<(), String> {
    let column = format.key().1;
    let want = machine_row(rules.arch, column, 0, "").1;
    // Only ELF says the class and byte order apart from the machine.
    let elf = format == Format::Elf;
    let (bits, endian) =
        if !elf { ("", "") } else { (if found.wide { "64" } else { "32" }, if found.big { "big" } else { "little" }) };
    if (want == NONE || want == found.machine)
        && (!elf || rules.pointer_width.is_empty() || rules.pointer_width == bits)
        && (!elf || rules.endian.is_empty() || rules.endian == endian)
    {
        return Ok(());
    }
    let mut wrote = String::from("an object for ");
    describe(&mut wrote, machine_row("", column, found.machine, bits).0, format, found.machine, bits, endian);
    let mut target = String::new();
    describe(&mut target, rules.arch, format, want, if elf { rules.pointer_width } else { "" }, rules.endian);
    Err(not_for_target(rules, &wrote, "is ", &target))
}

/// The message for an object that is not for the target: the compiler
/// `wrote` it, and the target `is` or needs `what`.
fn not_for_target(rules: &Rules<'_>, wrote: &str, is: &str, what: &str) -> String {
    let (var, flags) = (rules.compiler_var, rules.user_flags);
    cat(&[
        "the C++ compiler named by ",
        var,
        " wrote ",
        wrote,
        ", but the target ",
        rules.target,
        " ",
        is,
        what,
        ": set ",
        var,
        " to a compiler for that target",
        if flags { ", or remove from " } else { "" },
        if flags { rules.flags_var } else { "" },
        if flags { " the flag that chose another one (-m32, --target=, -march=)" } else { "" },
        ". Cargo builds a procedural macro for the host: where ",
        var,
        " names a cross compiler for another target, name the host's compiler in HOST_CXX",
    ])
}

fn refuse_runtimes(name: &[u8], rules: &Rules<'_>) -> Result<(), String> {
    const INSTRUMENTATION: [&[u8]; 10] = [
        b"__asan_",
        b"__hwasan_",
        b"__msan_",
        b"__tsan_",
        b"__ubsan_",
        b"__sanitizer_",
        b"__gcov_",
        b"__llvm_profile",
        b"llvm_gcda_",
        b"llvm_gcov",
    ];
    let mut instrumented = false;
    for part in &INSTRUMENTATION {
        let mut at = 0;
        while at + part.len() <= name.len() {
            instrumented |= &name[at..at + part.len()] == *part;
            at += 1;
        }
    }
    if !instrumented && (rules.cxx_runtime || !is_cxx_runtime(name)) {
        return Ok(());
    }
    Err(cat(&[
        "the C++ object needs `",
        &String::from_utf8_lossy(name),
        if instrumented {
            "` of the runtime of a sanitizer or of coverage, which a procedural macro cannot bring into the \
             compiler's process; remove -fsanitize, --coverage or -fprofile-* from "
        } else {
            "` of the C++ runtime, which this build does not link: a flag in "
        },
        rules.flags_var,
        if instrumented {
            ""
        } else {
            " turned on something the code does without; remove it, or name the runtime in CXXSTDLIB (for \
             instance stdc++ or c++) if it is linked on purpose"
        },
    ]))
}

/// A name of the C++ runtime, in the Itanium ABI's mangling (GNU, Apple,
/// MinGW) or in MSVC's.
fn is_cxx_runtime(name: &[u8]) -> bool {
    const PREFIXES: [&[u8]; 24] = [
        b"__cxa_",
        b"__gxx_personality",
        b"_Unwind_",
        b"_Znw",
        b"_Zna",
        b"_Zdl",
        b"_Zda",
        b"_ZSt",
        b"_ZTV",
        b"_ZTI",
        b"__dynamic_cast",
        b"??2@",
        b"??3@",
        b"??_U@",
        b"??_V@",
        b"??_7type_info",
        b"?terminate@@",
        b"__CxxFrameHandler",
        b"_CxxThrowException",
        b"__std_terminate",
        b"__std_exception",
        b"__RTDynamicCast",
        b"__RTtypeid",
        b"_Init_thread_",
    ];
    for prefix in &PREFIXES {
        if name.starts_with(prefix) {
            return true;
        }
    }
    false
}

const BYTECODE: &str = "the C++ compiler wrote no machine code, only link-time-optimisation bytecode, which the \
                        linker of a procedural macro cannot use; remove the LTO flags (-flto, -GL) from ";

/// What the objects read so far hold: their symbols by their C-level names
/// (without Mach-O's or 32-bit Windows' decoration), and of the last one,
/// whether it holds machine code, and whether it holds bytecode: LLVM's (or
/// cl's `-GL` code), or GCC's.
struct Found<'a> {
    defined: Vec<&'a [u8]>,
    undefined: Vec<&'a [u8]>,
    code: bool,
    bitcode: bool,
    gcc: bool,
    /// The machine of the last one, whether it is 64-bit, and big-endian.
    machine: usize,
    wide: bool,
    big: bool,
}

impl<'a> Found<'a> {
    fn new() -> Found<'a> {
        Found {
            defined: Vec::new(),
            undefined: Vec::new(),
            code: false,
            bitcode: false,
            gcc: false,
            machine: 0,
            wide: false,
            big: false,
        }
    }

    /// Notes a section that holds bytecode: LLVM's (embedded, or beside
    /// the code of a fat object) or GCC's.
    fn section(&mut self, name: &[u8]) {
        self.bitcode |= name == ".llvmbc".as_bytes() || name == ".llvm.lto".as_bytes();
        self.gcc |= name.starts_with(".gnu.lto_".as_bytes());
    }

    fn symbol(&mut self, name: &'a [u8], undefined: bool) {
        if undefined {
            self.undefined.push(name);
        } else {
            self.defined.push(name);
        }
    }
}

/// Reads `bytes` as an object of format `want` into `found`.
fn read<'a>(bytes: &'a [u8], want: Format, rules: &Rules<'_>, found: &mut Found<'a>) -> Result<(), String> {
    let magic = |m: &[u8]| bytes.starts_with(m);
    if magic(b"BC\xc0\xde") || magic(&[0xde, 0xc0, 0x17, 0x0b]) {
        return Err(cat(&[BYTECODE, rules.flags_var]));
    }
    let wrote = if magic(b"\x7fELF") {
        Some(Format::Elf)
    } else if magic(&[0xcf, 0xfa, 0xed, 0xfe]) || magic(&[0xce, 0xfa, 0xed, 0xfe]) {
        Some(Format::MachO)
    } else if coff_machine(bytes) {
        Some(Format::Coff)
    } else {
        None
    };
    if !matches!(wrote, Some(format) if format == want) {
        let wrote = match wrote {
            Some(Format::Elf) => "an ELF object",
            Some(Format::MachO) => "a Mach-O object",
            Some(Format::Coff) => "a COFF object",
            None => "a file that is no object",
        };
        return Err(not_for_target(rules, wrote, "needs ", want.name()));
    }
    found.code = false;
    found.bitcode = false;
    found.gcc = false;
    let mut r = Reader { data: bytes, big: false, damaged: false };
    match want {
        Format::Elf => elf(&mut r, found),
        Format::MachO => macho(&mut r, found),
        Format::Coff => coff(&mut r, found),
    }
    if r.damaged {
        return Err(cat(&["the C++ compiler wrote a damaged ", want.name(), " object"]));
    }
    Ok(())
}

/// A COFF object starts with its machine, or is an anonymous object
/// (`/bigobj`, or cl's `-GL` code for the linker) whose header says it.
fn coff_machine(bytes: &[u8]) -> bool {
    if bytes.len() < 2 {
        return false;
    }
    match (bytes[0], bytes[1]) {
        (0, 0) => bytes.len() >= 4 && bytes[2] == 0xff && bytes[3] == 0xff,
        (0x64, 0x86) | (0x4c, 0x01) | (0x64, 0xaa) | (0xc4, 0x01) | (0x41, 0xa6) => true,
        _ => false,
    }
}

/// Little- or big-endian reads of an object. A read past the end marks it
/// damaged and gives zero: a parser reads on to the end of its loop and
/// the object is refused then (fewer early returns compile faster).
struct Reader<'a> {
    data: &'a [u8],
    big: bool,
    damaged: bool,
}

impl<'a> Reader<'a> {
    /// The `len`-byte unsigned integer at `at`.
    fn int(&mut self, at: usize, len: usize) -> u64 {
        if at > self.data.len() || self.data.len() - at < len {
            self.damaged = true;
            return 0;
        }
        let mut value = 0u64;
        let mut i = 0;
        while i < len {
            let byte = if self.big { self.data[at + i] } else { self.data[at + len - 1 - i] };
            value = value << 8 | u64::from(byte);
            i += 1;
        }
        value
    }

    /// The integer at `at` as an offset or a count.
    fn at(&mut self, at: usize, len: usize) -> usize {
        let value = self.int(at, len);
        if value > usize::MAX as u64 {
            self.damaged = true;
            return 0;
        }
        value as usize
    }

    /// The text from `at` to the next zero byte, or to `end`; a text that
    /// the data ends in before its zero byte is cut, and marks the data
    /// damaged.
    fn text(&mut self, at: usize, end: usize) -> &'a [u8] {
        let data = self.data;
        let stop = if end < data.len() { end } else { data.len() };
        if at > stop {
            self.damaged = true;
            return &[];
        }
        let mut len = at;
        while len < stop && data[len] != 0 {
            len += 1;
        }
        if len == stop && end > data.len() {
            self.damaged = true;
        }
        &data[at..len]
    }
}

fn elf<'a>(r: &mut Reader<'a>, found: &mut Found<'a>) {
    let wide = r.int(4, 1) == 2;
    r.big = r.int(5, 1) == 2;
    found.machine = r.at(18, 2);
    found.wide = wide;
    found.big = r.big;
    // The header's fields, and those of a section header at their offsets
    // in 32- and in 64-bit objects; `word` is the size of an address.
    let (word, at) = if wide {
        (8, [0x28, 0x3a, 0x3c, 0x3e, 4, 8, 0x20, 0x18, 0x28, 24, 4, 6])
    } else {
        (4, [0x20, 0x2e, 0x30, 0x32, 4, 8, 0x14, 0x10, 0x18, 16, 12, 14])
    };
    let (shoff, shentsize) = (r.at(at[0], word), r.at(at[1], 2));
    let (shnum, shstrndx) = (r.at(at[2], 2), r.at(at[3], 2));
    let header = |i: usize| shoff.saturating_add(i.saturating_mul(shentsize));
    // sh_offset of the section names.
    let names = r.at(header(shstrndx).saturating_add(at[7]), word);
    let mut i = 0;
    while i < shnum && !r.damaged {
        let h = header(i);
        let name = r.at(h, 4);
        let kind = r.int(h.saturating_add(at[4]), 4);
        let flags = r.int(h.saturating_add(at[5]), word);
        let size = r.at(h.saturating_add(at[6]), word);
        found.code |= flags & 0x4 != 0 && size > 0;
        let section = r.text(names.saturating_add(name), usize::MAX);
        found.section(section);
        // The symbol table, and the string table its sh_link names.
        if kind == 2 {
            let offset = r.at(h.saturating_add(at[7]), word);
            let link = r.at(h.saturating_add(at[8]), 4);
            let strtab = r.at(header(link).saturating_add(at[7]), word);
            let (mut sym, end) = (offset, offset.saturating_add(size));
            while sym < end && !r.damaged {
                let name = r.at(sym, 4);
                // Bound (global or weak) symbols only, not local ones.
                if name != 0 && r.int(sym.saturating_add(at[10]), 1) >> 4 != 0 {
                    let undefined = r.int(sym.saturating_add(at[11]), 2) == 0;
                    let text = r.text(strtab.saturating_add(name), usize::MAX);
                    found.symbol(text, undefined);
                }
                sym = sym.saturating_add(at[9]);
            }
        }
        i += 1;
    }
}

fn macho<'a>(r: &mut Reader<'a>, found: &mut Found<'a>) {
    let wide = r.int(0, 4) == 0xfeedfacf;
    found.machine = r.at(4, 4);
    let ncmds = r.at(16, 4);
    let mut at: usize = if wide { 32 } else { 28 };
    let mut c = 0;
    while c < ncmds && !r.damaged {
        let (cmd, size) = (r.int(at, 4), r.at(at.saturating_add(4), 4));
        if cmd == 0x19 || cmd == 0x1 {
            // A segment and its sections: names, then (at `flags`) the
            // attributes that mark machine code.
            let (header, section, nsects_at, flags_at) = if wide { (72, 80, 64, 64) } else { (56, 68, 48, 56) };
            let nsects = r.at(at.saturating_add(nsects_at), 4);
            let mut s = 0;
            while s < nsects && !r.damaged {
                let sect = at.saturating_add(header + s * section);
                let (sectname, segname) = (r.text(sect, sect + 16), r.text(sect + 16, sect + 32));
                let len = if wide { r.int(sect + 40, 8) } else { r.int(sect + 36, 4) };
                found.code |= r.int(sect + flags_at, 4) & 0x8000_0400 != 0 && len > 0;
                found.bitcode |= segname == "__LLVM".as_bytes() && sectname == "__bitcode".as_bytes();
                s += 1;
            }
        } else if cmd == 0x2 {
            let (symoff, nsyms, stroff) = (r.at(at + 8, 4), r.at(at + 12, 4), r.at(at + 16, 4));
            let entry = if wide { 16 } else { 12 };
            let mut i = 0;
            while i < nsyms && !r.damaged {
                let sym = symoff + i * entry;
                let (strx, kind) = (r.at(sym, 4), r.int(sym + 4, 1));
                // External, not a debugging entry.
                if kind & 0x01 != 0 && kind & 0xe0 == 0 {
                    let value = r.int(sym + 8, if wide { 8 } else { 4 });
                    let name = r.text(stroff + strx, usize::MAX);
                    let name = if name.first() == Some(&b'_') { &name[1..] } else { name };
                    found.symbol(name, kind & 0x0e == 0 && value == 0);
                }
                i += 1;
            }
        }
        at = at.saturating_add(size);
        c += 1;
    }
}

/// The identity of a `/bigobj` object; other anonymous objects are cl's
/// code for link-time code generation.
const BIGOBJ: [u8; 16] =
    [0xc7, 0xa1, 0xba, 0xd1, 0xee, 0xba, 0xa9, 0x4b, 0xaf, 0x20, 0xfa, 0xf6, 0x6a, 0xa4, 0xdc, 0xb8];

fn coff<'a>(r: &mut Reader<'a>, found: &mut Found<'a>) {
    // Where the sections and symbols are, and how wide a symbol's section
    // number is, in a plain object and in a big one.
    let big = r.int(0, 2) == 0;
    found.machine = r.at(if big { 6 } else { 0 }, 2);
    let (machine, nsections, sections, symtab, nsyms) = if big {
        if r.data.len() < 28 {
            r.damaged = true;
            return;
        }
        if r.data[12..28] != BIGOBJ {
            found.bitcode = true;
            return;
        }
        (r.int(6, 2), r.at(44, 4), 56, r.at(48, 4), r.at(52, 4))
    } else {
        (r.int(0, 2), r.at(2, 2), 20 + r.at(16, 2), r.at(8, 4), r.at(12, 4))
    };
    let entry = if big { 20 } else { 18 };
    let strings = symtab + nsyms * entry;
    let mut s = 0;
    while s < nsections && !r.damaged {
        let sect = sections + s * 40;
        let mut section = r.text(sect, sect + 8);
        if section.first() == Some(&b'/') {
            match number(&section[1..]) {
                Some(at) => section = r.text(strings + at, usize::MAX),
                None => {
                    r.damaged = true;
                    return;
                }
            }
        }
        found.code |= r.int(sect + 36, 4) & 0x2000_0020 != 0 && r.int(sect + 16, 4) > 0;
        found.section(section);
        s += 1;
    }
    let mut i = 0;
    while i < nsyms && !r.damaged {
        let sym = symtab + i * entry;
        let (value, class, aux) = (r.int(sym + 8, 4), r.int(sym + entry - 2, 1), r.at(sym + entry - 1, 1));
        let section = r.int(sym + 12, if big { 4 } else { 2 });
        if class == 2 {
            // External: undefined when in no section and not common; the
            // name is in the entry or, after four zero bytes, among the
            // strings.
            let mut symbol = if r.int(sym, 4) == 0 {
                let at = strings + r.at(sym + 4, 4);
                r.text(at, usize::MAX)
            } else {
                r.text(sym, sym + 8)
            };
            if machine == 0x14c {
                symbol = undecorated(symbol);
            }
            found.symbol(symbol, section == 0 && value == 0);
        }
        i += 1 + aux;
    }
}

/// A 32-bit x86 Windows name without its decoration: `_f` (cdecl),
/// `_f@8` (stdcall), `@f@8` (fastcall) are all `f`; C++ names keep theirs.
fn undecorated(name: &[u8]) -> &[u8] {
    let bare = match name.first() {
        Some(b'_') | Some(b'@') => &name[1..],
        _ => return name,
    };
    let mut at = bare.len();
    while at > 0 && bare[at - 1] != b'@' {
        at -= 1;
    }
    // `at` is past the last `@`, if there is one.
    if at > 1 && number(&bare[at..]).is_some() {
        &bare[..at - 1]
    } else {
        bare
    }
}
