#!/usr/bin/env python3
"""Writes the PEM trust bundle as a C++ source: fiscal::embedded_trust_bundle()."""
import sys

source, target = sys.argv[1], sys.argv[2]
data = open(source, "rb").read()
if b"BEGIN CERTIFICATE" not in data:
    sys.exit(f"{source} holds no certificate")
lines = []
for i in range(0, len(data), 64):
    chunk = data[i:i + 64]
    lines.append('    "' + "".join(f"\\x{b:02x}" for b in chunk) + '"')
out = (
    "// Generated from " + source + " by src-backend/fiscal/tools/embed_trust_bundle.py.\n"
    "#include <string_view>\n\n"
    "namespace velmora::fiscal {\n\n"
    "std::string_view embedded_trust_bundle() {\n"
    "  static constexpr char kBundle[] =\n" + "\n".join(lines) + ";\n"
    "  return {kBundle, sizeof kBundle - 1};\n"
    "}\n\n"
    "}  // namespace velmora::fiscal\n"
)
import os
os.makedirs(os.path.dirname(target), exist_ok=True)
with open(target, "w") as f:
    f.write(out)
