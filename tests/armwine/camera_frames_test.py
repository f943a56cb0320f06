"""The ARM64 camera in the ARM64 build of our host program (camera_host.exe)
under Arm Wine, against the x64 camera in the x64 host under x64 Wine: the
ARM64 host lists "ZelCam Virtual Camera", and for the same settings (the
built-in picture, no webcam, a blur level) every format the camera offers
streams frames equal byte for byte to the x64 build's; so do a few formats
over a picture of ours full of detail (OUT/detail.png, not 16:9, so that
it is cropped as well as scaled), where a rounding difference cannot hide
in flat colour. One frame per type is saved as a PNG to look at
(OUT/<type>.png, the built-in picture at 1280x720 and level 5); a frame
that differs is kept as OUT/<build>-<type>-<size>.raw.

Each camera is registered for the machine in its own prefix while the test
runs, by that prefix's regsvr32; the x64 prefix's settings are put back at
the end.

    camera_frames_test.py ARM_RUNNER ARM_PREFIX DRIVE_FOLDER ARM_CAMERA ARM_HOST
                          X64_RUNNER X64_PREFIX X64_CAMERA X64_HOST OUT
"""

import os
import sys
import unittest

import numpy as np
from PIL import Image

import arm_wine
from arm_wine import CAMERA_CLSID, FRIENDLY_NAME, SETTINGS_KEY, difference, rgb_of

TYPES = ["I420", "YUY2", "NV12", "RGB24", "RGB32"]
SIZES = [(1920, 1080), (1280, 720), (640, 480)]
# Every capability at one level; a few at the ends of the scale.
CASES = ([(5, t, w, h) for t in TYPES for (w, h) in SIZES] +
         [(0, "NV12", 1280, 720), (0, "RGB32", 640, 480), (10, "I420", 1920, 1080), (10, "RGB24", 1280, 720)])
# The same over the detailed picture.
PICTURE_CASES = [(0, "RGB24", 640, 480), (5, "NV12", 1280, 720), (10, "YUY2", 1920, 1080)]
SETTINGS = ["Camera", "CameraDevice", "BlurLevel", "Background"]

config = None


class Side:
    """One build's camera and host in its prefix."""

    def __init__(self, prefix, camera, host, out, name):
        self.prefix = prefix
        self.camera = prefix.windows_path(camera)
        self.host = prefix.windows_path(host)
        self.out = out
        self.name = name

    def register(self):
        run = self.prefix.run("regsvr32", ["/s", self.camera])
        assert run.status == 0, f"{self.name}: regsvr32 {self.camera}: {run.status} {run.out}{run.err}"

    def unregister(self):
        self.prefix.run("regsvr32", ["/u", "/s", self.camera])

    def set_level(self, level):
        run = self.prefix.reg("add", SETTINGS_KEY, "/v", "BlurLevel", "/t", "REG_DWORD", "/d", str(level), "/f")
        assert run.status == 0, f"{self.name}: setting the level: {run.out}{run.err}"

    def set_picture(self, path):
        value = self.prefix.windows_path(path) if path else ""
        run = self.prefix.reg("add", SETTINGS_KEY, "/v", "Background", "/t", "REG_SZ", "/d", value, "/f")
        assert run.status == 0, f"{self.name}: setting the picture: {run.out}{run.err}"

    def stream(self, kind, width, height):
        """The newest of a few frames of that format, and the host's output."""
        path = os.path.join(self.out, f"{self.name}-{kind}-{width}x{height}.raw")
        if os.path.exists(path):
            os.remove(path)
        run = self.prefix.run(self.host, ["stream", "--format", kind, "--size", f"{width}x{height}", "--frames", "3",
                                          "--save", self.prefix.windows_path(path)], timeout=120)
        frame = None
        if run.status == 0 and os.path.exists(path):
            with open(path, "rb") as saved:
                frame = saved.read()
        return frame, run


def saved_settings(prefix):
    tree = prefix.query(SETTINGS_KEY) or {}
    return {name: value for name, value in tree.get("", {}).items() if name in SETTINGS}


