#!/usr/bin/python3
"""Writes the inputs and reference masks the segmentation tests compare with,
as raw little-endian float32 files in OUT:
  <input>.rgb   144x256x3 RGB in [0,1]  (astronaut, moved)
  <input>.mask  144x256 reference mask, right conventions
  astronaut.<pitfall>.mask  the same with one convention done the wrong way
and astronaut.png (the input) and astronaut-mask.png, to look at. For a
model whose input is not 144x256 it writes <input>.<fit>.mask instead, the
picture letterboxed or stretched to the model's input (reference.segment),
and no pitfalls.

astronaut: scikit-image's astronaut.png (512x512) centred on a grey 16:9
canvas of 910x512, scaled to 256x144 with PIL's bilinear filter.
moved: the photo mirrored, at the frame's left edge on a white canvas, with
a fixed pseudo-random noise added (other content and many mask values
between 0 and 1).
"""
import argparse
import os

import numpy as np
from PIL import Image
import skimage.data

import reference

PITFALLS = {
    "padding_odd_first": reference.Conventions(padding_odd_first=True),
    "resize_asymmetric": reference.Conventions(resize_asymmetric=True),
    "hard_sigmoid_slope": reference.Conventions(hard_sigmoid_slope=0.2),
    "flush_half_subnormals": reference.Conventions(flush_half_subnormals=True),
    "exp_unclamped": reference.Conventions(exp_unclamped=True),
}


def astronaut():
    photo = Image.fromarray(skimage.data.astronaut())
    canvas = Image.new("RGB", (910, 512), (128, 128, 128))
    canvas.paste(photo, ((910 - 512) // 2, 0))
    small = canvas.resize((256, 144), Image.BILINEAR)
    return np.asarray(small, dtype=np.float64) / 255.0, small


def moved():
    photo = Image.fromarray(skimage.data.astronaut()).transpose(Image.FLIP_LEFT_RIGHT)
    canvas = Image.new("RGB", (910, 512), (255, 255, 255))
    canvas.paste(photo, (0, 0))
    small = np.asarray(canvas.resize((256, 144), Image.BILINEAR), dtype=np.float64) / 255.0
    rng = np.random.default_rng(16)
    return np.clip(small + rng.normal(0.0, 0.05, small.shape), 0.0, 1.0)


def save(path, array):
    np.asarray(array, dtype="<f4").tofile(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    model = reference.load(args.model)

    picture, small = astronaut()
    small.save(os.path.join(args.out, "astronaut.png"))
    inputs = {"astronaut": picture, "moved": moved()}
    tensors, _, input_index, _ = model
    native = tuple(tensors[input_index]["shape"][1:3]) == (144, 256)
    for name, rgb in inputs.items():
        # The C++ inference reads float32 input; the reference starts from
        # exactly those values.
        rgb = rgb.astype(np.float32).astype(np.float64)
        save(os.path.join(args.out, name + ".rgb"), rgb)
        if not native:
            for fit in ("letterbox", "stretch"):
                mask = reference.segment(model, rgb, fit, dtype=np.float32)
                save(os.path.join(args.out, name + "." + fit + ".mask"), mask)
                Image.fromarray((mask * 255).round().astype(np.uint8)).save(
                    os.path.join(args.out, name + "-" + fit + "-mask.png"))
            continue
        mask, _ = reference.run(model, rgb, dtype=np.float32)
        save(os.path.join(args.out, name + ".mask"), mask)
        if name == "astronaut":
            Image.fromarray((mask * 255).round().astype(np.uint8)).save(os.path.join(args.out, "astronaut-mask.png"))
            for pitfall, conventions in PITFALLS.items():
                wrong, _ = reference.run(model, rgb, conventions, dtype=np.float32)
                save(os.path.join(args.out, "astronaut." + pitfall + ".mask"), wrong)


if __name__ == "__main__":
    main()
