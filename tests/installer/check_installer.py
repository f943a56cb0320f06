#!/usr/bin/env python3
"""Checks the MSI under Wine, one scenario per run, each in a fresh prefix:

  machine   msiexec /i /qn installs in C:\\Program Files\\ZelCam the zip's files,
            and writes the camera's keys for the machine exactly (64-bit view
            naming zelcam.dll, 32-bit view naming zelcam32.dll), the Media
            Foundation source's class (64-bit view only), the agent's Run
            entry and the folder at the end of the system's PATH, and nothing
            for the user; the installation has started one agent; the system's
            device list shows the camera, the 64-bit and the 32-bit host
            stream frames from the installed libraries; zelcam.exe -q there
            answers as the README says, and a new console finds zelcam.exe by
            its name; /x {ProductCode} /qn stops the agent and leaves the
            registry and the disk as they were, and a new console no longer
            finds it.
  repair    after a file, a key of each view, the Media Foundation source's
            key and the Run entry are deleted, the repair that /fa stands for
            puts back exactly what the installation wrote, and one agent runs,
            not the one from before the repair.
  upgrade   installing this version over a lower one leaves one product and
            one registration, this version's; an agent started as the Run
            entry starts it ends with status 0 on the quit event, and one
            agent runs afterwards, this version's; its removal leaves nothing.
  per-user  ALLUSERS=2 MSIINSTALLPERUSER=1 installs in
            %LOCALAPPDATA%\\Programs\\ZelCam and writes the camera's keys for
            the user only (both views, as -r writes them on Windows) and the
            folder at the end of the user's PATH, nothing for the machine (no
            Media Foundation source: Frame Server reads no user's classes; no
            agent, which would have no camera to feed); a new console finds
            zelcam.exe by its name; a repair and the removal do the same per
            user.
  arm64     the Arm MSI, whose summary names the Arm64 platform, is refused
            by Windows Installer on this x64 system with 1633 (the platform
            is not supported) and leaves the registry and the disk as they
            were: so Windows Installer reads its platform as Arm64. Wine here
            runs no ARM64 program, so the Arm package is not installed here;
            its tables are the x64 package's (check_arm64_package.py).

Before each installation the user has settings, which nothing may change,
and a PATH of their own, which only a per-user installation may extend; the
machine's Run key starts another program, which stays.
The registry is compared as whole trees (registry_dump.exe): the machine's
and the user's Software\\Classes, both views, both roots' settings keys, the
system's and the user's Environment and the machine's Run key. A PATH is
compared as its list of folders: Windows skips an empty entry, and Wine's
msi, taking our entry off the end, leaves the ";" before it.
The disk is compared as every file and folder of drive C but Windows' own
folder (where Windows Installer keeps its copy of the package).

What Wine cannot show, and what is left out for it:
- Windows Installer's own records (Software\\Classes\\Installer) are left out of
  the comparison: Wine's msiexec leaves empty keys there after a removal.
- A new console is a new Wine process started from Linux, which reads its
  PATH from the registry as a process of a new sign-in does on Windows. Wine's
  cmd stops searching the PATH at an empty entry, silently and with status
  0: so the console is asked only after a first installation (an upgrade's
  removal of the older version leaves such an entry), and after a removal
  the tool's absence is told by its missing output, not by the status.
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
import time
import zipfile

CAMERA = "{40DD8060-EF5F-4E78-82D5-F3A7A7EBA053}"
MEDIA_SOURCE = "{CADE6612-71FC-4EBE-9139-51AAB16D4C47}"
CATEGORY = "{860BB310-5D01-11d0-BD3B-00A0C911CE86}"
FRIENDLY_NAME = "ZelCam Virtual Camera"
REG_SZ = 1
MACHINE_ENVIRONMENT = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
USER_ENVIRONMENT = "HKCU\\Environment"
RUN = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
TREES = ["HKLM\\Software\\Classes", "HKCU\\Software\\Classes", "HKLM\\Software\\Zelvora Nimbrel",
         "HKLM\\Software\\Wow6432Node\\Zelvora Nimbrel", "HKCU\\Software\\Zelvora Nimbrel",
         MACHINE_ENVIRONMENT, USER_ENVIRONMENT, RUN]
AGENT = "zelcam-agent.exe"
# The package's actions that run the agent (their rollback actions aside).
ADD, REMOVE, STOP, START = "ZelCamAddCamera", "ZelCamRemoveCamera", "ZelCamStopAgents", "ZelCamStartAgent"
AGENT_ACTIONS = {ADD, REMOVE, STOP, START}
# Long enough for an agent that the installation started, not waiting for
# it, to show, and for one that was told to quit to end.
AGENT_WAIT = 15
# What zelcam.exe -v prints first.
VERSION_TEXT = "ZelCam camera library"
# The user's own PATH before any installation.
USER_PATH = "%USERPROFILE%\\tools"
INSTALLER_RECORDS = "HKLM\\Software\\Classes\\Installer"
SETTINGS = "HKCU\\Software\\Zelvora Nimbrel\\ZelCam"
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A fresh Wine prefix with its own server, and what runs in it."""

    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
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
        to a file, since a Wine service may hold a pipe open. The current
        folder is the scenario's, which holds no program."""
        with open(self.out, "wb") as out:
            status = subprocess.run([self.args.wine_run, self.path, *command], stdout=out, cwd=self.folder,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=300).returncode
        with open(self.out, "rb") as f:
            return status, f.read().decode("utf-8", "replace")

    def msiexec(self, *arguments, actions=()):
        """Why msiexec with `arguments` did not succeed running exactly the
        agent's `actions` (AGENT_ACTIONS), as its log tells."""
        log = os.path.join(self.folder, "msiexec.log")
        if os.path.exists(log):
            os.remove(log)
        status, output = self.run("msiexec", *arguments, "/l*v", windows_path(log))
        if status != 0:
            return [f"msiexec {' '.join(arguments)}: exit status {status} {output}"]
        with open(log, "rb") as f:
            ran = {line.rstrip(".").rsplit(" ", 1)[-1] for line in f.read().decode("latin-1").splitlines()
                   if line.startswith("Action start ")}
        if ran & AGENT_ACTIONS != set(actions):
            return [f"msiexec {' '.join(arguments)}: ran the agent's actions {sorted(ran & AGENT_ACTIONS)}, "
                    f"expected {sorted(actions)}"]
        return []

    def registry(self):
        """{key path: {value name: (type, bytes)}} of TREES, names in small
        letters: the registry ignores their case; a PATH value is (type,
        its folders), see path_value."""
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
        for environment in (MACHINE_ENVIRONMENT, USER_ENVIRONMENT):
            values = keys.get(environment.lower(), {})
            if "path" in values:
                values["path"] = path_value(*values["path"])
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


