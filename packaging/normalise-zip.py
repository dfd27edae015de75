#!/usr/bin/env python3
"""Writes a .zip of the files under a folder whose bytes depend on their contents alone: members
sorted by name, each dated SOURCE_DATE_EPOCH, with the mode 0755 for a program and 0644 for any
other file, and no extra fields (times of access and of change, owners), which libarchive's zip
writer would add.
    normalise-zip.py ZIP_FILE FOLDER"""
import os
import sys
import time
import zipfile

zip_file, folder = sys.argv[1:3]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
members = sorted(os.path.relpath(os.path.join(top, name), folder)
                 for top, _, names in os.walk(folder) for name in names)
with zipfile.ZipFile(zip_file, "w") as archive:
    for member in members:
        path = os.path.join(folder, member)
        info = zipfile.ZipInfo(member.replace(os.sep, "/"), date_time=stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3  # Unix, so that the mode below is read
        info.external_attr = (0o100755 if os.access(path, os.X_OK) else 0o100644) << 16
        with open(path, "rb") as content:
            archive.writestr(info, content.read(), compresslevel=9)
