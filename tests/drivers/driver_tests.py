#!/usr/bin/env python3
"""The driver tests: nr-fwupdate-cli inside a QEMU guest, through the kernel's real serial drivers.

One guest boots (guest.py) and runs every step: whole updates through the 16550 UART (8250) and
an emulated FTDI adapter (ftdi_sio) at each rate and with the speed search, each compared byte
for byte with what nr-sim on the host took; a device that holds the line; the line's settings
given back; a line that another process holds; an adapter pulled during the check, the upload
and the programming, and plugged back; three lines side by side. A failure names its step, its
driver and what the device saw. The run ends with "N passed, M failed" and fails when a step
failed or the guest could not be made or booted.
"""

import argparse
import hashlib
import json
import shutil
import signal
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import guest as vm  # noqa: E402
from images import plain_image  # noqa: E402

PASSWORD = "nr6174"
BOOT_TIMEOUT = 90
# The whole run's limit, within the stage's 6 minutes: a step that would outlast it fails.
RUN_LIMIT = 330
# A pulled adapter ends the command within this many seconds.
PULL_LIMIT = 2.0
UART = "8250 (ttyS1)"
USB = "ftdi_sio (ttyUSB, adapter usb1)"
# Image sizes: small enough that the slowest rate stays short in the TCG guest.
IMAGE_SIZES = {"4k": 4096, "8k": 8192, "32k": 32768}


class StepFailure(Exception):
    pass


def loader_sha256(lines):
    """What the device's loader hashes: every line with its CR, then the end mark's CR."""
    return hashlib.sha256(("".join(line + "\r" for line in lines) + "\r").encode()).hexdigest()