def path_value(kind, data):
    """A PATH as (type, its folders in order), the empty entries left out."""
    folders = data.decode("utf-16-le").split("\0")[0].split(";")
    return (kind, tuple(folder for folder in folders if folder))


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


def media_source_keys(folder):
    keys = {f"HKLM\\Software\\Classes\\CLSID\\{MEDIA_SOURCE}": {},
            f"HKLM\\Software\\Classes\\CLSID\\{MEDIA_SOURCE}\\InprocServer32":
                {"": text(folder + "\\zelcam.dll"), "threadingmodel": text("Both")}}
    return {key.lower(): values for key, values in keys.items()}


def package_keys(before, folder, machine):
    """{key: its values} of every key that an installation into `folder` for
    the machine (or for the user) writes to, as it should leave them: its own
    keys whole, and the keys it adds a value to (the PATH of its scope, the
    machine's Run key)."""
    if machine:
        keys = {**camera_keys("HKLM\\Software\\Classes", folder + "\\zelcam.dll"),
                **camera_keys("HKLM\\Software\\Classes\\Wow6432Node", folder + "\\zelcam32.dll"),
                **media_source_keys(folder)}
        environment = MACHINE_ENVIRONMENT.lower()
        keys[RUN.lower()] = {**before.get(RUN.lower(), {}), "zelcam": text(f'"{folder}\\{AGENT}"')}
    else:
        keys = {**camera_keys("HKCU\\Software\\Classes", folder + "\\zelcam.dll"),
                **camera_keys("HKCU\\Software\\Classes\\Wow6432Node", folder + "\\zelcam32.dll"),
                "hkcu\\software\\zelvora nimbrel\\zelcam installer": {"folder": text(folder + "\\")}}
        environment = USER_ENVIRONMENT.lower()
    values = dict(before.get(environment, {}))
    kind, folders = values["path"]
    values["path"] = (kind, folders + (folder + "\\",))
    keys[environment] = values
    return keys


