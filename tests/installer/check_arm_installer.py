#!/usr/bin/env python3
"""Installs the Arm MSI for the machine under Arm Wine (Debian's arm64 Wine
through qemu-user, tests/wine/arm-wine-run) in a fresh prefix, over the x64
MSI of the same version, uses it and removes it:

- the x64 MSI installs there, as Windows on Arm installs x64 packages too;
- msiexec /i /qn of the Arm MSI then succeeds, where x64 Windows Installer
  refuses the package (check_installer.py's arm64 scenario), and replaces
  the x64 product: only the Arm one is listed afterwards;
- the folder that the 64-bit camera class names holds exactly the Arm
  zip's files, byte for byte;
- the camera's class and its video input device in both views, the 64-bit
  class naming zelcam.dll and the 32-bit one zelcam32.dll of that folder,
  the Media Foundation source's class naming zelcam.dll, and the Run entry
  naming the agent;
- the installed ARM64 zelcam.exe lists "ZelCam Virtual Camera" with -e: an
  ARM64 program, whose system device enumerator reads the installed keys;
- msiexec /x {ProductCode} /qn removes those keys and the folder, and no
  product of ours is listed any more.

What Arm Wine 8 cannot show: its Windows Installer leaves
ProgramFiles64Folder unset for an Arm64 package, so the folder is
C:\\ZelCam there rather than C:\\Program Files\\ZelCam, and it is read from
the camera's class, not expected; it runs no x86 program, so the 32-bit
keys are read and not used; it has no Frame Server, so the agent's
--add-camera fails there, quietly, as the package lets it.

Usage: check_arm_installer.py --arm-wine-run RUNNER --folder DIR --msi ARM_MSI
           --zip ARM_ZIP --product-code GUID --x64-msi X64_MSI --x64-product-code GUID
Exits 77 (skipped) when ARM64 programs cannot run on this machine, and
non-zero with one line per failure.
"""
import argparse
import os
import shutil
import subprocess
import sys
import zipfile

CAMERA = "{40DD8060-EF5F-4E78-82D5-F3A7A7EBA053}"
MEDIA_SOURCE = "{CADE6612-71FC-4EBE-9139-51AAB16D4C47}"
CATEGORY = "{860BB310-5D01-11d0-BD3B-00A0C911CE86}"
FRIENDLY_NAME = "ZelCam Virtual Camera"
CLASSES = "HKLM\\Software\\Classes\\CLSID"
RUN = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
SKIP = 77


class ArmPrefix:
    """A fresh Arm Wine prefix with its own server, drive D: linked to
    `folder`."""

    def __init__(self, runner, folder):
        self.runner = runner
        self.folder = folder
        self.path = os.path.join(folder, "prefix")
        self.out = os.path.join(folder, "out")
        subprocess.run([runner, self.path, "--start", folder], check=True)
        self.drive = os.path.join(self.path, "drive_c")

    def stop(self):
        subprocess.run([self.runner, self.path, "--stop"])

    def run(self, *command):
        """(exit status, output) of a Windows program, its output in a file:
        a Wine service may hold a pipe open."""
        with open(self.out, "wb") as out:
            status = subprocess.run([self.runner, self.path, *command], stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, cwd=self.folder, timeout=600).returncode
        with open(self.out, "rb") as f:
            return status, f.read().decode("utf-8", "replace")

    def values(self, key, view="64"):
        """{value name in small letters: data} of `key` in the registry view
        `view`, from Wine's reg; None when the key is not there."""
        status, output = self.run("reg", "query", key, f"/reg:{view}")
        if status != 0:
            return None
        found = {}
        for line in output.splitlines():
            fields = line.strip().split("    ")
            if len(fields) == 3 and fields[1].startswith("REG_"):
                found[fields[0].lower()] = fields[2]
        return found

    def unix(self, windows_path):
        return os.path.join(self.drive, *windows_path.split("\\")[1:])


