"""A small Linux guest under QEMU whose serial lines lead to simulated devices on the host.

The driver tests and the benchmark share it. The guest runs Debian's own kernel (unpacked from
its package into a cache folder, never installed) with a busybox initramfs that holds
nr-fwupdate-cli, its shared libraries, the USB serial modules and the images. Its first serial
port is the console and the channel that runs commands in the guest; its second (ttyS1, the
kernel's 8250 driver on QEMU's 16550) and its emulated FTDI adapters (ttyUSB*, ftdi_sio) each
lead to a pseudo-terminal of an nr-sim on the host. QEMU applies the rate the guest sets to
that pseudo-terminal, and nr-sim reads it there, so the device hears what the driver sent.
"""

import base64
import collections
import json
import os
import queue
import shutil
import signal
import socket
import stat
import subprocess
import threading
import time
from pathlib import Path

# The modules that make an emulated FTDI adapter a terminal, in the order they load.
USB_SERIAL_MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]
CONSOLE_LINES_KEPT = 60
# The control channel's marks: the guest is ready, and one step's result.
READY_MARK = "@@READY"
RESULT_MARK = "@@RES"
GUEST_MEMORY_MB = 512


class GuestError(Exception):
    """The guest cannot be made, started or reached; the message says why."""


# --- the kernel --------------------------------------------------------------------------------


def unpacked_kernel(cache):
    """The kernel and its modules folder from Debian's kernel package unpacked in cache, unpacking
    it there first (apt-get download, dpkg-deb -x) when it is not. Returns (vmlinuz, modules)."""
    cache = Path(cache)
    found = _find_kernel(cache)
    if found:
        return found
    package = _kernel_package()
    cache.mkdir(parents=True, exist_ok=True)
    download = cache / "download"
    shutil.rmtree(download, ignore_errors=True)
    download.mkdir()
    run_checked(["apt-get", "download", package], cwd=download, what=f"downloading {package}")
    debs = list(download.glob("*.deb"))
    if len(debs) != 1:
        raise GuestError(f"apt-get download {package} gave no single package in {download}")
    unpacked = cache / "unpacked"
    shutil.rmtree(unpacked, ignore_errors=True)
    run_checked(["dpkg-deb", "-x", str(debs[0]), str(unpacked)], what=f"unpacking {debs[0]}")
    shutil.rmtree(download)
    found = _find_kernel(cache)
    if not found:
        raise GuestError(f"{package} holds no /boot/vmlinuz-* with its modules")
    return found


def _find_kernel(cache):
    for vmlinuz in sorted((cache / "unpacked" / "boot").glob("vmlinuz-*")):
        modules = cache / "unpacked" / "lib" / "modules" / vmlinuz.name[len("vmlinuz-"):]
        if modules.is_dir():
            return vmlinuz, modules
    return None


def _kernel_package():
    """The versioned package that Debian's linux-image-amd64 stands for."""
    shown = run_checked(["apt-cache", "depends", "linux-image-amd64"],
                         what="looking up linux-image-amd64")
    for line in shown.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "Depends:" and parts[1].startswith("linux-image-"):
            return parts[1]
    raise GuestError("apt-cache knows no kernel package behind linux-image-amd64 "
                     "(run apt-get update)")


def run_checked(command, what, cwd=None):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise GuestError(f"{what} failed ({' '.join(command)}): {done.stderr.strip()}")
    return done.stdout


# --- the initramfs -----------------------------------------------------------------------------


def shared_libraries(program):
    """The shared libraries program loads, with the dynamic loader, as absolute host paths.
    Refuses a program that is not there and names a library that cannot be found."""
    program = Path(program)
    if not program.is_file() or not os.access(program, os.X_OK):
        raise GuestError(f"{program} is not built")
    shown = subprocess.run(["ldd", str(program)], capture_output=True, text=True)
    if shown.returncode != 0:
        raise GuestError(f"ldd {program} failed: {shown.stderr.strip()}")
    libraries = []
    for line in shown.stdout.splitlines():
        line = line.strip()
        if "=> not found" in line:
            raise GuestError(f"{program} needs {line.split()[0]}, which cannot be found")
        path = line.split("=>")[-1].split("(")[0].strip()
        if path.startswith("/"):
            libraries.append(Path(path))
    return libraries


