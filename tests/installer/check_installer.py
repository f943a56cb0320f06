#!/usr/bin/env python3
"""Checks the MSI under Wine, one scenario per run, each in a fresh prefix:

  machine   msiexec /i /qn installs in C:\\Program Files\\ZelCam the zip's files,
            and writes the camera's keys for the machine exactly (64-bit view
            naming zelcam.dll, 32-bit view naming zelcam32.dll) and nothing for
            the user; the system's device list shows the camera, the 64-bit
            and the 32-bit host stream frames from the installed libraries;
            zelcam.exe -q there answers as the README says; /x {ProductCode}
            /qn leaves the registry and the disk as they were.
  repair    after a file and a key of each view are deleted, the repair that
            /fa stands for puts back exactly what the installation wrote.
  upgrade   installing this version over a lower one leaves one product and
            one registration, this version's; its removal leaves nothing.
  per-user  ALLUSERS=2 MSIINSTALLPERUSER=1 installs in
            %LOCALAPPDATA%\\Programs\\ZelCam and writes the camera's keys for
            the user only (both views, as -r writes them on Windows), nothing
            for the machine; a repair and the removal do the same per user.

Before each installation the user has settings, which nothing may change.
The registry is compared as whole trees (registry_dump.exe): the machine's
and the user's Software\\Classes, both views, and both roots' settings keys.
The disk is compared as every file and folder of drive C but Windows' own
folder (where Windows Installer keeps its copy of the package).

What Wine cannot show, and what is left out for it:
- Windows Installer's own records (Software\\Classes\\Installer) are left out of
  the comparison: Wine's msiexec leaves empty keys there after a removal.
- Wine's COM reads only the machine's classes, so the per-user camera is
  checked key by key, not streamed; and Wine records a per-user installation
  as the machine's (it ignores MSIINSTALLPERUSER), so its Uninstall entry is
  the machine's and is not a fault here.
- %LOCALAPPDATA%\\Programs, Windows' known folder for per-user programs, is
  missing in a fresh Wine prefix; it is made before the per-user run, as
  Windows has it, and stays after removal as Windows keeps it.

Exits non-zero with one line per failure.
"""
import argparse
import glob
import hashlib
import os
import subprocess
import sys
import zipfile

CAMERA = "{40DD8060-EF5F-4E78-82D5-F3A7A7EBA053}"
CATEGORY = "{860BB310-5D01-11d0-BD3B-00A0C911CE86}"
FRIENDLY_NAME = "ZelCam Virtual Camera"
REG_SZ = 1
TREES = ["HKLM\\Software\\Classes", "HKCU\\Software\\Classes", "HKLM\\Software\\Zelvora Nimbrel",
         "HKLM\\Software\\Wow6432Node\\Zelvora Nimbrel", "HKCU\\Software\\Zelvora Nimbrel"]