def installed_problems(prefix, zip_path):
    """Why the installation's keys and folder are not as the package writes
    them; also the folder (None when the 64-bit class names none)."""
    server = prefix.values(f"{CLASSES}\\{CAMERA}\\InprocServer32")
    if not server or not server.get("(default)", "").lower().endswith("\\zelcam.dll"):
        return [f"the 64-bit camera class's server is {server}, not an installed zelcam.dll"], None
    folder = server["(default)"][:-len("\\zelcam.dll")]
    problems = []
    expected = {
        (f"{CLASSES}\\{CAMERA}\\InprocServer32", "64"): {"(default)": folder + "\\zelcam.dll",
                                                           "threadingmodel": "Both"},
        (f"{CLASSES}\\{CAMERA}\\InprocServer32", "32"): {"(default)": folder + "\\zelcam32.dll",
                                                           "threadingmodel": "Both"},
        (f"{CLASSES}\\{CATEGORY}\\Instance\\{CAMERA}", "64"): {"friendlyname": FRIENDLY_NAME, "clsid": CAMERA},
        (f"{CLASSES}\\{CATEGORY}\\Instance\\{CAMERA}", "32"): {"friendlyname": FRIENDLY_NAME, "clsid": CAMERA},
        (f"{CLASSES}\\{MEDIA_SOURCE}\\InprocServer32", "64"): {"(default)": folder + "\\zelcam.dll",
                                                                 "threadingmodel": "Both"},
    }
    for (key, view), values in expected.items():
        found = prefix.values(key, view)
        if found != values:
            problems.append(f"{key} ({view}-bit view): {found}, expected {values}")
    run_entry = (prefix.values(RUN) or {}).get("zelcam")
    if run_entry != f'"{folder}\\zelcam-agent.exe"':
        problems.append(f"the Run entry ZelCam is {run_entry!r}, expected the agent in {folder}")
    with zipfile.ZipFile(zip_path) as archive:
        files = {name: archive.read(name) for name in archive.namelist()}
    unix = prefix.unix(folder)
    found = {}
    for name in os.listdir(unix) if os.path.isdir(unix) else []:
        with open(os.path.join(unix, name), "rb") as f:
            found[name] = f.read()
    if found != files:
        problems.append(f"{folder} holds {sorted(found)}, not the Arm zip's {sorted(files)} byte for byte")
    return problems, folder


def products(prefix, codes):
    """Which of `codes` Windows Installer lists as installed."""
    return [code for code in codes if prefix.values(f"{UNINSTALL}\\{code}") is not None]


def main():
    parser = argparse.ArgumentParser()
    for option in ("arm-wine-run", "folder", "msi", "zip", "product-code", "x64-msi", "x64-product-code"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    runner, folder = os.path.abspath(args.arm_wine_run), os.path.abspath(args.folder)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    check = subprocess.run([runner, os.path.join(folder, "prefix"), "--check"], capture_output=True, text=True)
    if check.returncode == SKIP:
        print(f"skipped: {(check.stdout + check.stderr).strip()}")
        return SKIP
    # Drive D: is the scenario's folder, which holds the packages.
    for package in (args.msi, args.x64_msi):
        shutil.copy(package, os.path.join(folder, os.path.basename(package)))
    msi, x64_msi = ("D:\\" + os.path.basename(package) for package in (args.msi, args.x64_msi))
    codes = (args.product_code, args.x64_product_code)

    prefix = ArmPrefix(runner, folder)
    try:
        problems = []
        for package, listed in ((x64_msi, [args.x64_product_code]), (msi, [args.product_code])):
            status, output = prefix.run("msiexec", "/i", package, "/qn")
            if status != 0:
                problems.append(f"msiexec /i {package} /qn: status {status} {output}")
            if products(prefix, codes) != listed:
                problems.append(f"after {package}: products {products(prefix, codes)}, expected {listed}")
        found, installed = installed_problems(prefix, args.zip)
        problems += found
        if installed:
            status, output = prefix.run(installed + "\\zelcam.exe", "-e")
            if status != 0 or not any(line.endswith("," + FRIENDLY_NAME) for line in output.splitlines()):
                problems.append(f"{installed}\\zelcam.exe -e: status {status}, no {FRIENDLY_NAME!r}: {output!r}")
        status, output = prefix.run("msiexec", "/x", args.product_code, "/qn")
        if status != 0:
            problems.append(f"msiexec /x {args.product_code} /qn: status {status} {output}")
        for key, view in ((f"{CLASSES}\\{CAMERA}", "64"), (f"{CLASSES}\\{CAMERA}", "32"),
                          (f"{CLASSES}\\{CATEGORY}\\Instance\\{CAMERA}", "64"), (f"{CLASSES}\\{MEDIA_SOURCE}", "64")):
            if prefix.values(key, view) is not None:
                problems.append(f"after removal: {key} ({view}-bit view) is still there")
        if (prefix.values(RUN) or {}).get("zelcam") is not None:
            problems.append("after removal: the Run entry ZelCam is still there")
        if installed and os.path.exists(prefix.unix(installed)):
            problems.append(f"after removal: {installed} is still there")
        if products(prefix, codes):
            problems.append(f"after removal: products {products(prefix, codes)}")
    finally:
        prefix.stop()
    for problem in problems:
        print(problem)
    if not problems:
        print(f"Arm MSI under Arm Wine: replaced the x64 one of its version, installed into {installed}, the "
              "camera listed by the ARM64 tool, removed without its keys and files")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