def registration_problems(what, prefix, before, folder, machine):
    """Why the registry after an installation into `folder` is not `before`
    with exactly the package's keys for the machine (or for the user)."""
    after = prefix.registry()
    expected = package_keys(before, folder, machine)
    problems = differences(f"{what}: the package's keys", expected,
                           {key: after[key] for key in expected if key in after})
    # Everything else is as before, apart from the parent keys the package's
    # keys needed and Windows Installer's own records.
    rest = {k: v for k, v in without(after, INSTALLER_RECORDS).items() if k not in expected}
    old = {k: v for k, v in without(before, INSTALLER_RECORDS).items() if k not in expected}
    for key in [k for k in rest if k not in old and not rest[k] and any(e.startswith(k + "\\") for e in expected)]:
        del rest[key]
    problems += differences(f"{what}: keys besides the package's", old, rest)
    return problems, after


def file_problems(what, prefix, folder, zip_path, left_out=()):
    """Why the installation folder does not hold exactly the zip's files but
    those `left_out`."""
    with zipfile.ZipFile(zip_path) as archive:
        expected = {name: archive.read(name) for name in archive.namelist() if name not in left_out}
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


def agents(prefix):
    """The process ids of the agents running in the prefix (Wine's tasklist
    is a stub; wmic writes UTF-16)."""
    with open(prefix.out, "wb") as out:
        subprocess.run([prefix.args.wine_run, prefix.path, "wmic", "process", "get", "name,processid"], stdout=out,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, cwd=prefix.folder, timeout=300)
    with open(prefix.out, "rb") as f:
        lines = f.read().decode("utf-16", "replace").splitlines()
    return sorted(int(line.split()[1]) for line in lines if line.split()[:1] == [AGENT])


def agent_problems(what, prefix, count, old=()):
    """Why, within AGENT_WAIT seconds, not exactly `count` agents run, none of
    them one of `old`; [] and their ids when they do."""
    deadline = time.monotonic() + AGENT_WAIT
    while True:
        running = agents(prefix)
        if len(running) == count and not set(running) & set(old):
            return [], running
        if time.monotonic() > deadline:
            return [f"{what}: agents {running}, expected {count} not among {list(old)}"], running
        time.sleep(0.5)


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


def console_problems(what, prefix, folder, installed):
    """Why a new console does not find zelcam.exe by its name as it should:
    the installed tool's answer while `installed`, none afterwards. -v
    touches no setting."""
    status, output = prefix.run("cmd", "/c", "zelcam.exe", "-v")
    if installed:
        want_status, want_output = prefix.run(folder + "\\zelcam.exe", "-v")
        if status != 0 or output != want_output or not output.strip():
            return [f"{what}: cmd /c zelcam.exe -v: status {status}, output {output!r}, expected {want_output!r}"]
    elif VERSION_TEXT in output:
        # Not the status: Wine's cmd, reaching an empty PATH entry, gives up
        # silently with 0.
        return [f"{what}: cmd /c zelcam.exe -v still runs a zelcam.exe: {output!r}"]
    return []


def removal_problems(what, prefix, product_code, before, disk_before, removed_actions=(REMOVE, STOP)):
    problems = prefix.msiexec("/x", product_code, "/qn", actions=removed_actions)
    problems += agent_problems(f"{what}: after removal", prefix, 0)[0]
    problems += console_problems(f"{what}: after removal", prefix, None, installed=False)
    after = prefix.registry()
    problems += differences(f"{what}: the registry after removal",
                            without(before, INSTALLER_RECORDS), without(after, INSTALLER_RECORDS))
    problems += disk_differences(f"{what}: drive C after removal", disk_before, prefix.disk())
    return problems


