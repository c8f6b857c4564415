#!/usr/bin/env python3
"""Measures nr-fwupdate beside references taken in the same run and prints the figures.

bench/run builds everything and calls this. Every program runs as a process of its own:
nr-sim plays the device, nr-fwupdate-drive runs the real window under a private Xvfb and
drives it, and the references are a plain line writer, a bare Qt window and a plain file read.
Each figure is the median of several runs (pairs of runs where a figure is a ratio of the tool
to a reference, taken alternately so that a change in the machine's load hits both); the
spread is printed before the figures, which end the output as "name value" lines.
"""

import argparse
import json
import os
import resource
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

RATE = 115200
BITS_PER_CHARACTER = 10  # start bit, 8 data bits, stop bit
PASSWORD = "nr6174"  # the simulator's demo password
DEVICE_VERSION = "1.00.03"
WATCHDOG_MESSAGE = "機器が繋がっていません"
# The figures that compare the tool with a reference swing most with the machine's load: they
# take more pairs of runs (or repetitions), as many as keep the median of two whole runs within
# 5 % of each other at the cost of a pair (a start-up pair takes well under a second, an
# unthrottled one some four seconds).
STARTUP_PAIRS_AT_LEAST = 31
UNTHROTTLED_PAIRS_AT_LEAST = 21
LOAD_REPETITIONS_AT_LEAST = 15
PACED_IMAGE_BYTES = 100_000
# A device that holds the line: it stops reading for HOLD_MS after every HOLD_EVERY bytes.
HOLD_EVERY = 32768
HOLD_MS = 3000
UNTHROTTLED_IMAGE_BYTES = 499_990
# A bench of devices updated side by side by nr-fwupdate-cli, each paced at this rate.
PARALLEL_DEVICES = 8
PARALLEL_RATE = 57600  # the line store takes files of up to 500,000 bytes
# The time left that nr-fwupdate-cli shows halfway through a paced upload, at each rate, against
# the time until the device really has the last byte; 40,000 bytes take some 42 s at 9600 bit/s.
ETA_RATES = (9600, 115200)
ETA_IMAGE_BYTES = 40_000

# name, goal, whether a figure must stay at or below its goal (else at or above), how it is shown
FIGURES = [
    ("upload_line_rate_ratio", 1.02, True, "{:.4f}"),
    ("upload_cpu_share", 0.03, True, "{:.4f}"),
    ("held_upload_ratio", 1.02, True, "{:.4f}"),
    ("wait_cpu_share", 0.01, True, "{:.5f}"),
    ("unthrottled_ratio", 0.5, False, "{:.3f}"),
    ("load_ratio", 5.0, True, "{:.2f}"),
    ("startup_ratio", 1.3, True, "{:.3f}"),
    ("rss_extra_mb", 15.0, True, "{:.1f}"),
    ("parallel_ratio", 1.10, True, "{:.3f}"),
    ("parallel_cpu_share", 0.05, True, "{:.4f}"),
    ("uart_line_rate_ratio", 1.03, True, "{:.4f}"),
    ("usb_line_rate_ratio", 1.03, True, "{:.4f}"),
    ("eta_error", 0.10, True, "{:.4f}"),
]
# The same paced upload through real drivers: nr-fwupdate-cli in a QEMU guest (the driver tests'
# guest), its lines the guest's 16550 UART (8250) and an emulated FTDI adapter (ftdi_sio).
DRIVER_IMAGE_BYTES = 32768
DRIVER_BOOT_TIMEOUT = 90
ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
from images import write_plain_image  # noqa: E402


def say(text):
    print(f"==> {text}", flush=True)


