#!/usr/bin/env python3
"""Builds sandbox disk images and packages (formats in sandbox/README.md).

    make_installers.py samples OUTDIR [--update-feed FEED]
        writes the sample images of every product, each at two versions, into OUTDIR;
        with --update-feed, also rewrites the "length" of every enclosure in FEED whose URL ends
        in the file name of a sample image to that image's size.

    make_installers.py image OUTPUT [--package MEMBER IDENTIFIER VERSION SIGNER]... [--file MEMBER TEXT]...
        writes one image; an empty SIGNER makes an unsigned package. MEMBER is the path inside the
        image and may hold any character but NUL.

The archives are reproducible: fixed times, owners and modes, so a sample's size and bytes never
change between builds.
"""
import argparse
import io
import os
import re
import sys
import tarfile

SIGNER = "TESK Sandbox Installer Signing"
MTIME = 1711929600  # 2024-04-01

# word, package identifier (as the hub's receipt search finds it), payload kind, older and current
# version. Every product of the catalogue is here, so every Download and Try Demo in the sandbox
# installs something; the current version is the one the sandbox feed publishes, the older one is
# what "scripts/run --scenario outdated" installs. "Sandolo" is the hub itself: the older image
# is the running version, the newer one the hub that "--scenario new-hub" announces.
SAMPLES = [
    ("Aurelle", "jp.co.tesk.aurelle", "plugin", "1.0.0", "1.0.1"),
    ("Brisa", "jp.co.tesk.brisa", "plugin", "2.0.1", "2.0.4"),
    ("Corvina", "jp.co.tesk.pkg.Corvina", "plugin", "1.1.0", "1.2.0"),
    ("Dunelight", "jp.co.tesk.pkg.Dunelight", "plugin", "1.4.0", "1.4.2"),
    ("Embra", "jp.co.tesk.pkg.Embra", "plugin", "1.0.3", "1.1.0"),
    ("Fjordan", "jp.co.tesk.fjordanstrings", "plugin", "2.3.0", "2.3.1"),
    ("Galevox", "com.tesk.pkg.Galevox", "plugin", "1.0.6", "1.0.8"),
    ("Halden", "com.tesk.pkg.Halden", "plugin", "1.0.2", "1.0.3"),
    ("Istra", "jp.co.tesk.pkg.Istra", "plugin", "1.4.2", "1.5.0"),
    ("Jovell", "jp.co.tesk.pkg.Jovell", "plugin", "1.2.5", "1.2.6"),
    ("Kestrin", "jp.co.tesk.kestrindrums", "plugin", "2.0.4", "2.1.0"),
    ("Lumora", "jp.co.tesk.pkg.Lumora", "plugin", "1.3.1", "1.3.2"),
    ("Mirelle", "jp.co.tesk.pkg.Mirelle", "plugin", "1.0.4", "1.0.5"),
    ("Moxter3", "com.tesk.pkg.Moxter3", "application", "3.1.5", "3.2.1"),
    ("Moxter3Plugins", "com.tesk.pkg.Moxter3Plugins", "plugin", "3.1.0", "3.2.0"),
    ("Norvane", "com.tesk.pkg.Norvane", "plugin", "1.1.0", "1.1.2"),
    ("Ostrel", "jp.co.tesk.pkg.Ostrel", "plugin", "1.6.0", "1.6.1"),
    ("Pavline", "jp.co.tesk.pkg.Pavline", "plugin", "1.1.3", "1.1.4"),
    ("Quillon", "jp.co.tesk.pkg.Quillon", "plugin", "1.0.8", "1.0.9"),
    ("Rendalo", "jp.co.tesk.pkg.Rendalo", "plugin", "2.1.3", "2.2.0"),
    ("Sylvar", "jp.co.tesk.pkg.Sylvar", "plugin", "1.2.9", "1.3.0"),
    ("Tessaly", "jp.co.tesk.pkg.Tessaly", "plugin", "1.4.6", "1.4.7"),
    ("TrioLink", "com.tesk.pkg.TrioLink", "plugin", "1.0.0", "1.0.1"),
    ("Umbrello", "jp.co.tesk.pkg.Umbrello", "plugin", "1.0.1", "1.0.2"),
    ("Velwyn", "jp.co.tesk.pkg.Velwyn", "plugin", "1.2.2", "1.2.3"),
    ("Wrenna", "jp.co.tesk.pkg.Wrenna", "plugin", "1.7.2", "1.8.0"),
    ("Xyloe", "jp.co.tesk.pkg.Xyloe", "plugin", "1.0.9", "1.1.1"),
    ("Yarrowby", "jp.co.tesk.pkg.Yarrowby", "plugin", "1.0.5", "1.0.6"),
    ("Zephine", "jp.co.tesk.pkg.Zephine", "plugin", "1.9.1", "2.0.0"),
    ("Sandolo", "com.tesk.pkg.Sandolo", "application", "1.3.7", "1.4.0"),
]

