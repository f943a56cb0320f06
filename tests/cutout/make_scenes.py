#!/usr/bin/python3
"""The cut-out's test scenes, written to the folder given (a test fixture).

Each photo of mattes/ (scikit-image's astronaut.png and camera.png, public
domain) in a 1280x720 room of grey checkers, framed four times: "desk", the photo
720 pixels high in the middle (the person fills most of the frame), "far",
360 pixels high at the bottom middle, "half", 360 high at the bottom right
of the middle, and "third", 240 high at the bottom left; and "two_half",
both photos 360 high side by side. For each scene NAME:
  NAME.bgrx     the frame, 1280x720 pixels of B, G, R, 0, rows top-down
  NAME.truth    one byte a pixel: 255 person, 0 background, 128 not scored
  NAME.regions  one byte a pixel: 1 hair, 2 face, 3 background objects
  NAME.png      the frame, to look at
With --pictures, turns the NAME.alpha files the test wrote (one byte a
pixel, the alpha the camera applied) into NAME-alpha.png and NAME-errors.png
(green person kept, red background kept, blue person lost, at alpha 0.5).
"""
import argparse
import glob
import os

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = "/usr/lib/python3/dist-packages/skimage/data"
WIDTH, HEIGHT = 1280, 720
PHOTOS = {"astronaut": "astronaut.png", "cameraman": "camera.png"}
FRAMINGS = {"desk": (720, (WIDTH - 720) // 2, 0), "far": (360, (WIDTH - 360) // 2, HEIGHT - 360),
            "half": (360, 840, HEIGHT - 360), "third": (240, 160, HEIGHT - 240)}
# Two people, composed from the two photos (no licensed photo of two people
# was found in the distributions' packages): each half the frame's height,
# side by side at the bottom.
TWO = [("astronaut", 360, 180, HEIGHT - 360), ("cameraman", 360, 740, HEIGHT - 360)]


def room():
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    checks = ((x // 48 + y // 48) % 2).astype(np.uint8)
    grey = np.where(checks == 1, 176, 84).astype(np.uint8)
    return np.stack([grey, grey, grey], axis=-1)


def place(frame, truth, labels, name, size, left, top):
    photo = Image.open(os.path.join(DATA, PHOTOS[name])).convert("RGB")
    matte = Image.open(os.path.join(HERE, "mattes", name + "-matte.png"))
    regions = Image.open(os.path.join(HERE, "mattes", name + "-regions.png"))
    frame[top:top + size, left:left + size] = np.asarray(photo.resize((size, size), Image.LANCZOS))
    truth[top:top + size, left:left + size] = np.asarray(matte.resize((size, size), Image.NEAREST))
    labels[top:top + size, left:left + size] = np.asarray(regions.resize((size, size), Image.NEAREST))


def write(folder, scene, frame, truth, labels):
    bgrx = np.zeros((HEIGHT, WIDTH, 4), np.uint8)
    bgrx[..., 0], bgrx[..., 1], bgrx[..., 2] = frame[..., 2], frame[..., 1], frame[..., 0]
    bgrx.tofile(os.path.join(folder, scene + ".bgrx"))
    truth.tofile(os.path.join(folder, scene + ".truth"))
    labels.tofile(os.path.join(folder, scene + ".regions"))
    Image.fromarray(frame).save(os.path.join(folder, scene + ".png"))


def empty():
    return room(), np.zeros((HEIGHT, WIDTH), np.uint8), np.zeros((HEIGHT, WIDTH), np.uint8)


def scenes(folder):
    for name in PHOTOS:
        for framing, (size, left, top) in FRAMINGS.items():
            frame, truth, labels = empty()
            place(frame, truth, labels, name, size, left, top)
            write(folder, "%s_%s" % (name, framing), frame, truth, labels)
    frame, truth, labels = empty()
    for name, size, left, top in TWO:
        place(frame, truth, labels, name, size, left, top)
    write(folder, "two_half", frame, truth, labels)


def pictures(folder):
    for path in glob.glob(os.path.join(folder, "*.alpha")):
        scene = path[:-len(".alpha")]
        alpha = np.fromfile(path, np.uint8).reshape(HEIGHT, WIDTH)
        Image.fromarray(alpha).save(scene + "-alpha.png")
        truth = np.fromfile(scene + ".truth", np.uint8).reshape(HEIGHT, WIDTH)
        kept = alpha >= 128
        errors = np.zeros((HEIGHT, WIDTH, 3), np.uint8)
        errors[kept & (truth == 255)] = (0, 160, 0)
        errors[kept & (truth == 0)] = (255, 0, 0)
        errors[~kept & (truth == 255)] = (0, 0, 255)
        errors[truth == 128] //= 2
        Image.fromarray(errors).save(scene + "-errors.png")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--pictures", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    (pictures if args.pictures else scenes)(args.folder)


if __name__ == "__main__":
    main()
