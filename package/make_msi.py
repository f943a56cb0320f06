#!/usr/bin/env python3
"""Builds the Windows Installer package from zelcam.wxs and the staged files,
with msitools, so that its bytes depend only on the inputs.

    make_msi.py --wixl WIXL --msibuild MSIBUILD --msiinfo MSIINFO --wxs WXS
                [--platform x64|arm64] --version VERSION --product-code GUID
                --time SECONDS MSI FILE...

Each FILE is copied, with WXS, into a scratch folder beside MSI under its base
name, with its modification time set to SECONDS (the cabinet stores each
file's time); wixl builds the package there. Then the tables are completed
where wixl falls short:

- the Registry rows lose the backslash wixl puts after each key, and the
  keys that are wholly the package's (the camera's two, and the one that
  notes a per-user folder) get a row named "*", so that removal deletes
  their whole tree, as unregistering does;
- the camera's registry components get their conditions: the machine's when
  ZELCAM_PER_USER is not set, the user's when it is;
- the Environment table, which wixl does not know, with one row per scope
  in that scope's camera component: INSTALLDIR appended to the PATH of the
  system or of the user ("[~];" before the value: appended, "=": set at
  installation, "-": that entry taken off at removal, "*": the system's),
  and the two standard actions that write and remove it;
- the agent's custom actions, in the execute sequence, each running
  zelcam-agent.exe as installed (wixl writes wrong types and drops the "$"
  of a condition). Only where the Agent component is installed (?Agent=3)
  or being installed ($Agent=3): a per-user installation has none.
    removal, as the first steps of the script: --remove-camera, then --quit
      (set the agents' quit event and wait for them to end), so that no
      agent holds a file when the files go; --quit also before a repair
      replaces the files. Both as LocalSystem (deferred, no impersonation:
      the quit event admits SYSTEM and Administrators); neither can fail
      the removal: an agent that does not end only makes Windows replace its
      file at the next restart. The rollback of --remove-camera adds the
      camera again.
    installation and repair, the last step of the script, files and keys in
      place: --add-camera as LocalSystem (creating a camera for all users
      needs an administrator). Its failure does not fail the installation:
      what makes it fail lies outside the package (the camera privacy
      setting, a disabled Frame Server), and the DirectShow camera and the
      tool work without it; a repair, or --add-camera run by an
      administrator, tries again. A rollback of the installation runs
      --remove-camera.
    after InstallFinalize: the agent started for the installing user, not
      waited for (in session 0, as under a deployment service, it ends at
      once by itself).
  A major upgrade removes the older version first (RemoveExistingProducts
  after InstallValidate), so its removal stops its agents before this
  version's files arrive, and this version starts its own.
- the Upgrade row that finds the earlier versions to replace takes the same
  version too (VersionMaxInclusive; wixl knows no AllowSameVersionUpgrades):
  the x64 and the Arm package of one version have the same UpgradeCode and
  two ProductCodes, so that either replaces the other on Windows on Arm
  (which runs x64 installers too) rather than both sharing one folder and
  its components. The package itself is never its own related product.
- two custom actions before CostFinalize, in both sequences: one sets
  ZELCAM_PER_USER for a new installation asked to be per user, and, once
  the product is installed, when the folder that a per-user installation
  notes in the user's registry is there (so that repair and removal do what
  the installation did); the other then points ZELCAM_PARENT, the folder
  above INSTALLDIR, at [LocalAppDataFolder]Programs, Windows' known folder
  for per-user programs. A per-user installation is asked for with
  ALLUSERS=2 MSIINSTALLPERUSER=1: Windows then empties ALLUSERS, while Wine
  installs for the machine and sets ALLUSERS to 1, so MSIINSTALLPERUSER=1
  alone decides (or an empty ALLUSERS, the older way to ask).

The summary information's package code is derived from all the inputs and
its two times are set to SECONDS (wixl writes a random code and the current
time). Its platform is x64, or with --platform arm64 Arm64: wixl knows only
x86 and x64, so the package is built as x64, its 64-bit components marked
64-bit as there, and the summary's template then names Arm64 (Windows
Installer 5.0's schema, 500, which zelcam.wxs asks for, is the least an
Arm64 package may have). On Windows on Arm, Windows Installer then installs
the 64-bit components natively, in the Program Files and the registry view
of ARM64 programs, and the others as x86. The package is written beside MSI and then moved there, so an
interrupted run leaves no half-written package.
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import uuid

# Names the package codes that this script derives.
PACKAGE_CODE_NAMESPACE = uuid.UUID("5C1B8C57-30A7-4A4B-9D0E-6E3A1C4F2B90")

CAMERA = "{40DD8060-EF5F-4E78-82D5-F3A7A7EBA053}"
MEDIA_SOURCE = "{CADE6612-71FC-4EBE-9139-51AAB16D4C47}"
DEVICE_CATEGORY = "{860BB310-5D01-11d0-BD3B-00A0C911CE86}"

# The keys, per registry component, that are the package's own with all they
# hold: the camera's two keys below each classes root it writes to, and
# where a per-user installation notes its folder.
def camera_keys(classes):
    return [f"{classes}\\CLSID\\{CAMERA}", f"{classes}\\CLSID\\{DEVICE_CATEGORY}\\Instance\\{CAMERA}"]


WHOLE_KEYS = {
    "MachineCamera": camera_keys("Software\\Classes"),
    "MachineCamera32": camera_keys("Software\\Classes"),
    "MachineMediaSource": [f"Software\\Classes\\CLSID\\{MEDIA_SOURCE}"],
    "UserCamera": camera_keys("Software\\Classes") + camera_keys("Software\\Classes\\Wow6432Node")
    + ["Software\\Zelvora Nimbrel\\ZelCam Installer"],
}
COMPONENT_CONDITIONS = {
    "MachineCamera": "NOT ZELCAM_PER_USER",
    "MachineCamera32": "NOT ZELCAM_PER_USER",
    "MachineMediaSource": "NOT ZELCAM_PER_USER",
    "Agent": "NOT ZELCAM_PER_USER",
    "UserCamera": "ZELCAM_PER_USER",
}
# (Environment, Name, Value, Component_): the install folder at the end of
# the PATH of each scope.
ENVIRONMENT = [
    ("MachinePath", "=-*PATH", "[~];[INSTALLDIR]", "MachineCamera"),
    ("UserPath", "=-PATH", "[~];[INSTALLDIR]", "UserCamera"),
]
ENVIRONMENT_TABLE = ("CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, "
                     "`Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, "
                     "`Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)")
# Standard actions wixl leaves out, at their usual places in the execute
# sequence.
STANDARD_ACTIONS = [("RemoveEnvironmentStrings", 3300), ("WriteEnvironmentStrings", 5200)]
# The Upgrade table's attributes of the row that MajorUpgrade writes for the
# earlier versions (msidbUpgradeAttributesMigrateFeatures), and the bit that
# takes its maximum, this version, in.
UPGRADE_DETECTED = "WIX_UPGRADE_DETECTED"
MIGRATE_FEATURES = 1
VERSION_MAX_INCLUSIVE = 0x200
# Custom action types: an exe installed by the package (Source: its File
# key, Target: its arguments) and the option bits.
EXE_INSTALLED = 18
IGNORE_EXIT_CODE = 0x40
ASYNC = 0x80
ROLLBACK = 0x100
DEFERRED = 0x400
NO_IMPERSONATION = 0x800
AS_SYSTEM = DEFERRED | NO_IMPERSONATION
AGENT_FILE = "zelcam_agent.exe"
AGENT_REMOVED = "?Agent=3 AND $Agent=2"
AGENT_INSTALLED = "?Agent=3"
AGENT_TO_INSTALL = "$Agent=3"
# (action, type, arguments, condition, sequence) in the execute sequence:
# deferred ones between InstallInitialize (1500) and InstallFinalize (6600),
# a rollback action just before the action it undoes.
AGENT_ACTIONS = [
    ("ZelCamRemoveCameraUndo", EXE_INSTALLED | AS_SYSTEM | ROLLBACK | IGNORE_EXIT_CODE, "--add-camera",
     AGENT_REMOVED, 1510),
    ("ZelCamRemoveCamera", EXE_INSTALLED | AS_SYSTEM | IGNORE_EXIT_CODE, "--remove-camera", AGENT_REMOVED, 1511),
    ("ZelCamStopAgents", EXE_INSTALLED | AS_SYSTEM | IGNORE_EXIT_CODE, "--quit", AGENT_INSTALLED, 1520),
    ("ZelCamAddCameraUndo", EXE_INSTALLED | AS_SYSTEM | ROLLBACK | IGNORE_EXIT_CODE, "--remove-camera",
     AGENT_TO_INSTALL, 6590),
    ("ZelCamAddCamera", EXE_INSTALLED | AS_SYSTEM | IGNORE_EXIT_CODE, "--add-camera", AGENT_TO_INSTALL, 6591),
    ("ZelCamStartAgent", EXE_INSTALLED | ASYNC | IGNORE_EXIT_CODE, "", AGENT_TO_INSTALL, 6610),
]
# Type 51: sets the property named in Source to the formatted Target.
SET_PROPERTY = 51
CUSTOM_ACTIONS = [
    ("ZelCamPerUser", "ZELCAM_PER_USER", "1",
     "(NOT Installed AND (MSIINSTALLPERUSER=1 OR NOT ALLUSERS)) OR (Installed AND ZELCAM_USER_FOLDER)", 810),
    ("ZelCamUserFolder", "ZELCAM_PARENT", "[LocalAppDataFolder]Programs\\", "ZELCAM_PER_USER", 820),
]

# The summary's template (platform;language) per --platform.
TEMPLATES = {"x64": "x64;1033", "arm64": "Arm64;1033"}

# Seconds from 1601, where a FILETIME counts from, to 1970.
FILETIME_EPOCH = 11644473600
VT_FILETIME = 64
PID_CREATE_DTM = 12
PID_LASTSAVE_DTM = 13
SUMMARY_STREAM = "\x05SummaryInformation"


def quoted(text):
    if "'" in text:
        sys.exit(f"make_msi.py: a quote in {text!r}")
    return "'" + text + "'"


def run(command, cwd=None):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        sys.exit(f"make_msi.py: {' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def table_rows(msiinfo, msi, table):
    """The rows of `table` as lists of fields (an .idt export: three heading
    lines, tab-separated fields, CR LF line ends)."""
    lines = run([msiinfo, "export", msi, table]).replace("\r\n", "\n").split("\n")[3:]
    return [line.split("\t") for line in lines if line]


def table_queries(msiinfo, msi):
    queries = []
    for name, root, key, value_name, _, component in table_rows(msiinfo, msi, "Registry"):
        if key.endswith("\\"):
            queries.append(f"UPDATE `Registry` SET `Key` = {quoted(key.rstrip(chr(92)))} "
                           f"WHERE `Registry` = {quoted(name)}")
    roots = {component: root for _, root, _, _, _, component in table_rows(msiinfo, msi, "Registry")}
    for component, keys in WHOLE_KEYS.items():
        for index, key in enumerate(keys):
            queries.append("INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) VALUES "
                           f"({quoted(f'{component}Tree{index}')}, {roots[component]}, {quoted(key)}, '*', "
                           f"{quoted(component)})")
    for component, condition in COMPONENT_CONDITIONS.items():
        queries.append(f"UPDATE `Component` SET `Condition` = {quoted(condition)} "
                       f"WHERE `Component` = {quoted(component)}")
    queries.append(ENVIRONMENT_TABLE)
    for row in ENVIRONMENT:
        queries.append("INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES "
                       f"({', '.join(quoted(field) for field in row)})")
    # Attributes is part of the Upgrade table's key: the row is written anew.
    for code, minimum, maximum, language, _, remove, action in table_rows(msiinfo, msi, "Upgrade"):
        if action != UPGRADE_DETECTED:
            continue
        if minimum or language or remove:
            sys.exit(f"make_msi.py: an Upgrade row for {action} with more than a maximum version")
        queries.append(f"DELETE FROM `Upgrade` WHERE `ActionProperty` = {quoted(action)}")
        queries.append("INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES "
                       f"({quoted(code)}, {quoted(maximum)}, {MIGRATE_FEATURES | VERSION_MAX_INCLUSIVE}, "
                       f"{quoted(action)})")
    for action, sequence in STANDARD_ACTIONS:
        queries.append(f"INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES "
                       f"({quoted(action)}, {sequence})")
    for action, action_type, arguments, condition, sequence in AGENT_ACTIONS:
        queries.append("INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
                       f"({quoted(action)}, {action_type}, {quoted(AGENT_FILE)}, {quoted(arguments)})")
        queries.append("INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES "
                       f"({quoted(action)}, {quoted(condition)}, {sequence})")
    for action, target_property, value, condition, sequence in CUSTOM_ACTIONS:
        queries.append("INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES "
                       f"({quoted(action)}, {SET_PROPERTY}, {quoted(target_property)}, {quoted(value)})")
        for table in ("InstallExecuteSequence", "InstallUISequence"):
            queries.append(f"INSERT INTO `{table}` (`Action`, `Condition`, `Sequence`) VALUES "
                           f"({quoted(action)}, {quoted(condition)}, {sequence})")
    return queries


def package_code(args):
    digest = hashlib.sha256()
    for part in (args.version, args.product_code, str(args.time), args.platform):
        digest.update(part.encode() + b"\0")
    for path in [args.wxs, __file__] + args.files:
        with open(path, "rb") as f:
            digest.update(os.path.basename(path).encode() + b"\0" + f.read())
    return "{" + str(uuid.uuid5(PACKAGE_CODE_NAMESPACE, digest.hexdigest())).upper() + "}"


class CompoundFile:
    """Just enough of the compound file format that an .msi is to find where
    a stream's bytes lie in the file."""

    FREE_OR_END = 0xFFFFFFFA

    def __init__(self, data):
        self.data = data
        if data[:8] != bytes.fromhex("D0CF11E0A1B11AE1"):
            sys.exit("make_msi.py: the package is not a compound file")
        self.shift, self.mini_shift = struct.unpack_from("<HH", data, 0x1E)
        fat_count, self.directory_start = struct.unpack_from("<II", data, 0x2C)
        self.cutoff, minifat_start, _, difat_start, difat_count = struct.unpack_from("<IIIII", data, 0x38)
        fat_sectors = list(struct.unpack_from("<109I", data, 0x4C))
        per_sector = (1 << self.shift) // 4
        for _ in range(difat_count):
            entries = struct.unpack_from(f"<{per_sector}I", data, self.offset(difat_start))
            fat_sectors += entries[:-1]
            difat_start = entries[-1]
        self.fat = []
        for sector in fat_sectors[:fat_count]:
            self.fat += struct.unpack_from(f"<{per_sector}I", data, self.offset(sector))
        minifat_bytes = b"".join(self.sector(s) for s in self.chain(minifat_start))
        self.minifat = struct.unpack(f"<{len(minifat_bytes) // 4}I", minifat_bytes)
        directory = b"".join(self.sector(s) for s in self.chain(self.directory_start))
        self.entries = {}
        for at in range(0, len(directory), 128):
            length = struct.unpack_from("<H", directory, at + 0x40)[0]
            name = directory[at:at + max(length - 2, 0)].decode("utf-16-le")
            start, size = struct.unpack_from("<II", directory, at + 0x74)
            self.entries.setdefault(name, (start, size))
        self.mini_stream = self.chain(self.entries["Root Entry"][0])

    def offset(self, sector):
        return (sector + 1) << self.shift

    def sector(self, sector):
        return self.data[self.offset(sector):self.offset(sector) + (1 << self.shift)]

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        sectors = []
        while start < self.FREE_OR_END:
            sectors.append(start)
            start = table[start]
        return sectors

    def stream_offsets(self, name):
        """The file offset of each byte of the stream `name`."""
        start, size = self.entries[name]
        offsets = []
        if size < self.cutoff:
            unit = 1 << self.mini_shift
            for mini in self.chain(start, self.minifat):
                at = mini * unit
                big = self.mini_stream[at >> self.shift]
                offsets += range(self.offset(big) + (at & ((1 << self.shift) - 1)),
                                 self.offset(big) + (at & ((1 << self.shift) - 1)) + unit)
        else:
            for sector in self.chain(start):
                offsets += range(self.offset(sector), self.offset(sector) + (1 << self.shift))
        return offsets[:size]


