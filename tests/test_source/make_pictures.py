#!/usr/bin/python3
"""The pictures the test video input device plays, written to the folder given.

person_room.png (1280x720): scikit-image's astronaut.png (public domain),
720 pixels high, in the middle of a 16:9 frame whose left and right bands are
a "room": a wall of fine vertical stripes (so that a blur shows) over a
gradient. regions.txt: boxes of that frame, one per line, "name x0 y0 x1 y1"
(x1, y1 excluded): the person's face and suit, well inside their outline,
and the room's bands. backdrop.png (1280x720): a background picture for the
camera, green on the left half and blue on the right, nothing like the room.
"""
import os
import sys

from PIL import Image

ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
WIDTH, HEIGHT = 1280, 720
LEFT = (WIDTH - HEIGHT) // 2  # where the photo starts


def room():
    wall = Image.new("RGB", (WIDTH, HEIGHT))
    pixels = wall.load()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            stripe = 60 if (x // 4) % 2 else 0
            pixels[x, y] = (120 + stripe - y // 12, 100 + stripe, 70 + stripe // 2 + y // 10)
    return wall


def main(folder):
    os.makedirs(folder, exist_ok=True)
    frame = room()
    photo = Image.open(ASTRONAUT).convert("RGB").resize((HEIGHT, HEIGHT), Image.LANCZOS)
    frame.paste(photo, (LEFT, 0))
    frame.save(os.path.join(folder, "person_room.png"))
    # Chosen by eye on the frame, a margin inside the outline: the face
    # below the hair, the orange suit left of the helmet.
    boxes = {
        "face": (545, 110, 640, 240),
        "suit": (380, 430, 640, 650),
    }
    with open(os.path.join(folder, "regions.txt"), "w") as out:
        for name, (x0, y0, x1, y1) in boxes.items():
            out.write("%s %d %d %d %d\n" % (name, x0, y0, x1, y1))
        out.write("room_left 0 0 %d %d\n" % (LEFT, HEIGHT))
        out.write("room_right %d 0 %d %d\n" % (LEFT + HEIGHT, WIDTH, HEIGHT))
    backdrop = Image.new("RGB", (WIDTH, HEIGHT), (40, 170, 60))
    backdrop.paste((40, 80, 200), (WIDTH // 2, 0, WIDTH, HEIGHT))
    backdrop.save(os.path.join(folder, "backdrop.png"))


if __name__ == "__main__":
    main(sys.argv[1])