DISPLAY_NAMES = {"Moxter3": "TESK Moxter 3", "Moxter3Plugins": "TESK Moxter 3 Plugins",
                 "TrioLink": "TESK Trio Link"}


def display_name(word):
    return DISPLAY_NAMES.get(word, "TESK " + word)


def add_bytes(archive, name, data, mode=0o644):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mtime = MTIME
    info.mode = mode
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    archive.addfile(info, io.BytesIO(data))


def add_folder(archive, name):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE
    info.mtime = MTIME
    info.mode = 0o755
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    archive.addfile(info)


def info_plist(identifier, version):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n'
            '<key>CFBundleIdentifier</key><string>%s</string>\n'
            '<key>CFBundleShortVersionString</key><string>%s</string>\n'
            '</dict></plist>\n' % (identifier, version)).encode("utf-8")


def payload_files(word, kind, identifier, version):
    """Paths (relative to the volume) and contents of a sample package's payload."""
    plist = info_plist(identifier, version)
    if kind == "application":
        app = "Applications/%s.app/Contents/" % display_name(word)
        return [(app + "Info.plist", plist),
                (app + "MacOS/" + word, ("#!/bin/sh\necho %s %s\n" % (word, version)).encode("utf-8"))]
    return [("Library/Audio/Plug-Ins/Components/%s.component/Contents/Info.plist" % word, plist),
            ("Library/Audio/Plug-Ins/VST3/%s.vst3/Contents/Info.plist" % word, plist),
            ("Library/Application Support/TESK/%s/version.txt" % word, (version + "\n").encode("utf-8"))]


def package_bytes(identifier, version, signer, files):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as archive:
        text = "identifier: %s\nversion: %s\n" % (identifier, version)
        if signer:
            text += "signer: %s\n" % signer
        add_bytes(archive, "package-info", text.encode("utf-8"))
        folders = []
        for path, _ in files:
            parts = path.split("/")
            for depth in range(1, len(parts)):
                folder = "/".join(parts[:depth])
                if folder not in folders:
                    folders.append(folder)
        add_folder(archive, "payload")
        for folder in folders:
            add_folder(archive, "payload/" + folder)
        for path, data in files:
            add_bytes(archive, "payload/" + path, data, 0o755 if "/MacOS/" in path else 0o644)
    return out.getvalue()


def write_image(output, members):
    """members: list of (path inside the image, bytes)."""
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with tarfile.open(output, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for name, data in members:
            add_bytes(archive, name, data)


def build_samples(outdir):
    os.makedirs(outdir, exist_ok=True)
    built = {}
    for word, identifier, kind, *versions in SAMPLES:
        for version in versions:
            name = "%s-%s.dmg" % (word, version)
            package = package_bytes(identifier, version, SIGNER, payload_files(word, kind, identifier, version))
            readme = ("%s %s\n\nOpen %s.pkg to install.\n" % (display_name(word), version, display_name(word)))
            path = os.path.join(outdir, name)
            write_image(path, [(display_name(word) + ".pkg", package), ("Read Me.txt", readme.encode("utf-8"))])
            built[name] = os.path.getsize(path)
    return built


def update_feed(feed, sizes):
    with open(feed, encoding="utf-8") as f:
        text = f.read()

    def replace(match):
        url, rest = match.group(1), match.group(2)
        name = url.rsplit("/", 1)[-1]
        if name in sizes:
            rest = re.sub(r'length="\d*"', 'length="%d"' % sizes[name], rest)
        return '<enclosure url="' + url + '"' + rest

    updated = re.sub(r'<enclosure url="([^"]*)"([^>]*)', replace, text)
    if updated != text:
        with open(feed, "w", encoding="utf-8") as f:
            f.write(updated)


def main(argv):
    parser = argparse.ArgumentParser(description="Builds sandbox disk images and packages.")
    commands = parser.add_subparsers(dest="command", required=True)
    samples = commands.add_parser("samples")
    samples.add_argument("outdir")
    samples.add_argument("--update-feed")
    image = commands.add_parser("image")
    image.add_argument("output")
    image.add_argument("--package", nargs=4, action="append", default=[],
                       metavar=("MEMBER", "IDENTIFIER", "VERSION", "SIGNER"))
    image.add_argument("--file", nargs=2, action="append", default=[], metavar=("MEMBER", "TEXT"))
    args = parser.parse_args(argv)

    if args.command == "samples":
        sizes = build_samples(args.outdir)
        if args.update_feed:
            update_feed(args.update_feed, sizes)
        return 0

    members = []
    for member, identifier, version, signer in args.package:
        word = identifier.rsplit(".", 1)[-1]
        members.append((member, package_bytes(identifier, version, signer,
                                              payload_files(word, "plugin", identifier, version))))
    for member, text in args.file:
        members.append((member, text.encode("utf-8")))
    write_image(args.output, members)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
