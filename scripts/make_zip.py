"""Writes the portable zip, the same bytes from the same inputs: entries in
name order under one top folder, each stamped with SOURCE_DATE_EPOCH (or
1980-01-01 without it), no extra fields.

    make_zip.py OUT TOP SOURCE=NAME [SOURCE=NAME ...]

A SOURCE that is a folder goes in with everything below it; with an empty
NAME, what is in it goes straight under TOP."""

import os
import sys
import time
import zipfile


def entries(source, name):
    if not os.path.isdir(source):
        yield source, name
        return
    for folder, _, files in os.walk(source):
        for file in files:
            path = os.path.join(folder, file)
            relative = os.path.relpath(path, source).replace(os.sep, "/")
            yield path, f"{name}/{relative}" if name else relative


def main(out, top, *pairs):
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    files = [entry for pair in pairs for entry in entries(*pair.split("=", 1))]

    partial = out + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for path, name in sorted(files, key=lambda entry: entry[1]):
            info = zipfile.ZipInfo(f"{top}/{name}", stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                archive.writestr(info, f.read())
    os.replace(partial, out)


if __name__ == "__main__":
    main(*sys.argv[1:])
