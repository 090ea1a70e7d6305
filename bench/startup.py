#!/usr/bin/env python3
"""Start-up and memory benchmark: Kolra against a bare Qt Widgets window.

Starts every program many times on one private Xvfb server, pinned with taskset, interleaved
in each round so that the load of the machine falls on all of them alike, and measures:

- the time from launch to the first painted frame (both programs write "first-frame NS" on
  stderr, NS being CLOCK_MONOTONIC; the harness reads the same clock just before it launches);
- the peak resident memory (VmHWM) one second after the first frame, on the sign-in screen;
- the shared libraries mapped at the first frame and at that moment;
- with --memory-runs: Kolra signed in against the development control plane with --nodes N,
  its VmHWM once the list and the usage figures are loaded, and again after --refreshes list
  refreshes at the period --refresh-ms (KOLRA_BENCH_REFRESH_MS). That is the client built as
  kolra_bench_signed_in, which fills in and submits its own sign-in form.

See bench/README.md.
"""

import argparse
import json
import os
import queue
import re
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ACCOUNT = {"username": "bench", "email": "bench@example.org", "password": "bench-password-1"}
SETTLE_S = 1.0  # after the first frame: the client's start-up timers run at 100, 200 and 500 ms


class Plane:
    """The development control plane, with a count of the requests it logged per path."""

    def __init__(self, exe, nodes, work):
        data = os.path.join(work, "plane")
        self.proc = subprocess.Popen(
            [exe, "--port", "0", "--nodes", str(nodes), "--data-dir", data],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        match = re.match(r"listening on (https://\S+)", line)
        if not match:
            raise SystemExit("the development control plane did not start: " + line)
        self.url = match.group(1)
        self.ca = os.path.join(data, "ca.pem")
        self.counts = {}
        self.changed = threading.Condition()
        threading.Thread(target=self._read_log, daemon=True).start()

    def _read_log(self):
        for line in self.proc.stderr:
            parts = line.split()
            if len(parts) >= 2:
                with self.changed:
                    self.counts[parts[1]] = self.counts.get(parts[1], 0) + 1
                    self.changed.notify_all()

    def count(self, path):
        with self.changed:
            return self.counts.get(path, 0)

    def wait_for(self, path, count, timeout_s):
        with self.changed:
            if not self.changed.wait_for(lambda: self.counts.get(path, 0) >= count, timeout_s):
                raise RuntimeError(f"{path} was requested {self.counts.get(path, 0)} times, "
                                   f"not {count}")

    def register(self):
        context = ssl.create_default_context(cafile=self.ca)
        request = urllib.request.Request(
            self.url + "/api/auth/register", data=json.dumps(ACCOUNT).encode(),
            headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, context=context, timeout=10) as reply:
            reply.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Run:
    """One started program: its first-frame time, and readings of its /proc entry."""

    def __init__(self, argv, env, cpus):
        self.lines = queue.Queue()
        start = time.monotonic_ns()
        self.proc = subprocess.Popen(["taskset", "-c", cpus] + argv, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read_stderr, daemon=True).start()
        self.first_frame_ms = (self._first_frame_ns(timeout_s=30) - start) / 1e6
        self.libraries_at_frame = self.libraries()

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.lines.put(line)

    def _first_frame_ns(self, timeout_s):
        deadline = time.monotonic() + timeout_s
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                self.stop()
                raise RuntimeError("no first frame reported")
            match = re.match(r"first-frame (\d+)", line)
            if match:
                return int(match.group(1))

    def vm_hwm_mib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        raise RuntimeError("no VmHWM")

    def libraries(self):
        mapped = set()
        with open(f"/proc/{self.proc.pid}/maps") as maps:
            for line in maps:
                path = line.split()[-1]
                if re.search(r"\.so(\.|$)", path):
                    mapped.add(path)
        return mapped

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
         "tcp"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = pipe.readline().strip()
    if not display:
        raise SystemExit("Xvfb did not start")
    return server, ":" + display


def base_env(display, work):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update(DISPLAY=display, TMPDIR=work, APPDATA=work, XDG_CONFIG_HOME=work,
               XDG_RUNTIME_DIR=runtime)
    return env


def start_session_bus(env, accessibility):
    """A private session bus; with accessibility also the accessibility bus, with Qt's bridge
    switched on as in a desktop whose accessibility is on. Returns the environment and the
    processes to stop."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True, env=env)
    address = bus.stdout.readline().strip()
    if not address:
        raise SystemExit("dbus-daemon did not start")
    env = dict(env, DBUS_SESSION_BUS_ADDRESS=address)
    started = [bus]
    if accessibility:
        launcher = shutil.which("at-spi-bus-launcher", path="/usr/libexec:/usr/lib/at-spi2-core")
        if not launcher:
            raise SystemExit("at-spi-bus-launcher is missing: install at-spi2-core")
        started.append(subprocess.Popen([launcher, "--launch-immediately"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1)  # until it has taken its name on the session bus
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    return env, started


def summary(values):
    return min(values), statistics.median(values)


def programs(args):
    build = args.build
    bare = [os.path.join(build, "kolra_bare_window")]
    kolra = [os.path.join(build, "kolra")]
    chosen = {"bare window": bare, "Kolra": kolra}
    if args.weigh_libraries:
        chosen.update({
            "bare + libcurl (OpenSSL)": bare + ["--load", "libcurl.so.4"],
            "bare + libcurl (GnuTLS)": bare + ["--load", "libcurl-gnutls.so.4"],
            "bare + Qt Network": bare + ["--load", "libQt6Network.so.6"],
            "bare + GnuTLS": bare + ["--load", "libgnutls.so.30"],
            "bare + the sign-in texts": bare + ["--texts"],
            "bare + libcurl (OpenSSL) after frame": bare + ["--load", "libcurl.so.4",
                                                            "--after-frame"],
        })
    for extra in args.program:
        name, _, path = extra.partition("=")
        if not path:
            raise SystemExit(f"--program wants NAME=PATH, not {extra}")
        chosen[name] = path.split()
    return chosen


def start_rounds(args, env, chosen):
    """Each round starts every program once, in an order rotated from round to round."""
    frames = {name: [] for name in chosen}
    hwm = {name: [] for name in chosen}
    libraries, at_frame = {}, {}
    names = list(chosen)
    run_env = dict(env, KOLRA_BENCH_REFRESH_MS="", KOLRA_CONTROL_PLANES="")
    for round_no in range(args.runs):
        shift = round_no % len(names)
        for name in names[shift:] + names[:shift]:
            with Run(chosen[name], run_env, args.cpus) as run:
                at_frame[name] = run.libraries_at_frame
                time.sleep(SETTLE_S)
                frames[name].append(run.first_frame_ms)
                hwm[name].append(run.vm_hwm_mib())
                libraries[name] = run.libraries()
    return frames, hwm, libraries, at_frame


def memory_rounds(args, env, plane):
    """Each round: the bare window, then Kolra signed in and refreshed."""
    bare_hwm, listed, refreshed = [], [], []
    bare = [os.path.join(args.build, "kolra_bare_window")]
    kolra = [os.path.join(args.build, "kolra_bench_signed_in")]
    kolra_env = dict(env, KOLRA_BENCH_REFRESH_MS=str(args.refresh_ms),
                     KOLRA_CONTROL_PLANES=plane.url, KOLRA_CA_BUNDLE=plane.ca,
                     KOLRA_BENCH_USER=ACCOUNT["username"],
                     KOLRA_BENCH_PASSWORD=ACCOUNT["password"])
    for _ in range(args.memory_runs):
        with Run(bare, dict(env, KOLRA_BENCH_REFRESH_MS=""), args.cpus) as run:
            time.sleep(SETTLE_S)
            bare_hwm.append(run.vm_hwm_mib())

        loads = plane.count("/api/providers")
        stats = plane.count("/api/user/stats")
        with Run(kolra, kolra_env, args.cpus) as run:
            # It signs in one second after start; the usage figures load after the list.
            plane.wait_for("/api/user/stats", stats + 1, timeout_s=60)
            time.sleep(SETTLE_S)
            listed.append(run.vm_hwm_mib())
            # The next request starts only once the previous list is read and drawn.
            plane.wait_for("/api/providers", loads + 1 + args.refreshes + 1,
                           timeout_s=args.refreshes * 10)
            refreshed.append(run.vm_hwm_mib())
    return bare_hwm, listed, refreshed


def row(label, bare, kolra, unit):
    bare_min, bare_med = summary(bare)
    kolra_min, kolra_med = summary(kolra)
    return (f"| {label} | {bare_min:.1f} / {bare_med:.1f} {unit} | "
            f"{kolra_min:.1f} / {kolra_med:.1f} {unit} | "
            f"{kolra_min / bare_min:.2f}× / {kolra_med / bare_med:.2f}× |")


def report(args, frames, hwm, mapped, memory):
    at_frame, libraries = mapped
    bus = ("a session bus and the accessibility bus" if args.accessibility else
           "a session bus" if args.session_bus else "no session bus")
    print(f"\n{args.runs} start rounds, cpus {args.cpus}, {bus}; figures are min / median\n")
    print("| Measure | Bare window | Kolra | Ratio (min / median) |")
    print("|---|---|---|---|")
    print(row("Start to the first painted frame", frames["bare window"], frames["Kolra"], "ms"))
    print(row("Peak resident memory on the sign-in screen", hwm["bare window"], hwm["Kolra"],
              "MiB"))
    if memory:
        bare_hwm, listed, refreshed = memory
        print(row(f"Peak resident memory, signed in, {args.nodes} nodes listed", bare_hwm,
                  listed, "MiB"))
        print(row(f"Peak resident memory over {args.refreshes} list refreshes", bare_hwm,
                  refreshed, "MiB"))
        print(f"\n({args.memory_runs} signed-in rounds, refresh period {args.refresh_ms} ms)")
    print("\n| Program | First frame min / median | VmHWM min / median | "
          "Libraries mapped at the first frame / 1 s later |")
    print("|---|---|---|---|")
    for name in frames:
        f_min, f_med = summary(frames[name])
        h_min, h_med = summary(hwm[name])
        print(f"| {name} | {f_min:.1f} / {f_med:.1f} ms | {h_min:.1f} / {h_med:.1f} MiB | "
              f"{len(at_frame[name])} / {len(libraries[name])} |")
    if args.list_libraries:
        for when, listing in (("at the first frame", at_frame), ("1 s later", libraries)):
            base = listing["bare window"]
            for name, names in listing.items():
                extra = sorted(os.path.basename(p) for p in names - base)
                print(f"\n{name}, {when}: {len(extra)} beyond the bare window: "
                      f"{' '.join(extra)}")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-release", help="the Release build directory")
    parser.add_argument("--runs", type=int, default=30, help="start rounds")
    parser.add_argument("--memory-runs", type=int, default=0, help="signed-in rounds")
    parser.add_argument("--nodes", type=int, default=10000)
    parser.add_argument("--refreshes", type=int, default=24)
    parser.add_argument("--refresh-ms", type=int, default=100)
    parser.add_argument("--cpus", default="2,3", help="the two cores taskset pins to")
    parser.add_argument("--weigh-libraries", action="store_true",
                        help="also start the bare window with libcurl or Qt Network loaded")
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH",
                        help="add a program (path and arguments) to the start rounds")
    parser.add_argument("--session-bus", action="store_true",
                        help="run every program on a private D-Bus session bus")
    parser.add_argument("--accessibility", action="store_true",
                        help="with --session-bus: the accessibility bus too, its bridge on")
    parser.add_argument("--list-libraries", action="store_true",
                        help="name the libraries each program maps beyond the bare window")
    return parser.parse_args()


def main():
    args = parse_args()
    for tool in ("Xvfb", "taskset"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing: run tools/setup.sh")
    work = tempfile.mkdtemp(prefix="kolra-bench-")
    xvfb, display = start_xvfb()
    plane = None
    buses = []
    try:
        env = base_env(display, work)
        if args.session_bus or args.accessibility:
            env, buses = start_session_bus(env, args.accessibility)
        chosen = programs(args)
        frames, hwm, libraries, at_frame = start_rounds(args, env, chosen)
        memory = None
        if args.memory_runs:
            plane = Plane(os.path.join(args.build, "kolra-devplane"), args.nodes, work)
            plane.register()
            memory = memory_rounds(args, env, plane)
        report(args, frames, hwm, (at_frame, libraries), memory)
    finally:
        if plane:
            plane.stop()
        for process in reversed(buses):
            process.terminate()
            process.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