INIT_SCRIPT = r"""#!/bin/busybox sh
/bin/busybox mkdir -p /proc /sys /dev /tmp /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
ln -s /proc/self/fd /dev/fd
echo 1 >/proc/sys/kernel/printk
for module in {modules}; do
    insmod /modules/$module.ko || echo "insmod $module failed"
done
exec sh /agent.sh </dev/ttyS0 >/dev/ttyS0 2>&1
"""

# Runs each step the host sends: one line "ID BASE64-SCRIPT"; answers "@@RES ID STATUS
# BASE64-OUTPUT" on one line. The console is raw, so that no line length limit or echo applies.
AGENT_SCRIPT = r"""stty raw -echo
cd /tmp
echo "{ready}"
while read -r id script; do
    echo "$script" | base64 -d >/tmp/step.sh
    sh /tmp/step.sh >/tmp/step.out 2>&1 </dev/null
    status=$?
    echo "{result} $id $status $(base64 -w 0 /tmp/step.out)"
done
"""


def build_initramfs(target, command, modules_dir, files):
    """Writes an uncompressed initramfs to target: busybox, command (as /bin/nr-fwupdate-cli)
    and its libraries, the USB serial modules, and files (guest path -> bytes)."""
    busybox = Path("/bin/busybox")
    if not busybox.is_file():
        raise GuestError("/bin/busybox is missing (package busybox-static)")
    entries = {}  # guest path -> (mode, bytes)

    def add_file(guest_path, data, mode=0o644):
        entries[guest_path] = (stat.S_IFREG | mode, data)

    libraries = shared_libraries(command)
    add_file("/bin/busybox", busybox.read_bytes(), 0o755)
    add_file("/bin/nr-fwupdate-cli", Path(command).read_bytes(), 0o755)
    for library in libraries:
        add_file(str(library), library.resolve().read_bytes(), 0o755)
    for module in USB_SERIAL_MODULES:
        found = list(Path(modules_dir).rglob(f"{module}.ko")) or list(
            Path(modules_dir).rglob(f"{module.replace('-', '_')}.ko"))
        if not found:
            raise GuestError(f"module {module} is not in {modules_dir}")
        add_file(f"/modules/{module}.ko", found[0].read_bytes())
    add_file("/init", INIT_SCRIPT.format(modules=" ".join(USB_SERIAL_MODULES)).encode(), 0o755)
    add_file("/agent.sh", AGENT_SCRIPT.format(ready=READY_MARK, result=RESULT_MARK).encode())
    for guest_path, data in files.items():
        add_file(guest_path, data)
    _write_cpio(Path(target), entries)


def _write_cpio(target, entries):
    """The newc cpio archive that the kernel unpacks, folders first."""
    folders = set()
    for path in entries:
        parent = Path(path).parent
        while str(parent) != "/":
            folders.add(str(parent))
            parent = parent.parent
    with open(target, "wb") as out:
        number = 1
        for path in sorted(folders):
            _cpio_entry(out, number, path, stat.S_IFDIR | 0o755, b"")
            number += 1
        for path, (mode, data) in sorted(entries.items()):
            _cpio_entry(out, number, path, mode, data)
            number += 1
        _cpio_entry(out, 0, "TRAILER!!!", 0, b"")


def _cpio_entry(out, number, path, mode, data):
    name = path.lstrip("/").encode() + b"\0"
    fields = [number, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0]
    header = b"070701" + b"".join(f"{field:08X}".encode() for field in fields)
    out.write(header + name + b"\0" * (-(len(header) + len(name)) % 4))
    out.write(data + b"\0" * (-len(data) % 4))


# --- simulated devices -------------------------------------------------------------------------