def pin_summary_times(path, seconds):
    """Sets the summary information's creation and last-saved times."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    offsets = CompoundFile(bytes(data)).stream_offsets(SUMMARY_STREAM)
    stream = bytes(data[at] for at in offsets)
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    filetime = struct.pack("<Q", (seconds + FILETIME_EPOCH) * 10_000_000)
    pinned = 0
    for index in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * index)
        if pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
            if struct.unpack_from("<I", stream, section + at)[0] != VT_FILETIME:
                sys.exit(f"make_msi.py: summary property {pid} is not a time")
            for i, byte in enumerate(filetime):
                data[offsets[section + at + 4 + i]] = byte
            pinned += 1
    if pinned != 2:
        sys.exit(f"make_msi.py: found {pinned} of the summary's two times")
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser()
    for option in ("wixl", "msibuild", "msiinfo", "wxs", "version", "product-code"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--time", required=True, type=int)
    parser.add_argument("--platform", choices=sorted(TEMPLATES), default="x64")
    parser.add_argument("msi")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    scratch = args.msi + ".stage"
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    for path in [args.wxs] + args.files:
        copy = os.path.join(scratch, os.path.basename(path))
        shutil.copyfile(path, copy)
        os.utime(copy, (args.time, args.time))
    partial = os.path.abspath(args.msi + ".partial")
    if os.path.exists(partial):
        os.remove(partial)
    run([args.wixl, "-a", "x64", "-D", f"Version={args.version}", "-D", f"ProductCode={args.product_code}",
         "-o", partial, os.path.basename(args.wxs)], cwd=scratch)
    run([args.msibuild, partial] + [item for query in table_queries(args.msiinfo, partial) for item in ("-q", query)])
    run([args.msibuild, partial, "-s", "ZelCam", "Zelvora Nimbrel", TEMPLATES[args.platform], package_code(args)])
    pin_summary_times(partial, args.time)
    os.replace(partial, args.msi)
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
