#!/usr/bin/env python3
"""Runs the Windows port list's test under Wine with ports registered the way Wine lists them.

Wine puts a port in the SERIALCOMM registry key only when its serial driver starts, and only for
the ports of its configuration (HKLM\\Software\\Wine\\Ports, and the /dev/ttyS* it finds): a
dosdevices/comN link made by hand opens, but is not listed. So this script makes a prefix of its
own beside the one WINEPREFIX names (a copy of its registry, sharing its drive C:), registers
COM100, COM21 and COM9 there, each linked to a pseudo-terminal, runs the test program in it
(through the runner given first) and stops that prefix's server afterwards.
Exits with the test program's status.

Usage: win32_ports_peer.py RUNNER TEST.exe [ARGUMENT...]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import tty

# Registered in this order; the key names their devices \Device\Serial99, 20 and 8, an order of
# its own too.
PORTS = ("COM100", "COM21", "COM9")


def private_prefix(shared, folder):
    """A prefix in folder with the registry of shared and its drive C:."""
    prefix = os.path.join(folder, "prefix")
    os.makedirs(os.path.join(prefix, "dosdevices"))
    for name in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
        shutil.copy2(os.path.join(shared, name), prefix)
    os.symlink(os.path.join(shared, "drive_c"), os.path.join(prefix, "drive_c"))
    os.symlink("../drive_c", os.path.join(prefix, "dosdevices", "c:"))
    os.symlink("/", os.path.join(prefix, "dosdevices", "z:"))
    return prefix


def register_ports(prefix, devices):
    """Adds the ports to the Wine configuration in the prefix's machine registry, which the
    server reads when it starts."""
    lines = [f"\n[Software\\\\Wine\\\\Ports] {int(time.time())}\n"]
    lines += [f'"{name}"="{device}"\n' for name, device in devices]
    with open(os.path.join(prefix, "system.reg"), "a", encoding="utf-8") as registry:
        registry.writelines(lines)


def main():
    runner, program = sys.argv[1], sys.argv[2:]
    shared = os.environ.get("WINEPREFIX")
    if not shared or not os.path.isfile(os.path.join(shared, "system.reg")):
        sys.exit("win32_ports_peer.py: WINEPREFIX names no Wine prefix")
    ptys = [os.openpty() for _ in PORTS]
    for _, slave in ptys:
        tty.setraw(slave)
    with tempfile.TemporaryDirectory() as folder:
        prefix = private_prefix(shared, folder)
        register_ports(prefix, [(name, os.ttyname(slave)) for name, (_, slave) in
                                zip(PORTS, ptys)])
        env = dict(os.environ, WINEPREFIX=prefix)
        try:
            status = subprocess.run([runner, *program], env=env, check=False).returncode
        finally:
            subprocess.run(["wineserver", "-k"], env=env, check=False)
            subprocess.run(["wineserver", "-w"], env=env, check=False)
    sys.exit(status)


if __name__ == "__main__":
    main()
