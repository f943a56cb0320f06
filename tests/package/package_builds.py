"""Fresh builds of the release package, comparisons of packages and the
report of a check: shared by the checks of the plain and of the signed
package."""
import os
import subprocess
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


def checksum_problems(archive):
    """Why SHA256SUMS beside `archive` is not one line that names the archive
    and that `sha256sum -c` accepts in its folder ([] if it is)."""
    folder, name = os.path.split(archive)
    sums = os.path.join(folder, SUMS)
    if not os.path.isfile(sums):
        return [f"no {SUMS} beside {name}"]
    with open(sums) as f:
        names = [line.rstrip("\n").partition("  ")[2] for line in f]
    problems = [] if names == [name] else [f"{SUMS} names {names}, expected [{name!r}]"]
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