class Bench:
    def __init__(self, build, work, runs):
        self.build = build
        self.bench_bin = build / "bench"
        self.work = work
        self.runs = runs
        self.password_file = work / "password"
        self.password_file.write_text(PASSWORD + "\n")
        self.password_file.chmod(0o600)
        self.display = None
        self.xvfb = None
        self.run_count = 0
        self.images = {}

    # --- setting up -----------------------------------------------------------------------

    def start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number.isdigit():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        say(f"Xvfb on display {self.display}")

    def stop_display(self):
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()

    def make_image(self, name, size):
        folder = self.work / name
        folder.mkdir()
        plain = self.work / f"{name}.s"
        write_plain_image(plain, size)
        subprocess.run([self.build / "tools/svconv/nr-svconv", "scramble", plain,
                        folder / "rom.sv"], check=True, stdout=subprocess.DEVNULL)
        self.images[name] = folder
        say(f"image {name}: {(folder / 'rom.sv').stat().st_size} bytes")

    def environment(self, config_home):
        env = dict(os.environ)
        env.update(DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                   XDG_CONFIG_HOME=str(config_home), XDG_RUNTIME_DIR=str(self.runtime_dir()))
        return env

    def runtime_dir(self):
        folder = self.work / "runtime"
        folder.mkdir(mode=0o700, exist_ok=True)
        return folder

    # --- one run of the device and a sender -------------------------------------------------

    def new_run(self):
        self.run_count += 1
        folder = self.work / f"run-{self.run_count:03d}"
        (folder / "config").mkdir(parents=True)
        return folder

    def start_device(self, folder, pace, faults=()):
        command = [self.build / "tools/sim/nr-sim", "--config-home", folder / "config",
                   "--com", "1", "--rate", str(RATE), "--firmware-version", DEVICE_VERSION,
                   "--password-file", self.password_file, "--transcript",
                   folder / "transcript.jsonl"]
        if pace:
            command.append("--pace")
        for fault in faults:
            command += ["--fault", fault]
        device = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True)
        first = device.stdout.readline()
        if not first.startswith("listening on "):
            device.kill()
            raise RuntimeError(f"nr-sim did not start: {first!r}")
        return device, Path(first[len("listening on "):].strip())

    @staticmethod
    def stop_device(device):
        device.send_signal(signal.SIGTERM)
        device.wait(timeout=10)

    def drive(self, folder, image, arguments, expect_success=True, timeout=300):
        result = subprocess.run(
            [self.build / "tools/drive/nr-fwupdate-drive", "--password-file",
             self.password_file, *arguments],
            cwd=self.images[image], env=self.environment(folder / "config"),
            capture_output=True, text=True, timeout=timeout)
        (folder / "drive.out").write_text(result.stdout + result.stderr)
        if expect_success and result.returncode != 0:
            raise RuntimeError(f"nr-fwupdate-drive failed in {folder}: {result.stderr.strip()}")
        return parse_values(result.stdout), result

    @staticmethod
    def transcript_events(folder):
        return [json.loads(line) for line in
                (folder / "transcript.jsonl").read_text().splitlines()]

    @classmethod
    def upload_at_device(cls, folder):
        """The device's view of the upload: seconds from the first image byte to the end
        mark, the bytes and their SHA-256."""
        events = {}
        for event in cls.transcript_events(folder):
            events.setdefault(event["event"], event)
        first, end = events["image_started"], events["image"]
        return end["t"] - first["t"], end["bytes"], end["sha256"]

    @classmethod
    def held_seconds(cls, folder):
        """How long the device held the line during the upload."""
        events = cls.transcript_events(folder)
        started = next(event["t"] for event in events if event["event"] == "image_started")
        ended = next(event["t"] for event in events if event["event"] == "image")
        return sum(event["ms"] / 1000 for event in events
                   if event["event"] == "hold" and started <= event["t"] < ended)

    def tool_upload(self, image, pace, faults=()):
        folder = self.new_run()
        device, _ = self.start_device(folder, pace, faults)
        try:
            values, _ = self.drive(folder, image, ["--speed", str(RATE), "--transcript",
                                                   folder / "transcript.jsonl"])
        finally:
            self.stop_device(device)
        if values.get("device_sha256_matches") != "yes":
            raise RuntimeError(f"the device did not receive the image intact in {folder}")
        seconds, size, sha = self.upload_at_device(folder)
        return values, seconds, size, sha, folder

    def plain_upload(self, image):
        folder = self.new_run()
        device, port = self.start_device(folder, pace=False)
        try:
            subprocess.run([self.bench_bin / "nr-bench-plain-writer", port, str(RATE),
                            self.password_file, self.images[image] / "rom.sv"],
                           check=True, timeout=120)
        finally:
            self.stop_device(device)
        return self.upload_at_device(folder)

    def silent_check(self):
        folder = self.new_run()
        device, _ = self.start_device(folder, pace=True, faults=["silent"])
        try:
            values, result = self.drive(folder, "paced", [], expect_success=False)
        finally:
            self.stop_device(device)
        if WATCHDOG_MESSAGE not in result.stderr:
            raise RuntimeError(f"the check did not end with the watchdog's message in {folder}")
        return values

    def first_paint(self, program, arguments, image):
        folder = self.new_run()
        started = time.monotonic_ns()
        result = subprocess.run([program, *arguments], cwd=self.images[image],
                                env=self.environment(folder / "config"), capture_output=True,
                                text=True, timeout=60, check=True)
        values = parse_values(result.stdout)
        return (int(values["first_paint_ns"]) - started) / 1e6, int(values["peak_rss_kb"])

    # --- the figures -----------------------------------------------------------------------

    def paced_upload(self):
        say(f"paced upload at {RATE} bit/s, {self.runs} runs")
        line_ratios, cpu_shares = [], []
        for _ in range(self.runs):
            values, seconds, size, _, _ = self.tool_upload("paced", pace=True)
            line_time = size * BITS_PER_CHARACTER / RATE
            line_ratios.append(seconds / line_time)
            cpu_shares.append(float(values["upload_cpu_ms"]) / float(values["upload_ms"]))
            print(f"    {size} bytes in {seconds:.3f} s (line time {line_time:.3f} s), "
                  f"tool CPU {values['upload_cpu_ms']} ms of {values['upload_ms']} ms",
                  flush=True)
        return {"upload_line_rate_ratio": line_ratios, "upload_cpu_share": cpu_shares}

    def held_upload(self):
        say(f"paced upload at {RATE} bit/s to a device that holds the line for {HOLD_MS} ms "
            f"after every {HOLD_EVERY} bytes, {self.runs} runs")
        ratios = []
        for _ in range(self.runs):
            _, seconds, size, _, folder = self.tool_upload(
                "paced", pace=True, faults=[f"hold={HOLD_EVERY}:{HOLD_MS}"])
            line_time = size * BITS_PER_CHARACTER / RATE
            held = self.held_seconds(folder)
            ratios.append(seconds / (line_time + held))
            print(f"    {size} bytes in {seconds:.3f} s (line time {line_time:.3f} s, "
                  f"held {held:.1f} s)", flush=True)
        return {"held_upload_ratio": ratios}

    def waiting(self):
        say(f"check against a silent device, {self.runs} runs")
        shares = []
        for _ in range(self.runs):
            values = self.silent_check()
            shares.append(float(values["check_cpu_ms"]) / float(values["check_ms"]))
            print(f"    tool CPU {values['check_cpu_ms']} ms of {values['check_ms']} ms",
                  flush=True)
        return {"wait_cpu_share": shares}

    def unthrottled(self):
        pairs = max(self.runs, UNTHROTTLED_PAIRS_AT_LEAST)
        say(f"unthrottled upload, tool and plain writer alternately, {pairs} pairs")
        ratios, tool_rss = [], []
        for _ in range(pairs):
            values, tool_seconds, size, tool_sha, _ = self.tool_upload("unthrottled",
                                                                     pace=False)
            plain_seconds, _, plain_sha = self.plain_upload("unthrottled")
            if plain_sha != tool_sha:
                raise RuntimeError("the plain writer and the tool sent different bytes")
            ratios.append(plain_seconds / tool_seconds)
            tool_rss.append(int(values["peak_rss_kb"]))
            print(f"    {size} bytes: tool {tool_seconds * 1000:.1f} ms, "
                  f"plain writer {plain_seconds * 1000:.1f} ms", flush=True)
        return {"unthrottled_ratio": ratios}, tool_rss

    def loading(self):
        say("loading a 500,000-character .sv (Google Benchmark)")
        repetitions = max(self.runs, LOAD_REPETITIONS_AT_LEAST)
        result = subprocess.run(
            [self.bench_bin / "nr-bench-load", self.images["unthrottled"] / "rom.sv",
             f"--benchmark_repetitions={repetitions}", "--benchmark_min_time=0.2",
             "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
            check=True, capture_output=True, text=True)
        times = {"read_file": [], "load_image": []}
        for run in json.loads(result.stdout)["benchmarks"]:
            if run.get("run_type") == "iteration":
                times[run["run_name"]].append(run["real_time"])
        read, load = times["read_file"], times["load_image"]
        # Google Benchmark reports nanoseconds.
        print(f"    read {statistics.median(read) / 1000:.1f} us, load, descramble and scan "
              f"{statistics.median(load) / 1000:.1f} us (medians)", flush=True)
        return {"load_ratio": [a / b for a, b in zip(load, read)]}

    def startup(self):
        pairs = max(self.runs, STARTUP_PAIRS_AT_LEAST)
        say(f"start-up to the first paint, tool and bare window alternately, {pairs} pairs")
        tool = [self.build / "tools/drive/nr-fwupdate-drive", ["--probe-startup"]]
        bare = [self.bench_bin / "nr-bench-bare-window", []]
        # One start of each first, so that both find their libraries in the page cache.
        self.first_paint(*tool, "paced")
        self.first_paint(*bare, "paced")
        ratios, bare_rss = [], []
        for _ in range(pairs):
            tool_ms, _ = self.first_paint(*tool, "paced")
            bare_ms, rss = self.first_paint(*bare, "paced")
            ratios.append(tool_ms / bare_ms)
            bare_rss.append(rss)
            print(f"    tool {tool_ms:.1f} ms, bare window {bare_ms:.1f} ms", flush=True)
        return {"startup_ratio": ratios}, bare_rss

    def command_update(self, ports):
        """nr-fwupdate-cli updating paced devices on COM1..COMn side by side (the paced image):
        its wall time and the CPU time of the command and every process it started."""
        folder = self.new_run()
        devices = []
        try:
            for port in range(1, ports + 1):
                command = [self.build / "tools/sim/nr-sim", "--config-home", folder / "config",
                           "--com", str(port), "--rate", str(PARALLEL_RATE), "--pace",
                           "--password-file", self.password_file, "--transcript",
                           folder / f"transcript-{port}.jsonl"]
                device = subprocess.Popen(command, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL, text=True)
                devices.append(device)
                if not device.stdout.readline().startswith("listening on "):
                    raise RuntimeError(f"nr-sim did not start in {folder}")
            # The devices are children too, but they are reaped only after this difference.
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            started = time.monotonic()
            result = subprocess.run(
                [self.build / "src/cli/nr-fwupdate-cli", "--com",
                 ",".join(str(port) for port in range(1, ports + 1)), "--password-file",
                 self.password_file], cwd=self.images["paced"],
                env=dict(os.environ, XDG_CONFIG_HOME=str(folder / "config")),
                capture_output=True, text=True, timeout=300)
            wall = time.monotonic() - started
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
        finally:
            for device in devices:
                self.stop_device(device)
        (folder / "cli.out").write_text(result.stdout + result.stderr)
        if result.returncode != 0:
            raise RuntimeError(f"nr-fwupdate-cli failed in {folder}: {result.stderr.strip()}")
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        return wall, cpu

    def side_by_side(self):
        say(f"{PARALLEL_DEVICES} paced devices at {PARALLEL_RATE} bit/s side by side and one "
            f"alone, alternately, {self.runs} pairs")
        ratios, shares = [], []
        for _ in range(self.runs):
            alone, _ = self.command_update(1)
            together, cpu = self.command_update(PARALLEL_DEVICES)
            ratios.append(together / alone)
            shares.append(cpu / together)
            print(f"    one device {alone:.2f} s, {PARALLEL_DEVICES} side by side "
                  f"{together:.2f} s using {cpu:.2f} s of CPU", flush=True)
        return {"parallel_ratio": ratios, "parallel_cpu_share": shares}

    def eta_at_half(self, rate):
        """|shown - real| / real for the time left that nr-fwupdate-cli shows in its first
        progress event at 50 % or more of a paced upload at rate: real is the time from that
        event to the device's transcript recording the end mark (the last byte)."""
        folder = self.new_run()
        transcript = folder / "transcript.jsonl"
        device = subprocess.Popen(
            [self.build / "tools/sim/nr-sim", "--config-home", folder / "config", "--com", "1",
             "--rate", str(rate), "--pace", "--password-file", self.password_file,
             "--transcript", transcript],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            if not device.stdout.readline().startswith("listening on "):
                raise RuntimeError(f"nr-sim did not start in {folder}")
            command = subprocess.Popen(
                [self.build / "src/cli/nr-fwupdate-cli", "--com", "1", "--speed", str(rate),
                 "--json", "--password-file", self.password_file],
                cwd=self.images["eta"], env=dict(os.environ, XDG_CONFIG_HOME=str(folder / "config")),
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            half, last_byte = self.watch_eta(command, transcript)
            command.wait(timeout=60)
        finally:
            self.stop_device(device)
        if command.returncode != 0 or half is None or last_byte is None:
            raise RuntimeError(f"nr-fwupdate-cli did not update the device in {folder}")
        seen, shown = half
        real = last_byte - seen
        print(f"    {rate} bit/s: {shown:.1f} s left shown at 50 %, {real:.2f} s really",
              flush=True)
        return abs(shown - real) / real

    @staticmethod
    def watch_eta(command, transcript):
        """Reads the command's events as they come and looks at the transcript every 10 ms:
        when the first progress event at 50 % came with its time left, and when the end mark
        reached the device."""
        half = last_byte = None
        deadline = time.monotonic() + 120
        while command.poll() is None and time.monotonic() < deadline:
            if select.select([command.stdout], [], [], 0.01)[0]:
                line = command.stdout.readline()
                event = json.loads(line) if line.strip() else {}
                if half is None and event.get("event") == "progress" and event["percent"] >= 50:
                    half = (time.monotonic(), event["seconds_left"])
            if last_byte is None and transcript.exists() and \
                    '"event":"image"' in transcript.read_text():
                last_byte = time.monotonic()
        return half, last_byte

    def eta(self):
        say(f"the time left shown at 50 % of a paced {ETA_IMAGE_BYTES}-byte upload at "
            f"{' and '.join(map(str, ETA_RATES))} bit/s, {self.runs} runs")
        return {"eta_error": [max(self.eta_at_half(rate) for rate in ETA_RATES)
                              for _ in range(self.runs)]}

    def through_drivers(self):
        """uart_line_rate_ratio and usb_line_rate_ratio: one guest boots, and the command
        updates the device behind each line at RATE, runs times each, alternately."""
        sys.path.insert(0, str(ROOT / "tests" / "drivers"))
        import guest as vm
        say(f"uploads through the 8250 and ftdi_sio drivers in a QEMU guest at {RATE} bit/s, "
            f"{self.runs} runs each")
        kernel, modules = vm.unpacked_kernel(self.build / "guest-kernel")
        folder = self.work / "drivers"
        folder.mkdir()
        image = folder / "rom.s"
        write_plain_image(image, DRIVER_IMAGE_BYTES)
        initramfs = folder / "initramfs.cpio"
        vm.build_initramfs(initramfs, self.build / "src/cli/nr-fwupdate-cli", modules,
                           {"/images/rom.s": image.read_bytes()})
        program = self.build / "tools/sim/nr-sim"
        sims = {line: vm.Sim(program, folder, line, RATE, password=PASSWORD)
                for line in ("uart", "usb")}
        guest = None
        try:
            guest = vm.Guest(kernel, initramfs, folder, sims["uart"].slave,
                             {"usb": sims["usb"].slave}, DRIVER_BOOT_TIMEOUT)
            ports = {"uart": "/dev/ttyS1", "usb": guest.usb_tty("usb")}
            status, output = guest.run(f"for i in $(seq 300); do [ -c {ports['usb']} ] && exit 0; "
                                       f"sleep 0.1; done; exit 1", 60)
            if status != 0:
                raise RuntimeError("the guest's FTDI adapter never showed")
            ratios = {"uart": [], "usb": []}
            for _ in range(self.runs):
                for line, port in ports.items():
                    status, output = guest.run(
                        f"NRFW_PASSWORD={PASSWORD} XDG_STATE_HOME=/tmp/state nr-fwupdate-cli "
                        f"--port {port} --speed {RATE} --image /images/rom.s", 120)
                    if status != 0:
                        raise RuntimeError(f"the update through {line} failed: {output}")
                    started = sims[line].events("image_started")[-1]["t"]
                    end = sims[line].events("image")[-1]
                    ratios[line].append((end["t"] - started) /
                                        (end["bytes"] * BITS_PER_CHARACTER / RATE))
        finally:
            if guest:
                guest.stop()
            for sim in sims.values():
                sim.stop()
        return {"uart_line_rate_ratio": ratios["uart"], "usb_line_rate_ratio": ratios["usb"]}


def parse_values(text):
    values = {}
    for line in text.splitlines():
        name, _, value = line.partition(" ")
        values[name] = value
    return values


def load_average():
    return Path("/proc/loadavg").read_text().split()[:3]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True, help="the Release build directory")
    parser.add_argument("--runs", type=int, default=5,
                        help=f"runs per figure, at least 5 (at least {STARTUP_PAIRS_AT_LEAST} "
                        f"pairs for the start-up ratio, {UNTHROTTLED_PAIRS_AT_LEAST} for the "
                        f"unthrottled one, {LOAD_REPETITIONS_AT_LEAST} repetitions of the load)")
    parser.add_argument("--keep", action="store_true", help="keep the working folder")
    parser.add_argument("--only", help="measure only these figures (names separated by commas)")
    options = parser.parse_args()
    if options.runs < 5:
        parser.error("--runs must be at least 5")

    work = Path(tempfile.mkdtemp(prefix="nr-fwupdate-bench."))
    # Every process started from here on records its checks and updates in the working folder,
    # never in the user's record.
    os.environ["XDG_STATE_HOME"] = str(work / "state")
    began = time.monotonic()
    say(f"working folder {work}; load average {' '.join(load_average())} "
        f"on {os.cpu_count()} CPUs")
    names = [figure[0] for figure in FIGURES]
    wanted = set(options.only.split(",")) if options.only else set(names)
    if wanted - set(names):
        parser.error(f"no such figure: {' '.join(sorted(wanted - set(names)))}")

    def want(*figures):
        return bool(wanted.intersection(figures))

    bench = Bench(options.build.resolve(), work, options.runs)
    samples = {}
    try:
        bench.start_display()
        bench.make_image("paced", PACED_IMAGE_BYTES)
        bench.make_image("unthrottled", UNTHROTTLED_IMAGE_BYTES)
        bench.make_image("eta", ETA_IMAGE_BYTES)
        if want("load_ratio"):
            samples.update(bench.loading())
        if want("startup_ratio", "rss_extra_mb"):
            startup, bare_rss = bench.startup()
            samples.update(startup)
        if want("unthrottled_ratio", "rss_extra_mb"):
            unthrottled, tool_rss = bench.unthrottled()
            samples.update(unthrottled)
        if want("upload_line_rate_ratio", "upload_cpu_share"):
            samples.update(bench.paced_upload())
        if want("held_upload_ratio"):
            samples.update(bench.held_upload())
        if want("wait_cpu_share"):
            samples.update(bench.waiting())
        if want("parallel_ratio", "parallel_cpu_share"):
            samples.update(bench.side_by_side())
        if want("eta_error"):
            samples.update(bench.eta())
        if want("uart_line_rate_ratio", "usb_line_rate_ratio"):
            samples.update(bench.through_drivers())
        if want("rss_extra_mb"):
            extra_mb = [(tool - statistics.median(bare_rss)) / 1024 for tool in tool_rss]
            samples["rss_extra_mb"] = extra_mb
    finally:
        bench.stop_display()
        if options.keep:
            say(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    say(f"done in {time.monotonic() - began:.0f} s; load average {' '.join(load_average())}")
    return 0 if report({name: samples[name] for name in names if name in wanted}) else 1


def report(samples):
    """Prints each figure's median, spread and goal, then the "name value" lines; says which
    figures missed their goals and returns whether every goal was met."""
    print("# figure: median (min .. max over n runs), goal")
    missed = []
    figures = [figure for figure in FIGURES if figure[0] in samples]
    for name, goal, at_most, shown in figures:
        values = samples[name]
        median = statistics.median(values)
        met = median <= goal if at_most else median >= goal
        if not met:
            missed.append(name)
        print(f"# {name}: {shown.format(median)} "
              f"({shown.format(min(values))} .. {shown.format(max(values))} over "
              f"{len(values)}), goal {'<=' if at_most else '>='} {goal}: "
              f"{'met' if met else 'MISSED'}")
    for name, _, _, shown in figures:
        print(f"{name} {shown.format(statistics.median(samples[name]))}")
    if missed:
        say(f"goals missed: {' '.join(missed)}")
    return not missed


if __name__ == "__main__":
    sys.exit(main())
