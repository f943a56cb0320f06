"""The ARM64 camera library's Media Foundation source (the one Frame Server
on Windows on Arm loads) under Arm Wine, against the x64 library's under x64
Wine: `camera_host mfsource LEVEL FOLDER` of each build makes the source of
the zelcam.dll beside it through its class factory and activate, with no
registration, plays the agent's part by writing LEVEL into the frame channel,
and reads one frame of each of the source's types with Media Foundation's
source reader. With no agent frames the source shows the built-in picture at
that level: every type, at each level, must be equal byte for byte between
the builds, and each level's frames must differ from the other's (else the
level never reached the source). One frame per type at the blurred level is
saved as a PNG to look at (OUT/<type>_<size>.png); frames that differ are
kept as OUT/<build>-<level>/<type>_<size>.raw.

    media_source_frames_test.py ARM_RUNNER ARM_PREFIX DRIVE_FOLDER ARM_HOST
                                X64_RUNNER X64_PREFIX X64_HOST OUT
"""

import os
import shutil
import sys
import unittest

from PIL import Image

import arm_wine
from arm_wine import difference, rgb_of

# The source's types in its own order, and the bytes of a frame of each.
BYTES_PER_PIXEL_TIMES_2 = {"NV12": 3, "YUY2": 4, "RGB32": 8}
TYPES = [(kind, width, height) for kind in ("NV12", "YUY2", "RGB32")
         for (width, height) in ((1920, 1080), (1280, 720), (640, 480))]
# None (the picture scaled and converted) and a blur; the PNGs show the blur.
LEVELS = [0, 7]

config = None


def frame_bytes(kind, width, height):
    return width * height * BYTES_PER_PIXEL_TIMES_2[kind] // 2


class Side:
    """One build's host, beside its zelcam.dll, in its prefix."""

    def __init__(self, prefix, host, name):
        self.prefix = prefix
        self.host = prefix.windows_path(host)
        self.name = name

    def frames(self, level):
        """Each type's frame at `level` ({(kind, width, height): bytes}),
        the folder they are in, and the host's run."""
        folder = os.path.join(config.out, f"{self.name}-{level}")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        run = self.prefix.run(self.host, ["mfsource", str(level), self.prefix.windows_path(folder)], timeout=300)
        frames = {}
        for kind, width, height in TYPES:
            path = os.path.join(folder, f"{kind}_{width}x{height}.raw")
            if os.path.exists(path):
                with open(path, "rb") as saved:
                    frames[(kind, width, height)] = saved.read()
        return frames, folder, run


class MediaSourceFrames(unittest.TestCase):
    def test_every_type_gives_the_x64_builds_frames_at_each_level(self):
        expected = [f"frame {kind} {width}x{height} {frame_bytes(kind, width, height)}"
                    for kind, width, height in TYPES]
        by_level = {}
        for level in LEVELS:
            arm, arm_folder, arm_run = config.arm.frames(level)
            x64, x64_folder, x64_run = config.x64.frames(level)
            for side, run in ((config.arm, arm_run), (config.x64, x64_run)):
                self.assertEqual(run.status, 0, f"{side.name} host at level {level}: {run.out}{run.err}")
                self.assertEqual(run.out.splitlines(), expected, f"{side.name} host at level {level}")
            all_equal = True
            for key in TYPES:
                kind, width, height = key
                with self.subTest(level=level, type=kind, size=f"{width}x{height}"):
                    equal = arm[key] == x64[key]
                    all_equal = all_equal and equal
                    self.assertTrue(equal, difference(arm[key], x64[key], kind, width, height))
                    if level == LEVELS[-1]:
                        picture = rgb_of(arm[key], kind, width, height, rgb_bottom_up=False)
                        Image.fromarray(picture).save(os.path.join(config.out, f"{kind}_{width}x{height}.png"))
            if all_equal:
                shutil.rmtree(arm_folder)
                shutil.rmtree(x64_folder)
            by_level[level] = arm
        for key in TYPES:
            with self.subTest(type=key[0], size=f"{key[1]}x{key[2]}"):
                self.assertNotEqual(by_level[LEVELS[0]][key], by_level[LEVELS[-1]][key],
                                    f"the same frame at levels {LEVELS[0]} and {LEVELS[-1]}")


class Config:
    pass


if __name__ == "__main__":
    arm_runner, arm_prefix, drive_folder, arm_host, x64_runner, x64_prefix, x64_host, out = sys.argv[1:9]
    arm_wine.exit_unless_arm64_runs(arm_runner, arm_prefix)
    os.makedirs(out, exist_ok=True)
    config = Config()
    config.out = out
    config.arm = Side(arm_wine.Prefix(arm_runner, arm_prefix, "D", drive_folder, "Arm Wine"), arm_host, "arm64")
    config.x64 = Side(arm_wine.Prefix(x64_runner, x64_prefix, "Z", "/", "x64 Wine"), x64_host, "x64")
    unittest.main(argv=sys.argv[:1], verbosity=2)