def settings(prefix):
    """Gives the user settings, as the tool keeps them, and a PATH, and the
    machine another program to start at sign-in, as Windows has."""
    for key, name, kind, data in ((SETTINGS, "BlurLevel", "REG_DWORD", "4"),
                                  (SETTINGS, "Background", "REG_SZ", "C:\\pics\\beach.png"),
                                  (USER_ENVIRONMENT, "PATH", "REG_EXPAND_SZ", USER_PATH),
                                  (RUN, "Other", "REG_SZ", "C:\\other\\other.exe")):
        # Once in a loaded full run, Wine's reg ended with status 1 and no
        # output at all (not reproduced in 60 runs alone): this is set-up,
        # not what is tested, so it is tried three times.
        for _ in range(3):
            status, output = prefix.run("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f")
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
    problems = prefix.msiexec("/i", windows_path(args.msi), "/qn", actions=[ADD, START])
    found, _ = registration_problems("install", prefix, before, MACHINE_FOLDER, machine=True)
    problems += found + file_problems("install", prefix, MACHINE_FOLDER, args.zip)
    problems += agent_problems("install", prefix, 1)[0]
    problems += host_problems(prefix, args.host, 64) + host_problems(prefix, args.host32, 32)
    problems += tool_problems(prefix, MACHINE_FOLDER) + console_problems("install", prefix, MACHINE_FOLDER, True)
    return problems + removal_problems("machine", prefix, args.product_code, before, disk_before)


def repair(prefix, args):
    settings(prefix)
    before, disk_before = prefix.registry(), prefix.disk()
    problems = prefix.msiexec("/i", windows_path(args.msi), "/qn", actions=[ADD, START])
    installed, disk_installed = prefix.registry(), prefix.disk()
    found, running = agent_problems("install", prefix, 1)
    os.remove(os.path.join(prefix.drive, "Program Files", "ZelCam", "zelcam32.dll"))
    for view in ("/reg:64", "/reg:32"):
        prefix.run("reg", "delete", f"HKLM\\Software\\Classes\\CLSID\\{CATEGORY}\\Instance\\{CAMERA}", "/f", view)
    prefix.run("reg", "delete", f"HKLM\\Software\\Classes\\CLSID\\{MEDIA_SOURCE}", "/f")
    prefix.run("reg", "delete", RUN, "/v", "ZelCam", "/f")
    problems += found + prefix.msiexec("/i", windows_path(args.msi), "REINSTALL=ALL", "REINSTALLMODE=pecms", "/qn",
                                     actions=[STOP, ADD, START])
    problems += agent_problems("after repair", prefix, 1, old=running)[0]
    problems += differences("the registry after repair", without(installed, INSTALLER_RECORDS),
                            without(prefix.registry(), INSTALLER_RECORDS))
    problems += disk_differences("drive C after repair", disk_installed, prefix.disk())
    return problems + removal_problems("repair", prefix, args.product_code, before, disk_before)


