"""What the Arm Wine tests share: running Windows programs in a prefix
(tests/wine/arm-wine-run for ARM64 ones, tests/wine/wine-run for x64 ones),
the registry as reg.exe shows it, the skip when ARM64 programs cannot run
on this machine, and frames: as RGB to look at, and where two differ.

Each program's standard output and error go to files, not pipes: a Wine
service started by a program keeps the handles it inherited open.
"""

import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass

import numpy as np

# CTest's SKIP_RETURN_CODE for these tests, and what arm-wine-run answers
# when the aarch64 binfmt handler is not registered and cannot be.
SKIP = 77

CAMERA_CLSID = "{40DD8060-EF5F-4E78-82D5-F3A7A7EBA053}"
MEDIA_SOURCE_CLSID = "{CADE6612-71FC-4EBE-9139-51AAB16D4C47}"
VIDEO_INPUTS = "{860BB310-5D01-11d0-BD3B-00A0C911CE86}"
FRIENDLY_NAME = "ZelCam Virtual Camera"
SETTINGS_KEY = r"HKCU\Software\Zelvora Nimbrel\ZelCam"


def class_key(root):
    return rf"{root}\Software\Classes\CLSID\{CAMERA_CLSID}"


def device_key(root):
    return rf"{root}\Software\Classes\CLSID\{VIDEO_INPUTS}\Instance\{CAMERA_CLSID}"


@dataclass
class Run:
    status: int
    out: str
    err: str


class Prefix:
    """A Wine prefix and the script that runs programs in it.

    `drive` maps a folder of the build machine to the Windows path that
    programs in the prefix use for it: D: for the Arm prefix (qemu's -L hides
    Z: there), Z: for the x64 one."""

    def __init__(self, runner, prefix, drive_letter, drive_folder, name):
        self.runner = runner
        self.prefix = prefix
        self.drive_letter = drive_letter
        self.drive_folder = os.path.realpath(drive_folder)
        self.name = name

    def windows_path(self, path):
        path = os.path.realpath(path)
        relative = os.path.relpath(path, self.drive_folder)
        if relative.startswith(".."):
            raise ValueError(f"{path} lies outside {self.drive_folder}")
        tail = "" if relative == "." else "\\" + relative.replace("/", "\\")
        return self.drive_letter + ":" + tail

    def run(self, program, args=(), timeout=600):
        """Runs `program` (a Windows path or a program of the prefix's own)
        and returns its exit status (the low byte, as Linux sees it) and
        its output. A program that exceeds `timeout` seconds fails the
        test."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                status = subprocess.run([self.runner, self.prefix, program, *args], stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=err, timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                raise AssertionError(f"{self.name}: {program} {' '.join(args)} did not end within {timeout} s")
            out.seek(0)
            err.seek(0)
            return Run(status, out.read().decode("cp1252", "replace"), err.read().decode("cp1252", "replace"))

    def reg(self, *args):
        return self.run("reg", list(args))

    def query(self, key):
        """The tree below `key` as `reg query /s` shows it: {key path:
        {value name: (type, data)}} with every path relative to `key` ("" is
        the key itself, listed only when it holds values); None when the key
        is absent."""
        run = self.reg("query", key, "/s")
        if run.status != 0:
            return None
        return parse_query(run.out, key)

    def delete(self, key):
        """Removes `key` and everything below it; an absent one is fine."""
        if self.query(key) is not None:
            run = self.reg("delete", key, "/f")
            if run.status != 0:
                raise AssertionError(f"{self.name}: reg delete {key}: {run.out}{run.err}")


def parse_query(text, key):
    tree = {}
    current = None
    full = {"HKLM": "HKEY_LOCAL_MACHINE", "HKCU": "HKEY_CURRENT_USER"}
    root, _, rest = key.partition("\\")
    base = (full.get(root, root) + "\\" + rest).lower()
    for line in text.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            path = line.strip()
            relative = path[len(base):].lstrip("\\") if path.lower().startswith(base) else path
            current = tree.setdefault(relative, {})
            continue
        parts = line.strip().split("    ")
        name, kind = parts[0], parts[1] if len(parts) > 1 else ""
        data = "    ".join(parts[2:]) if len(parts) > 2 else ""
        if current is not None:
            current[name] = (kind, data)
    return tree


def exit_unless_arm64_runs(runner, prefix):
    """Ends the test with SKIP, saying why, when ARM64 programs cannot run
    here; the fixture (arm-wine-run --start) has said so too."""
    check = subprocess.run([runner, prefix, "--check"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    if check.returncode == SKIP:
        print(check.stdout.strip() + ": skipped, not passed", flush=True)
        sys.exit(SKIP)
    if check.returncode != 0:
        print(check.stdout, flush=True)
        sys.exit(1)


def rgb_of(frame, kind, width, height, rgb_bottom_up=True):
    """The frame as a person sees it (BT.601, studio range), top-down. RGB
    rows are DirectShow's, bottom-up, unless `rgb_bottom_up` is false (Media
    Foundation's with a positive stride)."""
    data = np.frombuffer(frame, np.uint8)
    if kind in ("RGB24", "RGB32"):
        size = 3 if kind == "RGB24" else 4
        stride = (width * size + 3) // 4 * 4
        step = -1 if rgb_bottom_up else 1
        rows = data.reshape(height, stride)[::step, :width * size].reshape(height, width, size)
        return rows[:, :, 2::-1].copy()
    luma = chroma_u = chroma_v = None
    if kind == "YUY2":
        pairs = data.reshape(height, width // 2, 4).astype(float)
        luma = pairs[:, :, [0, 2]].reshape(height, width)
        chroma_u = np.repeat(pairs[:, :, 1], 2, axis=1)
        chroma_v = np.repeat(pairs[:, :, 3], 2, axis=1)
    else:
        luma = data[:width * height].reshape(height, width).astype(float)
        rest = data[width * height:]
        if kind == "I420":
            u = rest[:width * height // 4].reshape(height // 2, width // 2)
            v = rest[width * height // 4:].reshape(height // 2, width // 2)
        else:
            uv = rest.reshape(height // 2, width // 2, 2)
            u, v = uv[:, :, 0], uv[:, :, 1]
        chroma_u = np.repeat(np.repeat(u, 2, axis=0), 2, axis=1).astype(float)
        chroma_v = np.repeat(np.repeat(v, 2, axis=0), 2, axis=1).astype(float)
    y = 1.164383 * (luma - 16)
    cb, cr = chroma_u - 128, chroma_v - 128
    rgb = np.stack([y + 1.596027 * cr, y - 0.391762 * cb - 0.812968 * cr, y + 2.017232 * cb], axis=2)
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8)


def difference(arm, x64, kind, width, height):
    """Where two frames of one format differ, for the failure message."""
    a = np.frombuffer(arm, np.uint8).astype(int)
    b = np.frombuffer(x64, np.uint8).astype(int)
    if a.size != b.size:
        return f"{a.size} bytes against {b.size}"
    differ = np.nonzero(a != b)[0]
    if differ.size == 0:
        return "equal"
    first = int(differ[0])
    return (f"{differ.size} of {a.size} bytes differ, by at most {int(np.abs(a - b).max())}; the first at byte {first}"
            f" (ARM64 {a[first]}, x64 {b[first]})")
