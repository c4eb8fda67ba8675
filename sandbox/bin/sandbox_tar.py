"""Completeness check shared by the sandbox's stand-in tools.

Real disk images and installer packages carry checksums, so the system's tools refuse a file
that was cut short. The sandbox formats are plain tar archives, which Python's tarfile reads
happily up to wherever they end; is_whole() gives the stand-ins the same refusal.
"""
import os
import tarfile

BLOCK = 512


def _rounded(size):
    return (size + BLOCK - 1) // BLOCK * BLOCK


def is_whole(path):
    """True when the tar archive at path is complete: every member's data lies inside the file,
    and the end-of-archive marker (two zero blocks) follows the last member."""
    try:
        file_size = os.path.getsize(path)
        end = 0
        with tarfile.open(path, "r:") as archive:
            for member in archive.getmembers():
                end = max(end, member.offset_data + _rounded(member.size))
        if end + 2 * BLOCK > file_size:
            return False
        with open(path, "rb") as f:
            f.seek(end)
            return f.read(2 * BLOCK) == bytes(2 * BLOCK)
    except (OSError, tarfile.TarError, EOFError):
        return False