def upgrade(prefix, args):
    settings(prefix)
    before, disk_before = prefix.registry(), prefix.disk()
    problems = prefix.msiexec("/i", windows_path(args.older_msi), "/qn", actions=[ADD, START])
    if uninstall_entries(prefix) != [args.older_product_code]:
        problems.append(f"the older version installed: products {uninstall_entries(prefix)}")
    # The older version's agent is replaced by one whose end this test sees:
    # started as a sign-in starts it, from the Run entry.
    problems += agent_problems("the older version installed", prefix, 1)[0]
    status, output = prefix.run(f"{MACHINE_FOLDER}\\{AGENT}", "--quit")
    if status != 0:
        problems.append(f"{AGENT} --quit: status {status} {output}")
    problems += agent_problems("after --quit", prefix, 0)[0]
    command = prefix.registry().get(RUN.lower(), {}).get("zelcam", (REG_SZ, b""))[1].decode("utf-16-le").rstrip("\0")
    with open(os.path.join(prefix.folder, "agent out"), "wb") as out:
        signed_in = subprocess.Popen([prefix.args.wine_run, prefix.path, command.strip('"')], stdout=out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=prefix.folder)
    found, running = agent_problems("the agent of the Run entry", prefix, 1)
    # The older version's removal is a session of its own, with its own log:
    # its --remove-camera and --quit show by their effect.
    problems += found + prefix.msiexec("/i", windows_path(args.msi), "/qn", actions=[ADD, START])
    try:
        if signed_in.wait(AGENT_WAIT) != 0:
            problems.append(f"the agent from before the upgrade ended with status {signed_in.returncode}")
    except subprocess.TimeoutExpired:
        problems.append("the agent from before the upgrade still runs after it")
    problems += agent_problems("after the upgrade", prefix, 1, old=running)[0]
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
    problems += found + file_problems("per-user install", prefix, folder, args.zip, left_out=[AGENT])
    problems += agent_problems("per-user install", prefix, 0)[0]
    if os.path.exists(os.path.join(prefix.drive, "Program Files", "ZelCam")):
        problems.append("per-user install: C:\\Program Files\\ZelCam was made")
    # -q reads the user's classes itself, not through COM.
    problems += tool_problems(prefix, folder) + console_problems("per-user install", prefix, folder, True)
    disk_installed = prefix.disk()
    os.remove(os.path.join(prefix.drive, *folder.split("\\")[1:], "zelcam.dll"))
    prefix.run("reg", "delete", f"HKCU\\Software\\Classes\\Wow6432Node\\CLSID\\{CATEGORY}\\Instance\\{CAMERA}", "/f")
    problems += prefix.msiexec("/i", windows_path(args.msi), "REINSTALL=ALL", "REINSTALLMODE=pecms", "/qn")
    problems += differences("the registry after the per-user repair", without(installed, INSTALLER_RECORDS),
                            without(prefix.registry(), INSTALLER_RECORDS))
    problems += disk_differences("drive C after the per-user repair", disk_installed, prefix.disk())
    return problems + removal_problems("per-user", prefix, args.product_code, before, disk_before, removed_actions=())


# Windows Installer's status for a package of another platform.
ERROR_INSTALL_PLATFORM_UNSUPPORTED = 1633


def arm64(prefix, args):
    settings(prefix)
    before, disk_before = prefix.registry(), prefix.disk()
    # The Linux side sees only the status's low byte: cmd prints all of it.
    # A batch file takes the package's path in quotes, whatever it holds.
    batch = os.path.join(prefix.folder, "install.cmd")
    with open(batch, "w", newline="\r\n") as f:
        f.write(f'@msiexec /i "{windows_path(args.arm64_msi)}" /qn\n@echo status %ERRORLEVEL%\n')
    status, output = prefix.run("cmd", "/c", windows_path(batch))
    problems = []
    if f"status {ERROR_INSTALL_PLATFORM_UNSUPPORTED}" not in [line.strip() for line in output.splitlines()]:
        problems.append(f"msiexec /i the Arm MSI: {output.strip()!r}, expected status "
                        f"{ERROR_INSTALL_PLATFORM_UNSUPPORTED}")
    problems += differences("the registry after the refused Arm MSI", without(before, INSTALLER_RECORDS),
                            without(prefix.registry(), INSTALLER_RECORDS))
    return problems + disk_differences("drive C after the refused Arm MSI", disk_before, prefix.disk())


SCENARIOS = {"machine": machine, "repair": repair, "upgrade": upgrade, "per-user": per_user, "arm64": arm64}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    for option in ("wine-run", "folder", "msi", "older-msi", "zip", "dump", "host", "host32", "product-code",
                   "older-product-code"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--arm64-msi")
    args = parser.parse_args()
    if args.scenario == "arm64" and not args.arm64_msi:
        parser.error("the arm64 scenario needs --arm64-msi")
    # Programs run in the scenario's folder.
    for option in ("wine_run", "folder", "msi", "older_msi", "zip", "dump", "host", "host32", "arm64_msi"):
        if getattr(args, option):
            setattr(args, option, os.path.abspath(getattr(args, option)))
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
