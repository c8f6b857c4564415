"""Firmware images for the Python drivers of the benchmarks and of the driver tests: plain
S-record images of a given size, stamped as nr::testing::StampLine (tests/support/lines.h)
stamps them."""

import random

VERSION_MARKER = "008001085673"  # firmware::kVersionMarker


def s_record(kind, address, data, address_bytes):
    """One S-record line: kind, count, address, data, checksum, in upper-case hex."""
    body = address.to_bytes(address_bytes, "big") + data
    count = len(body) + 1
    checksum = 0xFF - ((count + sum(body)) & 0xFF)
    return f"S{kind}{count:02X}{body.hex().upper()}{checksum:02X}"


def stamp_line(fields):
    """The line that carries an image's version stamp: the version marker, then the stamp's six
    two-digit fields ("003230302020" is 2.00)."""
    return f"S3150001{VERSION_MARKER}{fields}FFFFAB"


def plain_image(size, name=b"bench", seed=6174):
    """The lines of an S-record image of at most size bytes with CR LF ends, stamped 2.00."""
    rng = random.Random(seed)
    lines = [s_record("0", 0, name, 2), stamp_line("003230302020")]
    end = s_record("8", 0, b"", 3)
    used = sum(len(line) + 2 for line in lines) + len(end) + 2
    address = 0
    while True:
        line = s_record("2", address, bytes(rng.randrange(256) for _ in range(16)), 3)
        if used + len(line) + 2 > size:
            break
        lines.append(line)
        used += len(line) + 2
        address += 16
    return lines + [end]


def write_plain_image(path, size):
    """Writes plain_image(size) to path with CR LF line ends."""
    path.write_bytes("".join(line + "\r\n" for line in plain_image(size)).encode("ascii"))
