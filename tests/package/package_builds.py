"""Fresh builds of the release package, comparisons of packages and the
report of a check: shared by the checks of the plain and of the signed
package."""
import os
import shutil
import subprocess
import tempfile
import zipfile

SUMS = "SHA256SUMS"


def configure_and_build(cmake, source_dir, build, options=(), umask=None):
    """Configures `build` from `source_dir` with the windows preset, no tests
    and `options`, then builds the release package there, stopping at the
    first step that fails. Returns (success, the steps' output, each headed
    by its command)."""
    old_umask = os.umask(umask) if umask is not None else None
    output = ""
    try:
        for command in ([cmake, "--preset", "windows", "-S", source_dir, "-B", build, "-DBUILD_TESTING=OFF",
                         *options],
                        [cmake, "--build", build, "--target", "release_package"]):
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    errors="replace")
            output += "$ " + " ".join(command) + "\n" + result.stdout
            if result.returncode != 0:
                return False, output
    finally:
        if old_umask is not None:
            os.umask(old_umask)
    return True, output


def zip_differences(ours, theirs):
    """[] when the two archives hold the same bytes; otherwise a heading and
    one line per entry that differs in time, mode or CRC."""
    with open(ours, "rb") as a, open(theirs, "rb") as b:
        if a.read() == b.read():
            return []
    with zipfile.ZipFile(ours) as a, zipfile.ZipFile(theirs) as b:
        left = {i.filename: (i.date_time, i.external_attr, i.CRC) for i in a.infolist()}
        right = {i.filename: (i.date_time, i.external_attr, i.CRC) for i in b.infolist()}
    return [f"{theirs} differs from {ours} (time, mode, CRC per entry):"] + [
        f"  {name}: {left.get(name)} vs {right.get(name)}"
        for name in sorted(set(left) | set(right)) if left.get(name) != right.get(name)]


def msi_of(archive):
    """The MSI that the build of the zip `archive` makes beside it."""
    return archive.replace("-win64.zip", "-x64.msi")


def arm64_packages_of(archive):
    """The Arm zip and MSI that a build with the ARM64 files makes beside the
    x64 zip `archive`."""
    return [archive.replace("-win64.zip", "-arm64.zip"), archive.replace("-win64.zip", "-arm64.msi")]


def release_of(archive, arm64):
    """The packages that the build of the x64 zip `archive` makes, the Arm
    ones too when `arm64`."""
    return [archive, msi_of(archive)] + (arm64_packages_of(archive) if arm64 else [])


def msi_differences(ours, theirs):
    """[] when the two packages hold the same bytes; otherwise what differs,
    table by table (msidiff)."""
    with open(ours, "rb") as a, open(theirs, "rb") as b:
        if a.read() == b.read():
            return []
    # msidiff (a shell script) splits a path at its spaces, and the fresh
    # build's folder has one: it is given copies in a folder without.
    with tempfile.TemporaryDirectory() as folder:
        copies = [shutil.copy(path, os.path.join(folder, name)) for path, name in ((ours, "ours.msi"),
                                                                                    (theirs, "theirs.msi"))]
        result = subprocess.run(["msidiff", *copies], capture_output=True, text=True, errors="replace")
    return [f"{theirs} differs from {ours}:", result.stdout + result.stderr]


def msi_files(msi):
    """{name: bytes} of the files the package installs (msiextract)."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["msiextract", "-C", folder, msi], check=True, capture_output=True)
        found = {}
        for top, _, names in os.walk(folder):
            for name in names:
                with open(os.path.join(top, name), "rb") as f:
                    found[name] = f.read()
        return found


def checksum_problems(archive, arm64=False):
    """Why SHA256SUMS beside `archive` is not one line per package of the
    release (release_of), sorted by name, that `sha256sum -c` accepts in its
    folder ([] if it is)."""
    folder, name = os.path.split(archive)
    sums = os.path.join(folder, SUMS)
    if not os.path.isfile(sums):
        return [f"no {SUMS} beside {name}"]
    with open(sums) as f:
        names = [line.rstrip("\n").partition("  ")[2] for line in f]
    expected = sorted(os.path.basename(path) for path in release_of(archive, arm64))
    problems = [] if names == expected else [f"{SUMS} names {names}, expected {expected}"]
    check = subprocess.run(["sha256sum", "-c", SUMS], cwd=folder, capture_output=True, text=True)
    if check.returncode != 0:
        problems.append(f"sha256sum -c {SUMS} failed: {check.stdout.strip()} {check.stderr.strip()}")
    return problems


def report(problems, summary):
    """Prints each problem on its own line, or the summary when there is none;
    returns the exit status."""
    for problem in problems:
        print(problem)
    if not problems:
        print(summary)
    return 1 if problems else 0
