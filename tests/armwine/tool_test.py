"""The ARM64 zelcam.exe beside the ARM64 zelcam.dll under Arm Wine: `-e`,
`-q`, `-r` and `-u` across runs, with their exit statuses and output, the
registry before and after, and the log record each run writes.

Wine reads COM classes only from the machine's Software\\Classes, so after
`-r` the user's keys are checked exactly and then copied into the machine's
classes for `-e` to list the camera; the copies go again before `-u`.

    tool_test.py RUNNER PREFIX DRIVE_FOLDER TOOL
"""

import glob
import os
import re
import sys
import unittest

import arm_wine
from arm_wine import CAMERA_CLSID, FRIENDLY_NAME

arm = None
tool = None
log_folder = None

USER_KEYS = [
    arm_wine.class_key("HKCU"),
    arm_wine.device_key("HKCU"),
    r"HKCU\Software\Zelvora Nimbrel",
]
MACHINE_KEYS = [arm_wine.class_key("HKLM"), arm_wine.device_key("HKLM")]

# `-q` answers 1 only while the camera is registered and the processor runs
# the person segmentation at the frame rate, which the library grants the
# AVX2/FMA path and, on every 64-bit Arm processor, the NEON one
# (camera/person/mask_worker_win.cpp).
QUERY_WHILE_REGISTERED = "1\r\n"


def snapshot(keys):
    return {key: arm.query(key) for key in keys}


class Tool(unittest.TestCase):
    def setUp(self):
        for key in MACHINE_KEYS + USER_KEYS:
            arm.delete(key)
        os.makedirs(log_folder, exist_ok=True)
        for old in glob.glob(os.path.join(log_folder, "*.log")):
            os.remove(old)

    def tool(self, switch, out, status=0):
        run = arm.run(tool, [switch])
        self.assertEqual((run.status, run.out, run.err), (status, out, ""), f"zelcam.exe {switch}")
        return run

    def test_lists_queries_registers_and_de_registers(self):
        user_before = snapshot(USER_KEYS)
        machine_before = snapshot(MACHINE_KEYS)
        self.tool("-e", "")
        self.tool("-q", "0\r\n")

        self.tool("-r", "")
        library = tool[:-len("exe")] + "dll"
        self.assertEqual(arm.query(arm_wine.class_key("HKCU")),
                         {"InprocServer32": {"(Default)": ("REG_SZ", library), "ThreadingModel": ("REG_SZ", "Both")}})
        self.assertEqual(arm.query(arm_wine.device_key("HKCU")),
                         {"": {"CLSID": ("REG_SZ", CAMERA_CLSID), "FriendlyName": ("REG_SZ", FRIENDLY_NAME)}})
        self.assertEqual(snapshot(MACHINE_KEYS), machine_before)
        self.tool("-q", QUERY_WHILE_REGISTERED)

        for user, machine in zip(USER_KEYS[:2], MACHINE_KEYS):
            run = arm.reg("copy", user, machine, "/s", "/f")
            self.assertEqual(run.status, 0, run.out + run.err)
        self.tool("-e", f"0,{FRIENDLY_NAME}\r\n")
        for key in MACHINE_KEYS:
            arm.delete(key)

        self.tool("-u", "")
        self.assertEqual(snapshot(USER_KEYS), user_before)
        self.tool("-q", "0\r\n")
        self.tool("-e", "")

        # One record per run, in order, each naming the run's one argument.
        with open(os.path.join(log_folder, "zelcam.log"), "rb") as log:
            lines = log.read().decode("cp1252").split("\r\n")
        self.assertEqual(lines[-1], "", "the log ends with a whole line")
        switches = ["-e", "-q", "-r", "-q", "-e", "-u", "-q", "-e"]
        self.assertEqual(len(lines) - 1, len(switches), lines)
        for line, switch in zip(lines, switches):
            self.assertRegex(line, r"^\d\d:\d\d:\d\d\.\d{3} \d+ INFO main:\d+ args \[ " + re.escape(switch) +
                             r"  \] \(1\)$")


if __name__ == "__main__":
    runner, prefix, drive_folder, tool_path = sys.argv[1:5]
    arm_wine.exit_unless_arm64_runs(runner, prefix)
    arm = arm_wine.Prefix(runner, prefix, "D", drive_folder, "Arm Wine")
    tool = arm.windows_path(tool_path)
    # Wine's APPDATA: the prefix's Roaming folder of the user it runs as.
    users = [u for u in glob.glob(os.path.join(prefix, "drive_c", "users", "*")) if os.path.basename(u) != "Public"]
    if len(users) != 1:
        sys.exit(f"expected one user's folder in the prefix, found {users}")
    log_folder = os.path.join(users[0], "AppData", "Roaming", "Zelvora Nimbrel")
    unittest.main(argv=sys.argv[:1], verbosity=2)
