#!/usr/bin/env python3
"""Compares an image our HEX reader made with python3-intelhex's reading of the same file.

usage: intelhex_image.py HEXFILE IMAGE PAD LAST
IMAGE holds the reader's bytes from address 0; PAD is the value of bytes no record covers (0xFF
for the update image, 0 for the bootloader image); LAST is the reader's last address.
"""
import sys

from intelhex import IntelHex


def main():
    hex_path, image_path, pad, last = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), int(sys.argv[4], 0)
    ih = IntelHex(hex_path)
    ih.padding = pad
    with open(image_path, "rb") as f:
        ours = f.read()
    theirs = ih.tobinarray(start=0, size=len(ours)).tobytes()
    diffs = [a for a in range(len(ours)) if ours[a] != theirs[a]]
    if diffs:
        for a in diffs[:10]:
            print(f"0x{a:04X}: reader 0x{ours[a]:02X}, intelhex 0x{theirs[a]:02X}")
        print(f"{len(diffs)} bytes differ")
        return 1
    if ih.maxaddr() != last:
        print(f"last address: reader 0x{last:04X}, intelhex 0x{ih.maxaddr():04X}")
        return 1
    print(f"{len(ours)} bytes agree with intelhex")
    return 0


if __name__ == "__main__":
    sys.exit(main())
