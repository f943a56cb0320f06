"""The ARM64 zelcam.dll registered for the machine by Arm Wine's own ARM64
regsvr32, and removed by `regsvr32 /u`: the keys it writes, and the registry
as it was before once they are removed.

    regsvr32_test.py RUNNER PREFIX DRIVE_FOLDER CAMERA_DLL
"""

import sys
import unittest

import arm_wine
from arm_wine import CAMERA_CLSID, FRIENDLY_NAME, MEDIA_SOURCE_CLSID, VIDEO_INPUTS

arm = None
library = None

# Every key a registration may touch, read before, in between and after.
WATCHED = [
    arm_wine.class_key("HKLM"),
    rf"HKLM\Software\Classes\CLSID\{VIDEO_INPUTS}\Instance",
    rf"HKLM\Software\Classes\CLSID\{MEDIA_SOURCE_CLSID}",
    r"HKLM\Software\Zelvora Nimbrel",
    arm_wine.class_key("HKCU"),
]


def snapshot():
    return {key: arm.query(key) for key in WATCHED}


class Regsvr32(unittest.TestCase):
    def setUp(self):
        # A registration left by an interrupted run would hide what this one writes.
        arm.run("regsvr32", ["/u", "/s", library])

    def test_registers_the_camera_for_the_machine_and_removes_it_again(self):
        before = snapshot()
        self.assertIsNone(before[arm_wine.class_key("HKLM")])

        run = arm.run("regsvr32", ["/s", library])
        self.assertEqual(run.status, 0, run.out + run.err)
        self.assertEqual(arm.query(arm_wine.class_key("HKLM")),
                         {"InprocServer32": {"(Default)": ("REG_SZ", library), "ThreadingModel": ("REG_SZ", "Both")}})
        self.assertEqual(arm.query(arm_wine.device_key("HKLM")),
                         {"": {"CLSID": ("REG_SZ", CAMERA_CLSID), "FriendlyName": ("REG_SZ", FRIENDLY_NAME)}})
        # Wine reports a Windows older than 11: no Frame Server camera, so no
        # Media Foundation source's class either.
        self.assertIsNone(arm.query(rf"HKLM\Software\Classes\CLSID\{MEDIA_SOURCE_CLSID}"))
        # The machine's registration never writes the user's classes.
        self.assertIsNone(arm.query(arm_wine.class_key("HKCU")))

        # A second registration replaces the first and leaves the same keys.
        between = snapshot()
        run = arm.run("regsvr32", ["/s", library])
        self.assertEqual(run.status, 0, run.out + run.err)
        self.assertEqual(snapshot(), between)

        run = arm.run("regsvr32", ["/u", "/s", library])
        self.assertEqual(run.status, 0, run.out + run.err)
        self.assertEqual(snapshot(), before)


if __name__ == "__main__":
    runner, prefix, drive_folder, camera = sys.argv[1:5]
    arm_wine.exit_unless_arm64_runs(runner, prefix)
    arm = arm_wine.Prefix(runner, prefix, "D", drive_folder, "Arm Wine")
    library = arm.windows_path(camera)
    unittest.main(argv=sys.argv[:1], verbosity=2)