class Sim:
    """One nr-sim on the host, paced, with its transcript; its pseudo-terminal is the slave
    path that QEMU opens."""

    def __init__(self, program, folder, name, rate, faults=(), password="nr6174"):
        self.folder = Path(folder)
        self.name = name
        self.rate = rate
        self.faults = list(faults)
        self.transcript = self.folder / f"{name}.jsonl"
        home = self.folder / f"{name}-home"
        command = [str(program), "--config-home", str(home), "--rate", str(rate), "--pace",
                   "--password", password, "--transcript", str(self.transcript)]
        for fault in self.faults:
            command += ["--fault", fault]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("listening on "):
            self.stop()
            raise GuestError(f"nr-sim {name} did not start: {line!r}")
        self.slave = os.path.realpath(line[len("listening on "):])

    def events(self, name=None):
        """The transcript's events so far (those named name)."""
        try:
            text = self.transcript.read_text(encoding="latin-1")
        except FileNotFoundError:
            return []
        events = []
        for line in text.splitlines():
            try:
                event = json.loads(line)
            except ValueError:
                continue  # a line being written
            if name is None or event.get("event") == name:
                events.append(event)
        return events

    def wait_for(self, name, timeout):
        """Waits until the transcript has an event of that name; returns it or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.events(name)
            if found:
                return found[0]
            time.sleep(0.01)
        return None

    def saw(self):
        """What the device saw, in a few words, for a failure message."""
        kept = []
        for event in self.events():
            kind = event.get("event")
            if kind in ("start", "port_opened", "port_closed"):
                continue
            detail = {key: value for key, value in event.items() if key not in ("t", "event")}
            kept.append(f"{kind} {json.dumps(detail, ensure_ascii=False)}" if detail else kind)
        return "; ".join(kept[-12:]) or "nothing"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()


# --- QEMU --------------------------------------------------------------------------------------


class Qmp:
    """QEMU's machine protocol on a Unix socket: commands, and the events that come between."""

    def __init__(self, path, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.socket.connect(str(path))
                break
            except OSError:
                self.socket.close()
                if time.monotonic() > deadline:
                    raise GuestError(f"QEMU's QMP socket {path} did not open")
                time.sleep(0.05)
        self.socket.settimeout(timeout)
        self.reader = self.socket.makefile("r", encoding="utf-8")
        self.events = []
        self._read()  # the greeting
        self.execute("qmp_capabilities")

    def _read(self):
        line = self.reader.readline()
        if not line:
            raise GuestError("QEMU closed its QMP socket")
        return json.loads(line)

    def execute(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.socket.sendall((json.dumps(message) + "\n").encode())
        while True:
            answer = self._read()
            if "event" in answer:
                self.events.append(answer)
            elif "error" in answer:
                raise GuestError(f"QMP {command} {arguments}: {answer['error'].get('desc')}")
            elif "return" in answer:
                return answer["return"]

    def wait_event(self, name, device, timeout):
        """Waits for an event of that name about device (its id); False at the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if event["event"] == name and event.get("data", {}).get("device") == device:
                    self.events.remove(event)
                    return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.socket.settimeout(left)
            try:
                self.events.append(self._read())
            except (socket.timeout, TimeoutError):
                return False


class Guest:
    """The running guest: QEMU in TCG with the console on its standard input and output."""

    def __init__(self, kernel, initramfs, folder, uart, adapters, boot_timeout):
        """uart: the host path behind ttyS1; adapters: {device id: host path}, each an emulated
        FTDI adapter on USB port 1, 2, ... of one xHCI controller, in that order."""
        self.folder = Path(folder)
        self.console = collections.deque(maxlen=CONSOLE_LINES_KEPT)
        self.results = queue.Queue()
        self.ready = threading.Event()
        self.ports = {}  # adapter id -> USB port number
        self.step_number = 0
        qmp_path = self.folder / "qmp.sock"
        command = [
            "qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", str(GUEST_MEMORY_MB),
            "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-kernel", str(kernel), "-initrd", str(initramfs),
            "-append", "console=ttyS0 quiet loglevel=1 panic=-1",
            "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
            "-chardev", f"serial,id=uart,path={uart}", "-serial", "chardev:uart",
            "-device", "qemu-xhci,id=xhci",
            "-qmp", f"unix:{qmp_path},server=on,wait=off",
        ]
        for number, (device, path) in enumerate(adapters.items(), start=1):
            self.ports[device] = number
            command += ["-chardev", f"serial,id={device}-line,path={path}",
                        "-device", self._adapter(device)]
        self.started = time.monotonic()
        if not shutil.which(command[0]):
            raise GuestError(f"{command[0]} is not installed (package qemu-system-x86)")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        threading.Thread(target=self._read_console, daemon=True).start()
        try:
            self.qmp = Qmp(qmp_path, 10)
        except GuestError as error:
            self.stop()
            raise GuestError(f"{error}; the console's last lines:\n{self.last_lines()}")
        if not self.ready.wait(boot_timeout) or self.process.poll() is not None:
            self.stop()
            raise GuestError(f"the guest did not boot within {boot_timeout} s (QEMU "
                             f"{'ended' if self.process.returncode is not None else 'stopped'});"
                             f" the console's last lines:\n{self.last_lines()}")
        self.boot_seconds = time.monotonic() - self.started

    def _adapter(self, device):
        return (f"usb-serial,id={device},chardev={device}-line,bus=xhci.0,"
                f"port={self.ports[device]}")

    def _read_console(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if line.startswith(RESULT_MARK + " "):
                self.results.put(line)
            elif line.strip() == READY_MARK:
                self.ready.set()
            else:
                self.console.append(line)
        self.results.put(None)  # QEMU has ended
        self.ready.set()  # a boot that waits for it is over too

    def last_lines(self):
        return "\n".join(self.console) or "(nothing on the console)"

    def usb_tty(self, device):
        """A guest shell expression for the ttyUSB node of the adapter on that USB port."""
        return f"/dev/$(ls /sys/bus/usb/devices/1-{self.ports[device]}:1.0 | grep ttyUSB)"

    # --- steps ---------------------------------------------------------------------------------

    def start_step(self, script):
        """Sends a shell script to the guest; wait_step takes its result."""
        self.step_number += 1
        encoded = base64.b64encode(script.encode()).decode()
        self.process.stdin.write(f"{self.step_number} {encoded}\n".encode())
        self.process.stdin.flush()
        return self.step_number

    def wait_step(self, number, timeout):
        """(status, output) of step number, or raises GuestError at the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.results.get(timeout=max(left, 0))
            except queue.Empty:
                raise GuestError(f"step {number} gave no result within {timeout} s; the "
                                 f"console's last lines:\n{self.last_lines()}")
            if line is None:
                raise GuestError(f"QEMU ended; the console's last lines:\n{self.last_lines()}")
            _, got, status, *output = line.split(" ", 3)
            if int(got) == number:
                text = base64.b64decode(output[0]).decode("utf-8", "replace") if output else ""
                return int(status), text

    def run(self, script, timeout=120):
        return self.wait_step(self.start_step(script), timeout)

    # --- adapters ------------------------------------------------------------------------------

    def unplug(self, device, timeout=10):
        """Pulls an emulated adapter (device_del) and drops its line; True once QEMU says it
        is gone."""
        self.qmp.execute("device_del", id=device)
        gone = self.qmp.wait_event("DEVICE_DELETED", device, timeout)
        if gone:
            self.qmp.execute("chardev-remove", id=f"{device}-line")
        return gone

    def plug(self, device, path):
        """Plugs the adapter back on its USB port, its line now leading to path."""
        self.qmp.execute("chardev-add", id=f"{device}-line",
                         backend={"type": "serial", "data": {"device": str(path)}})
        driver, *options = self._adapter(device).split(",")
        arguments = dict(option.split("=", 1) for option in options)
        arguments["port"] = str(arguments["port"])
        self.qmp.execute("device_add", driver=driver, **arguments)

    def change_uart(self, path):
        """Leads the UART's line to another host terminal (QMP chardev-change)."""
        self.qmp.execute("chardev-change", id="uart",
                         backend={"type": "serial", "data": {"device": str(path)}})

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
