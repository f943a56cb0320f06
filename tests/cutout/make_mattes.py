#!/usr/bin/python3
"""Makes the reference mattes of the cut-out's test scenes (run by hand;
the results are kept in mattes/ and the tests read those).

For each photo: OpenCV's GrabCut (python3-opencv), started from a box round
the person and strokes drawn by hand below (sure person, sure background),
ten iterations, then the strokes forced again. Written beside the photo's
name, 512x512 like the photos:
  NAME-matte.png   255 person, 0 background, 128 not scored (an object the
                   person holds: the astronaut's helmet, the cameraman's
                   camera and tripod; a segmenter may keep or drop it)
  NAME-regions.png 1 hair, 2 face, 3 background objects beside the person,
                   0 elsewhere (drawn by hand; hair and face inside the
                   person, the objects outside)
  NAME-check.png   the photo with the matte's outline and the regions, to
                   look at.
Each matte was checked by eye on NAME-check.png.
"""
import os
import sys

import cv2
import numpy as np

DATA = "/usr/lib/python3/dist-packages/skimage/data"

# Polygons in the photo's pixels (x, y).
SCENES = {
    "astronaut": {
        "file": "astronaut.png",
        "box": (12, 8, 370, 504),
        "person": [
            [(195, 95), (255, 95), (255, 170), (195, 170)],          # face
            [(175, 30), (270, 30), (280, 70), (165, 70)],            # hair
            [(60, 310), (250, 310), (250, 500), (60, 500)],          # suit
            [(250, 300), (340, 300), (340, 350), (270, 380)],
            [(150, 175), (290, 175), (290, 250), (150, 250)],        # collar, neck ring
            [(120, 190), (135, 190), (135, 240), (120, 240)],
            [(140, 180), (160, 160), (190, 152), (260, 152), (285, 160), (298, 180)],
            [(250, 390), (282, 390), (280, 512), (250, 512)],        # strap, glove
        ],
        "background": [
            [(0, 0), (512, 0), (512, 6), (0, 6)],
            [(0, 0), (90, 0), (90, 180), (50, 260), (14, 300), (14, 512), (0, 512)],  # flag
            [(330, 0), (512, 0), (512, 300), (380, 300), (360, 250), (335, 150)],   # shuttle, wall
            [(370, 300), (512, 300), (512, 350), (370, 350)],
        ],
        "ignore": [  # the helmet, in front of her
            [(283, 420), (300, 380), (340, 352), (400, 343), (460, 355), (500, 390), (512, 420), (512, 512), (280, 512)],
        ],
        "regions": {
            1: [[(150, 40), (180, 18), (240, 14), (290, 40), (302, 90), (292, 125), (272, 92), (240, 62), (205, 70), (178, 100), (160, 130), (150, 90)]],
            2: [[(185, 85), (240, 70), (265, 95), (262, 160), (225, 188), (190, 160)]],
            3: [[(0, 0), (88, 0), (88, 170), (45, 250), (10, 290), (0, 300)],
                [(360, 0), (470, 0), (470, 290), (365, 290)]],
        },
    },
    "cameraman": {
        "file": "camera.png",
        "box": (0, 60, 340, 512),
        "person": [
            [(180, 80), (260, 80), (260, 130), (180, 130)],          # hair
            [(215, 135), (245, 135), (245, 185), (215, 185)],        # face
            [(20, 230), (160, 180), (200, 240), (120, 330), (100, 500), (20, 500)],  # coat
        ],
        "background": [
            [(0, 0), (512, 0), (512, 60), (0, 60)],
            [(0, 60), (150, 60), (120, 110), (0, 170)],
            [(340, 60), (512, 60), (512, 512), (410, 512), (340, 250)],
            [(150, 360), (230, 360), (230, 512), (155, 512)],
        ],
        "ignore": [  # the camera and the tripod he works
            [(250, 140), (330, 140), (335, 230), (305, 235), (300, 300), (410, 500), (410, 512), (225, 512), (270, 300), (275, 235), (250, 200)],
        ],
        "regions": {
            1: [[(155, 90), (180, 68), (230, 62), (268, 88), (270, 120), (240, 120), (205, 130), (180, 150), (160, 140)]],
            2: [[(200, 125), (245, 118), (255, 150), (250, 185), (220, 198), (195, 170)]],
            3: [[(0, 180), (60, 175), (60, 235), (0, 240)],
                [(330, 160), (512, 160), (512, 235), (335, 235)]],
        },
    },
}


def fill(shape, polygons, value, out=None):
    out = np.zeros(shape, np.uint8) if out is None else out
    for p in polygons:
        cv2.fillPoly(out, [np.array(p, np.int32)], int(value))
    return out


def make(name, scene, folder):
    photo = cv2.imread(os.path.join(DATA, scene["file"]), cv2.IMREAD_COLOR)
    h, w = photo.shape[:2]
    labels = np.full((h, w), cv2.GC_BGD, np.uint8)
    x0, y0, x1, y1 = scene["box"]
    labels[y0:y1, x0:x1] = cv2.GC_PR_FGD
    fill(labels.shape, scene["background"], cv2.GC_BGD, labels)
    fill(labels.shape, scene["ignore"], cv2.GC_BGD, labels)
    fill(labels.shape, scene["person"], cv2.GC_FGD, labels)
    bgd, fgd = np.zeros((1, 65), np.float64), np.zeros((1, 65), np.float64)
    cv2.grabCut(photo, labels, None, bgd, fgd, 10, cv2.GC_INIT_WITH_MASK)
    person = np.isin(labels, (cv2.GC_FGD, cv2.GC_PR_FGD))
    # The largest connected piece only: GrabCut leaves specks of the room.
    count, pieces = cv2.connectedComponents(person.astype(np.uint8))
    if count > 2:
        sizes = [(pieces == i).sum() for i in range(1, count)]
        person = pieces == 1 + int(np.argmax(sizes))
    matte = np.where(person, 255, 0).astype(np.uint8)
    matte[fill(matte.shape, scene["ignore"], 1) == 1] = 128
    regions = np.zeros((h, w), np.uint8)
    for value, polygons in scene["regions"].items():
        fill(regions.shape, polygons, value, regions)
    # Hair and face are scored inside the person only, the objects outside.
    regions[(regions == 1) & (matte != 255)] = 0
    regions[(regions == 2) & (matte != 255)] = 0
    regions[(regions == 3) & (matte != 0)] = 0
    cv2.imwrite(os.path.join(folder, name + "-matte.png"), matte)
    cv2.imwrite(os.path.join(folder, name + "-regions.png"), regions)
    check = photo.copy()
    tint = {1: (0, 255, 255), 2: (255, 0, 255), 3: (255, 255, 0)}
    for value, colour in tint.items():
        sel = regions == value
        check[sel] = (0.6 * check[sel] + 0.4 * np.array(colour)).astype(np.uint8)
    check[matte == 128] = (0.5 * check[matte == 128]).astype(np.uint8)
    outline, _ = cv2.findContours((matte == 255).astype(np.uint8), cv2.RETR_LIST, cv2.CHAIN_APPROX_NONE)
    cv2.drawContours(check, outline, -1, (0, 255, 0), 1)
    cv2.imwrite(os.path.join(folder, name + "-check.png"), check)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, scene in SCENES.items():
        make(name, scene, folder)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "mattes"))
