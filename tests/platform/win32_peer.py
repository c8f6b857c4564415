#!/usr/bin/env python3
"""The device end of the Win32 serial layer's test under Wine.

Makes a pseudo-terminal pair, links $WINEPREFIX/dosdevices/com20 to its slave (Wine reads the link
at every open of COM20), runs the Windows test program under Wine (through the runner given
first) and answers its commands on the master end until it ends (see win32_port_test.cpp).
Exits with the test program's status, or 1 when the peer itself failed.

Usage: win32_peer.py RUNNER TEST.exe [ARGUMENT...]
"""

import os
import select
import subprocess
import sys
import termios
import threading
import time
import tty

PORT_LINK = "com20"
RATES = {getattr(termios, name): int(name[1:]) for name in dir(termios)
         if name.startswith("B") and name[1:].isdigit()}


def wine_cpu_ms(prefix):
    """The processor time in ms that the processes of the Wine prefix have used so far."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as env:
                if f"WINEPREFIX={prefix}".encode() not in env.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            continue
    return total * 1000 // tick


class Peer:
    def __init__(self, prefix):
        self.prefix = prefix
        self.link = os.path.join(prefix, "dosdevices", PORT_LINK)
        self.master = self.slave = None
        self.pending = b""
        self.failure = None
        self.new_line()

    def new_line(self):
        """Makes a pseudo-terminal pair and links the port to its slave, which the peer keeps
        open so that reads of the master do not fail while the port is closed."""
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.pending = b""
        staged = self.link + ".new"
        if os.path.lexists(staged):
            os.remove(staged)
        os.symlink(os.ttyname(self.slave), staged)
        os.replace(staged, self.link)

    def hang_up(self, ms):
        """Closes the line after ms, the device end first, and offers a new one."""
        time.sleep(ms / 1000)
        os.close(self.master)
        os.close(self.slave)
        self.new_line()

    def fill(self, timeout):
        """Adds what arrives within timeout seconds (None: no limit) to the pending bytes."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return False
        self.pending += chunk
        return bool(chunk)

    def read(self, count, timeout=30):
        """Exactly count bytes, or fewer when the line stays silent for timeout seconds."""
        while len(self.pending) < count and self.fill(timeout):
            pass
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def line(self):
        """The next line without its end, or None when the line has ended."""
        while b"\n" not in self.pending:
            if not self.fill(None):
                return None
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("latin-1")

    def send(self, text):
        os.write(self.master, text.encode("latin-1") if isinstance(text, str) else text)

    def line_settings(self):
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(self.master)
        bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
        if not cflag & termios.PARENB:
            parity = "N"
        elif cflag & termios.CMSPAR:
            parity = "M" if cflag & termios.PARODD else "S"
        else:
            parity = "O" if cflag & termios.PARODD else "E"
        stop = 2 if cflag & termios.CSTOPB else 1
        return f"LINE {RATES.get(ospeed, ospeed)} {bits} {parity} {stop}\n"

    def hold(self, ms, count, parts):
        """Reads count pattern bytes in parts, each after ms without reading."""
        got, good, expected = 0, True, 0x80
        for part in range(parts):
            time.sleep(ms / 1000)
            want = count * (part + 1) // parts
            while got < want:
                if not self.pending and not self.fill(5):
                    break
                data, self.pending = self.pending[:want - got], self.pending[want - got:]
                for index, byte in enumerate(data):
                    if byte < 0x80:  # the end of the bytes: the rest is the next command
                        self.pending = data[index:] + self.pending
                        return self.send(f"GOT {got} {'ok' if good else 'bad'}\n")
                    good = good and byte == expected
                    expected = 0x80 if expected == 0xFF else expected + 1
                    got += 1
        self.send(f"GOT {got} {'ok' if good else 'bad'}\n")

    def serve(self):
        while (line := self.line()) is not None:
            words = line.split(" ")
            command = words[0]
            if command == "LINE?":
                self.send(self.line_settings())
            elif command == "ECHO":
                self.send(self.read(int(words[1])))
            elif command == "LATER":
                time.sleep(int(words[1]) / 1000)
                self.send(" ".join(words[2:]))
            elif command == "HOLD":
                self.hold(int(words[1]), int(words[2]), int(words[3]))
            elif command == "IDLE":
                before = wine_cpu_ms(self.prefix)
                time.sleep(int(words[1]) / 1000)
                self.send(f"CPU {wine_cpu_ms(self.prefix) - before}\n")
            elif command == "HANGUP":
                self.hang_up(int(words[1]))
            elif command:
                self.failure = f"unknown command {line!r}"
                return


def main():
    runner, program = sys.argv[1], sys.argv[2:]
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        sys.exit("win32_peer.py: WINEPREFIX names no Wine prefix")
    peer = Peer(prefix)
    serving = threading.Thread(target=peer.serve, daemon=True)
    serving.start()
    status = subprocess.run([runner, *program], check=False).returncode
    os.remove(peer.link)
    if peer.failure:
        print(f"win32_peer.py: {peer.failure}", file=sys.stderr)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