def restore_settings(prefix, saved):
    for name in SETTINGS:
        prefix.reg("delete", SETTINGS_KEY, "/v", name, "/f")
        if name in saved:
            kind, data = saved[name]
            prefix.reg("add", SETTINGS_KEY, "/v", name, "/t", kind, "/d", data, "/f")


def make_detail(path):
    """Gradients, fine stripes and noise in every channel, 1000x700."""
    rows, columns = np.mgrid[0:700, 0:1000]
    noise = np.random.default_rng(28).integers(0, 256, (700, 1000, 3))
    rgb = np.stack([columns * 255 // 999, rows * 255 // 699, ((rows // 3 + columns // 5) % 2) * 255], axis=2)
    Image.fromarray(((rgb + noise) // 2).astype(np.uint8)).save(path)


class CameraFrames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x64_settings = saved_settings(config.x64.prefix)
        for side in (config.arm, config.x64):
            for name in ("Camera", "CameraDevice", "Background"):
                side.prefix.reg("delete", SETTINGS_KEY, "/v", name, "/f")
            side.register()

    @classmethod
    def tearDownClass(cls):
        for side in (config.arm, config.x64):
            side.unregister()
        restore_settings(config.x64.prefix, cls.x64_settings)

    def test_the_arm64_host_lists_the_camera(self):
        run = config.arm.prefix.run(config.arm.host, ["list"])
        self.assertEqual(run.status, 0, run.out + run.err)
        self.assertIn(f"{CAMERA_CLSID} {FRIENDLY_NAME}", [line.split(" ", 2)[-1] for line in run.out.splitlines()],
                      run.out)

    def streams_equal(self, cases, picture):
        for side in (config.arm, config.x64):
            side.set_picture(picture)
        level = None
        for case_level, kind, width, height in cases:
            if case_level != level:
                level = case_level
                for side in (config.arm, config.x64):
                    side.set_level(level)
            with self.subTest(picture=picture or "built-in", level=level, format=kind, size=f"{width}x{height}"):
                arm, arm_run = config.arm.stream(kind, width, height)
                x64, x64_run = config.x64.stream(kind, width, height)
                self.assertIsNotNone(x64, f"x64 host: {x64_run.status} {x64_run.out}{x64_run.err}")
                self.assertIsNotNone(arm, f"ARM64 host: {arm_run.status} {arm_run.out}{arm_run.err}")
                self.assertIn(f"connected {kind} {width}x{height} {len(x64)}", arm_run.out)
                if not picture and level == 5 and width == 1280:
                    Image.fromarray(rgb_of(arm, kind, width, height)).save(os.path.join(config.out, f"{kind}.png"))
                self.assertTrue(arm == x64, difference(arm, x64, kind, width, height))
                for side in (config.arm, config.x64):
                    os.remove(os.path.join(config.out, f"{side.name}-{kind}-{width}x{height}.raw"))

    def test_every_format_streams_the_x64_builds_frames(self):
        self.streams_equal(CASES, None)

    def test_a_detailed_picture_streams_the_x64_builds_frames(self):
        picture = os.path.join(config.out, "detail.png")
        make_detail(picture)
        self.streams_equal(PICTURE_CASES, picture)


class Config:
    pass


if __name__ == "__main__":
    (arm_runner, arm_prefix, drive_folder, arm_camera, arm_host,
     x64_runner, x64_prefix, x64_camera, x64_host, out) = sys.argv[1:11]
    arm_wine.exit_unless_arm64_runs(arm_runner, arm_prefix)
    os.makedirs(out, exist_ok=True)
    config = Config()
    config.out = out
    config.arm = Side(arm_wine.Prefix(arm_runner, arm_prefix, "D", drive_folder, "Arm Wine"), arm_camera, arm_host,
                      out, "arm64")
    config.x64 = Side(arm_wine.Prefix(x64_runner, x64_prefix, "Z", "/", "x64 Wine"), x64_camera, x64_host, out, "x64")
    unittest.main(argv=sys.argv[:1], verbosity=2)
