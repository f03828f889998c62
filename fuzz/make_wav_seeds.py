#!/usr/bin/env python3
"""Writes WAV seeds for the sound-file fuzz target: canonical, with chunks before the data, cut short.

The first byte of a seed chooses the loader; 0 is the WAV reader.
"""
import os
import struct
import sys


def wav(channels=1, rate=44100, bits=16, tag=1, data=b"\x01\x02" * 64, chunks=(), data_size=None, fmt_size=16):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits) + b"\0" * (fmt_size - 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", fmt_size) + fmt
    for name, payload in chunks:
        body += name + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")
    body += b"data" + struct.pack("<I", len(data) if data_size is None else data_size) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        "mono.wav": wav(),
        "stereo.wav": wav(channels=2, data=b"\x10\x00\xf0\xff" * 100),
        "chunks.wav": wav(chunks=[(b"LIST", b"INFOabc"), (b"fact", b"\x04\0\0\0")]),
        "long-claim.wav": wav(data_size=0x7FFFFFFF),
        "negative-claim.wav": wav(data_size=0xFFFFFFF0),
        "eight-bit.wav": wav(bits=8),
        "cut.wav": wav()[:40],
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"\0" + data)


if __name__ == "__main__":
    main(sys.argv[1])
