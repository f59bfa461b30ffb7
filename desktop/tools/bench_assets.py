#!/usr/bin/env python3
"""Lays out the web folder of the assets benchmark: the shell's own pages and
a 4 MiB asset of varied, partly repetitive bytes (like a script bundle)."""
import os
import random
import shutil
import sys

web, out = sys.argv[1], sys.argv[2]
shutil.rmtree(out, ignore_errors=True)
shutil.copytree(web, out)
rng = random.Random(46)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12)))).encode()
         for _ in range(4000)]
data = bytearray()
while len(data) < 4 * 1024 * 1024:
    data += rng.choice(words) + rng.choice([b" ", b"(", b");\n", b".", b"="]) + bytes([rng.randrange(256)])
with open(os.path.join(out, "big.bin"), "wb") as f:
    f.write(bytes(data[: 4 * 1024 * 1024]))