class Suite:
    def __init__(self, args, work):
        self.args = args
        self.work = Path(work)
        self.images = {name: plain_image(size, b"drivers") for name, size in IMAGE_SIZES.items()}
        self.sims = {}  # line name (uart, usb1, usb2) -> its nr-sim now
        self.guest = None
        self.passed = 0
        self.failed = []
        self.sim_count = 0
        self.runs = 0  # commands run so far, each with a record of its own
        self.deadline = time.monotonic() + RUN_LIMIT

    # --- set-up ----------------------------------------------------------------------------

    def builder_refuses(self):
        """The image builder refuses a command that is not built, and one that needs a library
        that cannot be found, naming it."""
        folder = self.work / "refusals"
        folder.mkdir()
        (folder / "gone.c").write_text("int gone(void) { return 0; }\n")
        (folder / "main.c").write_text("int gone(void);\nint main(void) { return gone(); }\n")
        for command in (["cc", "-shared", "-fPIC", "-o", "libnrgone.so", "gone.c"],
                        ["cc", "-o", "needs-gone", "main.c", "-L.", "-lnrgone"]):
            vm.run_checked(command, cwd=folder, what="building a program for the refusal")
        (folder / "libnrgone.so").unlink()
        for command, says in ((folder / "not-built", "is not built"),
                              (folder / "needs-gone", "needs libnrgone.so, which cannot be found")):
            try:
                vm.build_initramfs(folder / "initramfs", command, folder, {})
            except vm.GuestError as refusal:
                if says not in str(refusal):
                    raise StepFailure(f"{command} refused with: {refusal}")
                continue
            raise StepFailure(f"an initramfs was built for {command}")

    def boot(self):
        kernel, modules = vm.unpacked_kernel(self.args.cache)
        files = {f"/images/{name}.s": "".join(line + "\r\n" for line in lines).encode()
                 for name, lines in self.images.items()}
        initramfs = self.work / "initramfs.cpio"
        vm.build_initramfs(initramfs, self.args.cli, modules, files)
        for line in ("uart", "usb1", "usb2"):
            self.sims[line] = self.new_sim(line, 115200)
        self.guest = vm.Guest(kernel, initramfs, self.work, self.sims["uart"].slave,
                              {"usb1": self.sims["usb1"].slave, "usb2": self.sims["usb2"].slave},
                              BOOT_TIMEOUT)
        print(f"guest booted in {self.guest.boot_seconds:.1f} s", flush=True)
        for adapter in ("usb1", "usb2"):
            self.wait_adapter(adapter)

    def left(self, timeout):
        """timeout, cut to what is left of the run's limit."""
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise vm.GuestError(f"the run's {RUN_LIMIT} s are up")
        return min(timeout, left)

    def run_in_guest(self, script, timeout):
        return self.guest.run(script, self.left(timeout))

    def wait_in_guest(self, number, timeout):
        return self.guest.wait_step(number, self.left(timeout))

    def new_sim(self, line, rate, faults=()):
        self.sim_count += 1
        return vm.Sim(self.args.sim, self.work, f"{line}-{self.sim_count}", rate, faults,
                      PASSWORD)

    def wait_adapter(self, adapter, seconds=30):
        """Waits in the guest until the adapter's ttyUSB node is there."""
        tty = self.guest.usb_tty(adapter)
        status, output = self.run_in_guest(
            f"for i in $(seq {seconds * 10}); do [ -c {tty} ] && exit 0; sleep 0.1; done; "
            f"echo {tty} never came; exit 1", seconds + 10)
        if status != 0:
            raise StepFailure(f"adapter {adapter} has no ttyUSB node: {output.strip()}")

    def attach(self, line, rate, faults=()):
        """Puts a new nr-sim at rate with faults behind a line: the UART's line is changed in
        place, an adapter is pulled and plugged back with it."""
        sim = self.new_sim(line, rate, faults)
        old = self.sims[line]
        if line == "uart":
            self.guest.change_uart(sim.slave)
        else:
            if not self.guest.unplug(line):
                raise StepFailure(f"QEMU did not take adapter {line} away")
            self.guest.plug(line, sim.slave)
        old.stop()
        self.sims[line] = sim
        if line != "uart":
            self.wait_adapter(line)
        return sim

    def port(self, line):
        return "/dev/ttyS1" if line == "uart" else self.guest.usb_tty(line)

    # --- one update in the guest -------------------------------------------------------------

    def command_script(self, ports, image, speed=None, extra=(), before="", after=""):
        """A guest script that runs the command on ports with its own record, then prints its
        exit status and the record's lines."""
        self.runs += 1
        state = f"/tmp/state-{self.runs}"
        arguments = []
        for port in ports:
            arguments += ["--port", port]
        arguments += ["--image", f"/images/{image}.s", "--json"]
        if speed:
            arguments += ["--speed", str(speed)]
        arguments += list(extra)
        return (f"export NRFW_PASSWORD={PASSWORD} XDG_STATE_HOME={state} "
                f"XDG_CONFIG_HOME=/tmp/config\n{before}\n"
                f"nr-fwupdate-cli {' '.join(arguments)}\nstatus=$?\n{after}\n"
                f"echo \"@@STATUS $status\"\n"
                f"sed 's/^/@@RECORD /' {state}/nr-fwupdate/updates.jsonl 2>/dev/null\n")

    @staticmethod
    def parse(output):
        """(exit status, JSON events of the command, record lines) from a step's output."""
        status, events, records = None, [], []
        for line in output.splitlines():
            if line.startswith("@@STATUS "):
                status = int(line.split()[1])
            elif line.startswith("@@RECORD "):
                records.append(json.loads(line[len("@@RECORD "):]))
            elif line.startswith("{"):
                try:
                    events.append(json.loads(line))
                except ValueError:
                    pass
        return status, events, records

    def expect_image(self, sim, image):
        """The device took the whole image byte for byte and programmed it."""
        taken = sim.events("image")
        lines = self.images[image]
        if not taken:
            raise StepFailure(f"the device took no image; it saw: {sim.saw()}")
        if taken[-1]["sha256"] != loader_sha256(lines) or taken[-1]["lines"] != len(lines):
            raise StepFailure(f"the image arrived changed: {taken[-1]['lines']} lines, "
                              f"{taken[-1]['bytes']} bytes, SHA-256 {taken[-1]['sha256']}; "
                              f"sent {len(lines)} lines, SHA-256 {loader_sha256(lines)}")
        if not sim.events("programming_finished"):
            raise StepFailure(f"the device never programmed; it saw: {sim.saw()}")

    def update(self, line, image, speed=None, before="", after="", timeout=120):
        status, output = self.run_in_guest(
            self.command_script([self.port(line)], image, speed, before=before, after=after),
            timeout)
        code, events, records = self.parse(output)
        if code != 0:
            raise StepFailure(f"exit {code}: {output.strip()[-600:]}; the device saw: "
                              f"{self.sims[line].saw()}")
        outcomes = [f"{r['kind']} {r['outcome']}" for r in records]
        if outcomes != ["check connected", "update programmed"]:
            raise StepFailure(f"the record says {outcomes}")
        return events, output

    # --- the steps ---------------------------------------------------------------------------

    def step(self, name, driver, action):
        started = time.monotonic()
        try:
            action()
        except (StepFailure, vm.GuestError) as failure:
            self.failed.append(name)
            print(f"FAIL {name} [{driver}] ({time.monotonic() - started:.1f} s): {failure}",
                  flush=True)
            if isinstance(failure, vm.GuestError) and self.guest and \
                    self.guest.process.poll() is not None:
                raise
            return
        self.passed += 1
        print(f"PASS {name} [{driver}] ({time.monotonic() - started:.1f} s)", flush=True)

    def rate_steps(self, line, driver):
        for rate, image in ((9600, "4k"), (38400, "8k"), (57600, "32k"), (115200, "32k")):
            self.step(f"update at {rate} bit/s, byte for byte, settings given back", driver,
                      lambda rate=rate, image=image: self.at_rate(line, rate, image))
        self.step("update with the speed search (57600, 9600, 38400)", driver,
                  lambda: self.searched(line))
        self.step("a line another process holds is refused, naming the holder", driver,
                  lambda: self.held(line))

    def at_rate(self, line, rate, image):
        sim = self.attach(line, rate)
        port = self.port(line)
        # The line's settings as found, and after the command has closed it.
        _, output = self.update(
            line, image, rate, before=f"stty -g <{port} >/tmp/before",
            after=f"stty -g <{port} >/tmp/after\n"
                  f"cmp -s /tmp/before /tmp/after || echo \"@@SETTINGS $(cat /tmp/before) "
                  f"became $(cat /tmp/after)\"")
        self.expect_image(sim, image)
        changed = [l for l in output.splitlines() if l.startswith("@@SETTINGS ")]
        if changed:
            raise StepFailure(f"the line's settings were not given back: {changed[0][11:]}")
        heard = {e["rate"] for e in sim.events("line_settings")}
        if rate not in heard:
            raise StepFailure(f"the device never heard the line at {rate}: {heard}")

    def searched(self, line):
        sim = self.attach(line, 38400)
        events, _ = self.update(line, "8k")
        self.expect_image(sim, "8k")
        speed = [e for e in events if e.get("event") == "speed"]
        if not speed or str(speed[0].get("baud")) != "38400":
            raise StepFailure(f"the search found {speed}; the device saw: {sim.saw()}")
        # The device heard the first two rates of the search as noise.
        tried = [e["rate"] for e in sim.events("garbled")]
        if tried[:1] != [57600] or 9600 not in tried:
            raise StepFailure(f"the search did not try 57600, then 9600: the device heard noise "
                              f"at {tried}")

    def held(self, line):
        port = self.port(line)
        _, output = self.run_in_guest(
            f"sleep 30 <>{port} & holder=$!\nsleep 0.3\necho \"@@HOLDER $holder\"\n" +
            self.command_script([port], "4k", 115200) + "kill $holder\n", 60)
        code, _, records = self.parse(output)
        pid = next((l.split()[1] for l in output.splitlines() if l.startswith("@@HOLDER ")), "?")
        if code != 3 or f"sleep (PID {pid})" not in output:
            raise StepFailure(f"exit {code}, not 3 naming sleep (PID {pid}): "
                              f"{output.strip()[-400:]}")
        if [r["outcome"] for r in records] != ["open-failed"]:
            raise StepFailure(f"the record says {records}")

    def uart_hold(self):
        sim = self.attach("uart", 115200, ["hold=8192:1500"])
        self.update("uart", "32k", 115200)
        self.expect_image(sim, "32k")
        if not sim.events("hold"):
            raise StepFailure("the device never held the line")

    def pull(self, moment, event, faults, image, extra=(), delay=0.0):
        """Runs an update on usb1 and pulls the adapter once the device's transcript shows
        event (and delay more); the command must end with exit 6 within PULL_LIMIT."""
        sim = self.attach("usb1", 115200, faults)
        number = self.guest.start_step(
            self.command_script([self.port("usb1")], image, 115200, extra))
        if sim.wait_for(event, self.left(60)) is None:
            self.wait_in_guest(number, 120)
            raise StepFailure(f"the device never reached {event}; it saw: {sim.saw()}")
        time.sleep(delay)
        pulled = time.monotonic()
        if not self.guest.unplug("usb1"):
            raise StepFailure("QEMU did not take the adapter away")
        status, output = self.wait_in_guest(number, 120)
        took = time.monotonic() - pulled
        code, events, records = self.parse(output)
        outcomes = [f"{r['kind']} {r['outcome']}" for r in records]
        failed = [o for o in outcomes if o.endswith("line-failed")]
        problems = []
        if code != 6:
            problems.append(f"exit {code}, not 6")
        if took > PULL_LIMIT:
            problems.append(f"it ended {took:.2f} s after the pull")
        if len(failed) != 1 or outcomes[-1] != failed[0]:
            problems.append(f"the record says {outcomes}")
        if any(e.get("event") == "programmed" for e in events) or "programmed" in " ".join(
                outcomes):
            problems.append("it was shown or recorded as done")
        if "went away" not in output:
            problems.append("the message does not say that the line went away")
        # The adapter comes back with a new device behind it.
        self.sims["usb1"].stop()
        replacement = self.new_sim("usb1", 115200)
        self.guest.plug("usb1", replacement.slave)
        self.sims["usb1"] = replacement
        self.wait_adapter("usb1")
        if problems:
            raise StepFailure("; ".join(problems) + f" ({moment}); output: "
                              f"{output.strip()[-500:]}; the device saw: {sim.saw()}")
        print(f"     {moment}: exit 6 {took:.2f} s after the pull", flush=True)

    def plugged_back(self):
        sim = self.sims["usb1"]
        self.update("usb1", "8k", 115200)
        self.expect_image(sim, "8k")

    def side_by_side(self):
        sims = {line: self.attach(line, 115200) for line in ("uart", "usb1")}
        sims["usb2"] = self.sims["usb2"]
        ports = [self.port(line) for line in ("uart", "usb1", "usb2")]
        status, output = self.run_in_guest(self.command_script(ports, "32k", 115200), 180)
        code, events, records = self.parse(output)
        if code != 0:
            raise StepFailure(f"exit {code}: {output.strip()[-600:]}")
        for line, sim in sims.items():
            try:
                self.expect_image(sim, "32k")
            except StepFailure as failure:
                raise StepFailure(f"{line}: {failure}")

    def run(self):
        self.step("the image builder refuses a command it cannot run", "none",
                  self.builder_refuses)
        self.boot()
        self.rate_steps("uart", UART)
        self.step("a device that holds the line takes the whole image", UART, self.uart_hold)
        self.rate_steps("usb1", USB)
        for moment, event, faults, image, extra, delay in (
                ("during the check", "command", ["silent"], "8k", (), 0.2),
                ("during the upload", "image_started", [], "32k", (), 0.5),
                ("while the device programs", "programming_started", ["slow-program=8000"],
                 "8k", ("--program-timeout", "60"), 0.3)):
            self.step(f"adapter pulled {moment}: exit 6 at once, recorded as failed", USB,
                      lambda a=(moment, event, faults, image, extra, delay): self.pull(*a))
        self.step("adapter plugged back: the next update works", USB, self.plugged_back)
        self.step("three lines side by side (--port three times)", "8250 + 2 x ftdi_sio",
                  self.side_by_side)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True, help="the nr-fwupdate-cli to run in the guest")
    parser.add_argument("--sim", required=True, help="nr-sim, run on the host")
    parser.add_argument("--cache", required=True, help="where Debian's kernel is unpacked")
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    args = parser.parse_args()
    # Ended by CTest's time limit, it still stops the guest and the simulators.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = Path(tempfile.mkdtemp(prefix="nr-drivers-"))
    suite = Suite(args, work)
    started = time.monotonic()
    try:
        suite.run()
    except (vm.GuestError, StepFailure) as error:
        print(f"FAIL the guest: {error}", flush=True)
        suite.failed.append("the guest")
    finally:
        if suite.guest:
            suite.guest.stop()
        for sim in suite.sims.values():
            sim.stop()
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"driver tests took {time.monotonic() - started:.0f} s")
    print(f"{suite.passed} passed, {len(suite.failed)} failed")
    return 1 if suite.failed or suite.passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
