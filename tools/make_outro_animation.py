#!/usr/bin/env python3
"""Joins PNG frames of one size and colour type into an animated PNG (APNG), losslessly.

Each frame's compressed image data is carried over as it is: the first frame's IDAT chunks
stay IDAT (viewers without APNG support show that frame), the others become fdAT chunks.
Ancillary chunks before the image data (pHYs, the 4:3 pixel aspect of the captures) are taken
from the first frame.

    make_outro_animation.py --delay 1/70 --output out.png frame1.png frame2.png ...
"""
import argparse
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(SIGNATURE):
        sys.exit(f"{path}: not a PNG")
    at = len(SIGNATURE)
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--delay", default="1/70", help="time each frame shows, as a fraction of a second")
    parser.add_argument("--output", required=True)
    parser.add_argument("frames", nargs="+")
    args = parser.parse_args()
    num, den = (int(v) for v in args.delay.split("/"))

    header, ancillary, images = None, [], []
    for path in args.frames:
        frame_header, data = None, []
        for kind, body in chunks(path):
            if kind == b"IHDR":
                frame_header = body
            elif kind == b"IDAT":
                data.append(body)
            elif not images and kind in (b"pHYs", b"sRGB", b"gAMA", b"cHRM") and not data:
                ancillary.append(chunk(kind, body))
        if header is None:
            header = frame_header
        elif frame_header != header:
            sys.exit(f"{path}: size or colour type differs from the first frame")
        images.append(data)

    width, height = struct.unpack(">II", header[:8])
    out = [SIGNATURE, chunk(b"IHDR", header), chunk(b"acTL", struct.pack(">II", len(images), 0)), *ancillary]
    sequence = 0
    for index, data in enumerate(images):
        # Whole frames, replacing the previous one: no disposal, no blending.
        out.append(chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, width, height, 0, 0, num, den, 0, 0)))
        sequence += 1
        for body in data:
            if index == 0:
                out.append(chunk(b"IDAT", body))
            else:
                out.append(chunk(b"fdAT", struct.pack(">I", sequence) + body))
                sequence += 1
    out.append(chunk(b"IEND", b""))
    with open(args.output, "wb") as f:
        f.write(b"".join(out))


if __name__ == "__main__":
    main()
