"""What `objdump -p` tells of a PE file: its kind, the names it imports from
each DLL, the names it exports, its image base and its hardening against
exploits; what `objdump -h` tells of its sections and `objdump -t` of its
symbols. Shared by the checks of the built files, with the names of the
camera library's functions."""
import re
import subprocess

# The camera library's eight functions: what zelcam.dll exports and what
# zelcam.exe imports from it.
CAMERA_FUNCTIONS = sorted([
    "zel_cam_get_version", "zel_cam_enumerate_cameras", "zel_cam_register", "zel_cam_unregister",
    "zel_cam_select_camera", "zel_cam_set_blur_level", "zel_cam_set_bg_image", "zel_cam_can_blur",
])


def dump(objdump, path):
    return subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout


def is_pe32_plus_x86_64(text):
    return "file format pei-x86-64" in text and re.search(r"Magic\s+020b\s+\(PE32\+\)", text) is not None


def is_pe32_i386(text):
    return "file format pei-i386" in text and re.search(r"Magic\s+010b\s+\(PE32\)", text) is not None


def is_console_program(text):
    return re.search(r"Subsystem\s+00000003\s+\(Windows CUI\)", text) is not None


def imports_by_dll(text):
    """{dll name in lower case: [imported names]} from the import tables."""
    tables = {}
    for block in re.split(r"\n\s*DLL Name: ", text)[1:]:
        name, _, rest = block.partition("\n")
        members = []
        for line in rest.splitlines()[1:]:
            fields = line.split()
            if len(fields) < 3 or not re.fullmatch(r"[0-9a-f]+", fields[0]):
                break
            members.append(fields[2])
        tables[name.strip().lower()] = members
    return tables


def exports(text):
    """The exported names, which follow the "[Ordinal/Name Pointer] Table"
    heading as "\\t[   0] name" lines."""
    start = text.find("[Ordinal/Name Pointer] Table")
    if start < 0:
        return []
    return re.findall(r"\n[ \t]*\[ *[0-9]+\] ([^\n]+)", text[start:])


def image_base(text):
    match = re.search(r"\nImageBase\s+([0-9a-f]+)\n", text)
    return int(match.group(1), 16) if match else None


# Address space layout randomisation, for a 64-bit file also above 4 GiB,
# and no execution of data (DEP): the DllCharacteristics flags that objdump
# names. A 32-bit (PE32) file cannot have HIGH_ENTROPY_VA.
HARDENING_FLAGS = ["DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"]
HARDENING_FLAGS_PE32 = ["DYNAMIC_BASE", "NX_COMPAT"]


def hardening_flags(text):
    """The flags a file of the kind that `text` shows must carry."""
    return HARDENING_FLAGS_PE32 if is_pe32_i386(text) else HARDENING_FLAGS


def dll_characteristics(text):
    """The flag names that objdump lists under DllCharacteristics, one a line."""
    match = re.search(r"\nDllCharacteristics\s+[0-9a-f]+\n((?:\t+[A-Z_]+\n)*)", text)
    return set(match.group(1).split()) if match else set()


def section_flags(objdump, path):
    """{section name: set of flags} from `objdump -h`. For a PE file objdump
    shows CODE for a section that holds code or may be executed, and READONLY
    unless the section may be written."""
    text = subprocess.run([objdump, "-h", path], check=True, capture_output=True, text=True).stdout
    pattern = r"^ *[0-9]+ (\S+) +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +2\*\*[0-9]+\n\s+([^\n]*)$"
    return {name: {flag.strip() for flag in flags.split(",")}
            for name, flags in re.findall(pattern, text, re.MULTILINE)}


def hardening_failures(objdump, path, text):
    """Why the file at `path`, whose `objdump -p` is `text`, is weaker against
    exploits than it should be: a missing flag of hardening_flags, or a
    section that is both writable and executable ([] if none)."""
    present = dll_characteristics(text)
    failures = ["DllCharacteristics lacks " + flag for flag in hardening_flags(text) if flag not in present]
    sections = section_flags(objdump, path)
    if not sections:
        failures.append("no sections found in the dump of " + path)
    failures += ["section %s is both writable and executable" % name
                 for name, flags in sorted(sections.items()) if "CODE" in flags and "READONLY" not in flags]
    return failures


# Names that only the C++ stream runtime brings into a file: its start-up
# object, the string streams and the locale.
STREAM_RUNTIME_NAMES = ["std::ios_base::Init", "basic_ostringstream", "std::locale"]


def symbols(objdump, path):
    """The demangled names of the file's symbol table; empty for a stripped
    file."""
    text = subprocess.run([objdump, "-t", "-C", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"^\[ *[0-9]+\]\(.*\) 0x[0-9a-f]+ (.+)$", text, re.MULTILINE)


def stream_runtime_failures(objdump, path, own_symbol):
    """Failures when the unstripped file at `path` carries any of the C++
    stream runtime's names. `own_symbol` is a name the file is known to hold,
    so that a stripped file (which would hold none of them) cannot pass."""
    names = symbols(objdump, path)
    if own_symbol not in names:
        return ["no symbol %s in %s: the check needs the unstripped file" % (own_symbol, path)]
    return ["holds the C++ stream runtime: %s" % name
            for name in sorted({n for n in names if any(part in n for part in STREAM_RUNTIME_NAMES)})]


def report(failures, summary):
    """Prints a FAIL line for each failure, or the summary when there is none;
    returns the exit status."""
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print(summary)
    return 1 if failures else 0
