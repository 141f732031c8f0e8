#!/usr/bin/env python3
"""Appends SLACK zero bytes to a payload blob: pad_blob.py IN OUT SLACK.

The damage tests link one launcher around the padded blob and then write
each damaged blob into its payload section, setting the section's length
field to the damaged blob's length.
The slack is room for blobs that grow (inserted bytes)."""
import sys

with open(sys.argv[1], "rb") as f:
    blob = f.read()
with open(sys.argv[2], "wb") as f:
    f.write(blob + b"\0" * int(sys.argv[3]))
