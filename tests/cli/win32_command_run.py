#!/usr/bin/env python3
"""The Windows command under Wine against simulated devices (the host's nr-sim), reached through
$WINEPREFIX/dosdevices/comN (high numbers: Wine rewrites the low links when its prefix starts).

Each scenario starts its devices, runs nr-fwupdate-cli.exe through the runner, and checks its exit
status, how long it took where the line goes away, and what each device saw in its transcript. A
whole update must hand the device the very bytes that the host's own command hands it: the
device's SHA-256 of the image is compared with the one it records for the host's command.

Usage: win32_command_run.py RUNNER CLI.exe HOST_BUILD SCENARIO
SCENARIO: update, search, wrong-password, silent, line-gone, side-by-side
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

PASSWORD = "nr6174"
IMAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "firmware", "data",
                     "sample.s")
# Each scenario's devices are COM<40 + 10 * its place in SCENARIOS> and on, so that scenarios
# run side by side in one prefix never share a link.
FIRST_COM = 40


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Device:
    """An nr-sim on a pseudo-terminal, linked as COMn in the Wine prefix."""

    def __init__(self, host_build, work, com, options):
        self.com = com
        self.home = os.path.join(work, f"config{com}")
        self.transcript = os.path.join(work, f"transcript{com}.jsonl")
        os.makedirs(self.home)
        self.log = open(os.path.join(work, f"sim{com}.log"), "w")
        self.process = subprocess.Popen(
            [os.path.join(host_build, "tools", "sim", "nr-sim"), "--config-home", self.home,
             "--com", str(com), "--password-file", os.path.join(work, "password"),
             "--transcript", self.transcript, "--pace"] + options,
            stdout=self.log, stderr=subprocess.STDOUT)
        link = os.path.join(self.home, "nr-fwupdate", "ports", f"COM{com}")
        deadline = time.monotonic() + 10
        while not os.path.islink(link):
            check(time.monotonic() < deadline and self.process.poll() is None,
                  f"nr-sim made no COM{com} link")
            time.sleep(0.05)
        self.tty = os.path.realpath(link)

    def link_in(self, prefix, com=None):
        """Links COM<com> (the device's own number unless given) of the prefix to the device."""
        link = os.path.join(prefix, "dosdevices", f"com{com or self.com}")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.tty, link)

    def events(self, name):
        if not os.path.exists(self.transcript):
            return []
        with open(self.transcript) as lines:
            return [event for event in map(json.loads, lines) if event["event"] == name]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


