#!/usr/bin/env python3
"""Pads a payload blob with SLACK zero bytes: pad_blob.py IN OUT SLACK.

The zeros go between the filler and the trailer, and the trailer is set to
the new count of bytes before it, so the padded blob still passes the
packer's payload check (magic, frame start, trailer).

The damage tests link one launcher around the padded blob and then write
each damaged blob into its payload section, setting the section's length
field to the damaged blob's length.
The slack is room for blobs that grow (inserted bytes)."""
import struct
import sys

with open(sys.argv[1], "rb") as f:
    blob = f.read()
with open(sys.argv[2], "wb") as f:
    body = blob[:-8] + b"\0" * int(sys.argv[3])
    f.write(body + struct.pack("<Q", len(body)))