INSTALLER_RECORDS = "HKLM\\Software\\Classes\\Installer"
SETTINGS = "HKCU\\Software\\Zelvora Nimbrel\\ZelCam"
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A fresh Wine prefix with its own server, and what runs in it."""

    def __init__(self, args, folder):
        self.args = args
        self.path = os.path.join(folder, "prefix")
        self.out = os.path.join(folder, "out")
        subprocess.run([args.wine_run, self.path, "--start"], check=True)
        self.drive = os.path.join(self.path, "drive_c")
        self.local_appdata = glob.glob(os.path.join(self.drive, "users", "*", "AppData", "Local"))
        self.local_appdata = [p for p in self.local_appdata if "/Public/" not in p][0]

    def stop(self):
        subprocess.run([self.args.wine_run, self.path, "--stop"])

    def run(self, *command):
        """(exit status, standard output) of a Windows program; output goes
        to a file, since a Wine service may hold a pipe open."""
        with open(self.out, "wb") as out:
            status = subprocess.run([self.args.wine_run, self.path, *command], stdout=out,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=300).returncode
        with open(self.out, "rb") as f:
            return status, f.read().decode("utf-8", "replace")

    def msiexec(self, *arguments):
        status, output = self.run("msiexec", *arguments)
        return [] if status == 0 else [f"msiexec {' '.join(arguments)}: exit status {status} {output}"]

    def registry(self):
        """{key path: {value name: (type, bytes)}} of TREES, names in small
        letters: the registry ignores their case."""
        dump = os.path.join(os.path.dirname(self.out), "registry.txt")
        status, output = self.run(self.args.dump, windows_path(dump), *TREES)
        if status != 0:
            sys.exit(f"registry_dump failed: {status} {output}")
        keys = {}
        with open(dump, encoding="utf-8") as f:
            for line in f.read().splitlines():
                fields = line.split("\t")
                if fields[0] == "K":
                    key = keys.setdefault(fields[1].lower(), {})
                else:
                    key[fields[1].lower()] = (int(fields[2]), bytes.fromhex(fields[3]))
        return keys

    def disk(self):
        """{path below drive C: SHA-256, or None for a folder} but Windows'
        folder."""
        found = {}
        for top, folders, files in os.walk(self.drive):
            relative = os.path.relpath(top, self.drive)
            if relative == ".":
                folders.remove("windows")
            for name in folders:
                found[os.path.join(relative, name)] = None
            for name in files:
                path = os.path.join(top, name)
                if not os.path.islink(path):
                    with open(path, "rb") as f:
                        found[os.path.join(relative, name)] = hashlib.sha256(f.read()).hexdigest()
        return found


def text(value):
    return (REG_SZ, (value + "\0").encode("utf-16-le"))


def camera_keys(base, library):
    """The keys, with their values, that register `library` below `base`
    (a root's Software\\Classes or its Wow6432Node)."""
    keys = {f"{base}\\CLSID\\{CAMERA}": {},
            f"{base}\\CLSID\\{CAMERA}\\InprocServer32": {"": text(library), "threadingmodel": text("Both")},
            f"{base}\\CLSID\\{CATEGORY}\\Instance\\{CAMERA}": {"friendlyname": text(FRIENDLY_NAME),
                                                               "clsid": text(CAMERA)}}
    return {key.lower(): values for key, values in keys.items()}


def below(keys, top):
    top = top.lower()
    return {key: values for key, values in keys.items() if key == top or key.startswith(top + "\\")}


def without(keys, top):
    return {key: values for key, values in keys.items() if key not in below(keys, top)}


def differences(what, before, after):
    """One line per key that differs between two registry readings."""
    lines = [f"  {key}: {before.get(key)} -> {after.get(key)}"
             for key in sorted(set(before) | set(after)) if before.get(key) != after.get(key)]
    return [f"{what}:"] + lines[:40] if lines else []


def disk_differences(what, before, after):
    lines = [f"  {path}: {before.get(path, 'missing')} -> {after.get(path, 'missing')}"
             for path in sorted(set(before) | set(after)) if before.get(path, 0) != after.get(path, 0)]
    return [f"{what}:"] + lines[:40] if lines else []


def camera_only(keys):
    """The keys that belong to the camera's registration, wherever they are."""
    return {key: values for key, values in keys.items() if CAMERA.lower() in key or "zelcam installer" in key}


def registration_problems(what, prefix, before, folder, machine):
    """Why the registry after an installation into `folder` is not `before`
    plus exactly the camera's keys for the machine (or for the user)."""
    after = prefix.registry()
    if machine:
        expected = {**camera_keys("HKLM\\Software\\Classes", folder + "\\zelcam.dll"),
                    **camera_keys("HKLM\\Software\\Classes\\Wow6432Node", folder + "\\zelcam32.dll")}
    else:
        expected = {**camera_keys("HKCU\\Software\\Classes", folder + "\\zelcam.dll"),
                    **camera_keys("HKCU\\Software\\Classes\\Wow6432Node", folder + "\\zelcam32.dll"),
                    "hkcu\\software\\zelvora nimbrel\\zelcam installer": {"folder": text(folder + "\\")}}
    problems = differences(f"{what}: the camera's keys", expected, camera_only(after))
    # Everything else is as before, apart from the parent keys the camera's
    # keys needed and Windows Installer's own records.
    rest = {k: v for k, v in without(after, INSTALLER_RECORDS).items() if k not in expected}
    old = {k: v for k, v in without(before, INSTALLER_RECORDS).items()}
    for key in [k for k in rest if k not in old and not rest[k] and any(e.startswith(k + "\\") for e in expected)]:
        del rest[key]
    problems += differences(f"{what}: keys besides the camera's", old, rest)
    return problems, after


def file_problems(what, prefix, folder, zip_path):
    """Why the installation folder does not hold exactly the zip's files."""
    with zipfile.ZipFile(zip_path) as archive:
        expected = {name: archive.read(name) for name in archive.namelist()}
    unix = os.path.join(prefix.drive, *folder.split("\\")[1:])
    if not os.path.isdir(unix):
        return [f"{what}: no folder {folder}"]
    found = {}
    for name in os.listdir(unix):
        with open(os.path.join(unix, name), "rb") as f:
            found[name] = f.read()
    if found != expected:
        return [f"{what}: {folder} holds {sorted(found)}, not the zip's {sorted(expected)} byte for byte"]
    return []


def host_problems(prefix, host, bits):
    problems = []
    status, output = prefix.run(host, "list")
    if status != 0 or FRIENDLY_NAME not in output:
        problems.append(f"{bits}-bit camera_host list: status {status}, no {FRIENDLY_NAME!r}: {output}")
    status, output = prefix.run(host, "stream", "--format", "RGB32", "--size", "640x480", "--frames", "5")
    frames = [line.split() for line in output.splitlines() if line.startswith("frames ")]
    if status != 0 or not frames or frames[0][1] != "5" or frames[0][2] != "5":
        problems.append(f"{bits}-bit camera_host stream: status {status}, output {output}")
    return problems


def expected_blur_answer():
    """-q's answer with the camera installed: 1 where the processor runs the
    segmentation at the frame rate (AVX2 and FMA), as the README says."""
    with open("/proc/cpuinfo") as f:
        flags = next((line.split(":", 1)[1].split() for line in f if line.startswith("flags")), [])
    return "1" if "avx2" in flags and "fma" in flags else "0"


def tool_problems(prefix, folder):
    status, output = prefix.run(folder + "\\zelcam.exe", "-q")
    answer = output.strip().splitlines()[-1:] if output.strip() else []
    if status != 0 or answer != [expected_blur_answer()]:
        return [f"{folder}\\zelcam.exe -q: status {status}, output {output!r}, expected {expected_blur_answer()}"]
    return []


def removal_problems(what, prefix, product_code, before, disk_before):
    problems = prefix.msiexec("/x", product_code, "/qn")
    after = prefix.registry()
    problems += differences(f"{what}: the registry after removal",
                            without(before, INSTALLER_RECORDS), without(after, INSTALLER_RECORDS))
    problems += disk_differences(f"{what}: drive C after removal", disk_before, prefix.disk())
    return problems


def settings(prefix):
    """Gives the user settings, as the tool keeps them."""
    for name, kind, data in (("BlurLevel", "REG_DWORD", "4"), ("Background", "REG_SZ", "C:\\pics\\beach.png")):
        # Once in a loaded full run, Wine's reg ended with status 1 and no
        # output at all (not reproduced in 60 runs alone): this is set-up,
        # not what is tested, so it is tried three times.
        for _ in range(3):
            status, output = prefix.run("reg", "add", SETTINGS, "/v", name, "/t", kind, "/d", data, "/f")
            if status == 0:
                break
        else:
            sys.exit(f"reg add {name}: {status} {output}")


def uninstall_entries(prefix):
    """The product codes of our products that Windows Installer lists."""
    status, output = prefix.run("reg", "query", UNINSTALL)
    return sorted(line.rsplit("\\", 1)[1].strip() for line in output.splitlines()
                  if line.strip().startswith("HKEY") and line.strip().rsplit("\\", 1)[1].strip() in
                  (prefix.args.product_code, prefix.args.older_product_code))


MACHINE_FOLDER = "C:\\Program Files\\ZelCam"


def machine(prefix, args):
    settings(prefix)
    before, disk_before = prefix.registry(), prefix.disk()
    problems = prefix.msiexec("/i", windows_path(args.msi), "/qn")
    found, _ = registration_problems("install", prefix, before, MACHINE_FOLDER, machine=True)
    problems += found + file_problems("install", prefix, MACHINE_FOLDER, args.zip)
    problems += host_problems(prefix, args.host, 64) + host_problems(prefix, args.host32, 32)
    problems += tool_problems(prefix, MACHINE_FOLDER)
    return problems + removal_problems("machine", prefix, args.product_code, before, disk_before)


def repair(prefix, args):
    settings(prefix)
    before, disk_before = prefix.registry(), prefix.disk()
    problems = prefix.msiexec("/i", windows_path(args.msi), "/qn")
    installed, disk_installed = prefix.registry(), prefix.disk()
    os.remove(os.path.join(prefix.drive, "Program Files", "ZelCam", "zelcam32.dll"))
    for view in ("/reg:64", "/reg:32"):
        prefix.run("reg", "delete", f"HKLM\\Software\\Classes\\CLSID\\{CATEGORY}\\Instance\\{CAMERA}", "/f", view)
    problems += prefix.msiexec("/i", windows_path(args.msi), "REINSTALL=ALL", "REINSTALLMODE=pecms", "/qn")
    problems += differences("the registry after repair", without(installed, INSTALLER_RECORDS),
                            without(prefix.registry(), INSTALLER_RECORDS))
    problems += disk_differences("drive C after repair", disk_installed, prefix.disk())
    return problems + removal_problems("repair", prefix, args.product_code, before, disk_before)


def upgrade(prefix, args):
    settings(prefix)
    before, disk_before = prefix.registry(), prefix.disk()
    problems = prefix.msiexec("/i", windows_path(args.older_msi), "/qn")
    if uninstall_entries(prefix) != [args.older_product_code]:
        problems.append(f"the older version installed: products {uninstall_entries(prefix)}")
    problems += prefix.msiexec("/i", windows_path(args.msi), "/qn")
    if uninstall_entries(prefix) != [args.product_code]:
        problems.append(f"after the upgrade: products {uninstall_entries(prefix)}, expected [{args.product_code}]")
    found, _ = registration_problems("upgrade", prefix, before, MACHINE_FOLDER, machine=True)
    problems += found + file_problems("upgrade", prefix, MACHINE_FOLDER, args.zip)
    return problems + removal_problems("upgrade", prefix, args.product_code, before, disk_before)


def per_user(prefix, args):
    settings(prefix)
    os.makedirs(os.path.join(prefix.local_appdata, "Programs"), exist_ok=True)
    before, disk_before = prefix.registry(), prefix.disk()
    user = os.path.basename(os.path.dirname(os.path.dirname(prefix.local_appdata)))
    folder = f"C:\\users\\{user}\\AppData\\Local\\Programs\\ZelCam"
    problems = prefix.msiexec("/i", windows_path(args.msi), "ALLUSERS=2", "MSIINSTALLPERUSER=1", "/qn")
    found, installed = registration_problems("per-user install", prefix, before, folder, machine=False)
    problems += found + file_problems("per-user install", prefix, folder, args.zip)
    if os.path.exists(os.path.join(prefix.drive, "Program Files", "ZelCam")):
        problems.append("per-user install: C:\\Program Files\\ZelCam was made")
    # -q reads the user's classes itself, not through COM.
    problems += tool_problems(prefix, folder)
    disk_installed = prefix.disk()
    os.remove(os.path.join(prefix.drive, *folder.split("\\")[1:], "zelcam.dll"))
    prefix.run("reg", "delete", f"HKCU\\Software\\Classes\\Wow6432Node\\CLSID\\{CATEGORY}\\Instance\\{CAMERA}", "/f")
    problems += prefix.msiexec("/i", windows_path(args.msi), "REINSTALL=ALL", "REINSTALLMODE=pecms", "/qn")
    problems += differences("the registry after the per-user repair", without(installed, INSTALLER_RECORDS),
                            without(prefix.registry(), INSTALLER_RECORDS))
    problems += disk_differences("drive C after the per-user repair", disk_installed, prefix.disk())
    return problems + removal_problems("per-user", prefix, args.product_code, before, disk_before)


SCENARIOS = {"machine": machine, "repair": repair, "upgrade": upgrade, "per-user": per_user}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    for option in ("wine-run", "folder", "msi", "older-msi", "zip", "dump", "host", "host32", "product-code",
                   "older-product-code"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    subprocess.run(["rm", "-rf", args.folder], check=True)
    os.makedirs(args.folder)
    prefix = Prefix(args, args.folder)
    try:
        problems = SCENARIOS[args.scenario](prefix, args)
    finally:
        prefix.stop()
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{args.scenario}: installed, checked and removed without a trace")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
