#!/usr/bin/env python3
"""Runs a Windows test program under Wine with a pseudo-terminal of 97 columns as its standard
streams: Wine then gives it a console of that width, which the console calls (modes, the screen
buffer, control events) act on. Copies what the console shows, without its escape sequences, to
standard output and exits with the program's status.

With --input-elsewhere first, standard input is /dev/null instead: the console is there, but
nobody types on the program's input.

Usage: win32_console_run.py [--input-elsewhere] RUNNER TEST.exe [ARGUMENT...]
"""

import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import termios

COLUMNS = 97
# Wine's console draws on the pseudo-terminal with escape sequences, which the log does without
# (a step forward is the blank it skips).
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-BD-Za-z]")
FORWARD = re.compile(rb"\x1b\[([0-9]*)C")


def main():
    command = sys.argv[1:]
    input_elsewhere = command[0] == "--input-elsewhere"
    if input_elsewhere:
        command = command[1:]
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, COLUMNS, 0, 0))
    env = dict(os.environ, NRFW_TEST_CONSOLE_COLUMNS=str(COLUMNS))
    env.pop("COLUMNS", None)
    stdin = subprocess.DEVNULL if input_elsewhere else slave
    program = subprocess.Popen(command, stdin=stdin, stdout=slave, stderr=slave, env=env,
                               start_new_session=True)
    os.close(slave)
    while True:
        try:
            shown = os.read(master, 65536)
        except OSError:  # EIO: every holder of the slave has closed it
            break
        if not shown:
            break
        shown = FORWARD.sub(lambda step: b" " * int(step.group(1) or 1), ESCAPES.sub(b"", shown))
        sys.stdout.buffer.write(shown)
        sys.stdout.buffer.flush()
    sys.exit(program.wait())


if __name__ == "__main__":
    main()