class Scenario:
    def __init__(self, runner, cli, host_build, work, first_com):
        self.runner, self.cli, self.host_build, self.work = runner, cli, host_build, work
        self.first_com = first_com
        self.prefix = os.environ["WINEPREFIX"]
        self.devices = []

    def device(self, *options):
        device = Device(self.host_build, self.work, self.first_com + len(self.devices), list(options))
        self.devices.append(device)
        return device

    def run_windows(self, *arguments, timeout=120):
        """Runs the Windows command; its status, standard output and error, and seconds taken."""
        for device in self.devices:
            device.link_in(self.prefix)
        started = time.monotonic()
        done = subprocess.run([self.runner, self.cli, "--no-record", "--password-file",
                               "password", *arguments], cwd=self.work, capture_output=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)
        took = time.monotonic() - started
        print(f"$ nr-fwupdate-cli.exe {' '.join(arguments)}: status {done.returncode} "
              f"in {took:.1f} s")
        print(done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace"))
        return done.returncode, done.stdout.decode(errors="replace"), took

    def reference_sha256(self):
        """The SHA-256 of the image as a device receives it from the host's command."""
        device = Device(self.host_build, self.work, 39, ["--rate", "115200"])
        try:
            env = dict(os.environ, XDG_CONFIG_HOME=device.home)
            done = subprocess.run(
                [os.path.join(self.host_build, "src", "cli", "nr-fwupdate-cli"), "--com", "39",
                 "--speed", "115200", "--image", IMAGE, "--password-file", "password",
                 "--no-record", "-q"], cwd=self.work, env=env, capture_output=True, timeout=60)
            check(done.returncode == 0, f"the host's command failed: {done.stderr!r}")
            images = device.events("image")
            check(len(images) == 1, "the host's command sent no image")
            return images[0]["sha256"]
        finally:
            device.stop()

    def expect_whole_update(self, device, reference):
        images = device.events("image")
        check(len(images) == 1, f"COM{device.com} received {len(images)} images")
        check(images[0]["sha256"] == reference,
              f"COM{device.com} received an image with SHA-256 {images[0]['sha256']}, "
              f"the host's command sends {reference}")
        check(device.events("programming_finished"), f"COM{device.com} did not program")


def update(s):
    reference = s.reference_sha256()
    for rate in (9600, 38400, 57600, 115200):
        device = s.device("--rate", str(rate))
        status, _, _ = s.run_windows("--com", str(device.com), "--speed", str(rate), "--image",
                                     IMAGE, "-q")
        check(status == 0, f"the update at {rate} ended with status {status}")
        s.expect_whole_update(device, reference)
        device.stop()


def search(s):
    reference = s.reference_sha256()
    device = s.device("--rate", "38400")
    status, _, _ = s.run_windows("--com", str(device.com), "--image", IMAGE, "--json")
    check(status == 0, f"the update with the search ended with status {status}")
    s.expect_whole_update(device, reference)


def wrong_password(s):
    device = s.device()
    with open(os.path.join(s.work, "wrong"), "w") as wrong:
        wrong.write("not-it\n")
    status, _, _ = s.run_windows("--com", str(device.com), "--speed", "9600", "--image", IMAGE,
                                 "--password-file", "wrong")
    check(status == 4, f"a wrong password ended with status {status}, not 4")
    check(not device.events("image"), "the device received an image after a wrong password")


def silent(s):
    device = s.device("--fault", "silent")
    status, _, took = s.run_windows("--com", str(device.com), "--speed", "9600", "--image", IMAGE)
    check(status == 5, f"a silent device ended with status {status}, not 5")
    check(not device.events("image"), "a silent device received an image")


def line_gone(s):
    # Where the line goes, and how many images the device has seen by then. The waits that could
    # end the command otherwise are a minute long: an end well before that is the line's.
    for fault, images in (("version", 0), ("update", 0), ("end", 1)):
        device = s.device("--rate", "115200", "--fault", f"hang-up={fault}")
        status, _, took = s.run_windows("--com", str(device.com), "--speed", "115200",
                                        "--image", IMAGE, "--loader-timeout", "60",
                                        "--program-timeout", "60")
        check(status == 6, f"hang-up={fault} ended with status {status}, not 6")
        check(took < 20, f"hang-up={fault}: the command took {took:.1f} s to end")
        check(len(device.events("image")) == images,
              f"hang-up={fault}: the device received {len(device.events('image'))} images")
        device.stop()


def side_by_side(s):
    reference = s.reference_sha256()
    devices = [s.device("--rate", "57600") for _ in range(3)]
    ports = ",".join(str(device.com) for device in devices)
    status, output, _ = s.run_windows("--com", ports, "--speed", "57600", "--image", IMAGE,
                                      "--json")
    check(status == 0, f"side by side ended with status {status}")
    for device in devices:
        s.expect_whole_update(device, reference)
    finished = [json.loads(line) for line in output.splitlines() if '"finished"' in line]
    check(len(finished) == 3, f"{len(finished)} final events, not one per device")


SCENARIOS = {"update": update, "search": search, "wrong-password": wrong_password,
             "silent": silent, "line-gone": line_gone, "side-by-side": side_by_side}


def main():
    runner, cli, host_build = map(os.path.abspath, sys.argv[1:4])
    name = sys.argv[4]
    check(os.access(os.path.join(host_build, "tools", "sim", "nr-sim"), os.X_OK),
          f"no nr-sim in the host's build {host_build}")
    work = tempfile.mkdtemp(prefix="nr-win-command-")
    scenario = Scenario(runner, cli, host_build, work,
                        FIRST_COM + 10 * list(SCENARIOS).index(name))
    try:
        with open(os.path.join(work, "password"), "w") as password:
            password.write(PASSWORD + "\n")
        os.chmod(os.path.join(work, "password"), 0o600)
        SCENARIOS[name](scenario)
    finally:
        for device in scenario.devices:
            if device.process.poll() is None:
                device.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{name}: passed")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
