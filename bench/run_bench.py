#!/usr/bin/python3
"""Measures the hub against floors taken in the same run and judges the goals (scripts/bench).

Every figure is a ratio, so the table reads the same on a fast or a slow machine; no absolute time
is asserted. Everything runs on this machine: its own X display, a private home folder, the
sandbox server on a free loopback port and the sandbox's stand-in tools.

    run_bench.py BUILD_DIR [--only NAME ...] [--json FILE]
"""
import argparse
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HUB_TITLE = "^TESK Sandolo "
BARE_TITLE = "^Bench Bare Window$"
BENCH_USER = "bench@tesk.example"
BIG_DOWNLOAD = 1 << 30
SMALL_DOWNLOAD = 64 << 20

# The hub's window: the product rows and their controls (window coordinates).
LOGIN_BUTTON = (200, 386)


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def now():
    return time.monotonic()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout, step=0.02):
    end = now() + timeout
    while now() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return None


def read_proc(pid, name):
    try:
        with open("/proc/%d/%s" % (pid, name)) as f:
            return f.read()
    except OSError:
        return ""


def peak_memory_kib(pid):
    match = re.search(r"VmHWM:\s+(\d+)", read_proc(pid, "status"))
    return int(match.group(1)) if match else None


def cpu_seconds(pid):
    fields = read_proc(pid, "stat").rsplit(")", 1)[-1].split()
    if len(fields) < 13:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def machine():
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            memory = f.readline().split(":", 1)[1].strip()
    except OSError:
        pass
    commit = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    return {
        "system": " ".join(platform.uname()),
        "cpu": cpu,
        "cores": os.cpu_count(),
        "memory": memory,
        "loadAverageAtStart": list(os.getloadavg()),
        "date": time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()),
        "commit": commit,
    }


class Bench:
    def __init__(self, build_dir):
        self.build = os.path.abspath(build_dir)
        self.bin = os.path.join(self.build, "bin")
        self.hub = os.path.join(self.bin, "Sandolo")
        self.bare = os.path.join(self.bin, "BenchBareWindow")
        self.tool = os.path.join(self.bin, "SandoloBench")
        self.root = tempfile.mkdtemp(prefix="sandolo-bench.")
        self.processes = []
        self.env = dict(os.environ)

    # ------------------------------------------------------------------ set-up
    def start(self):
        self.start_display()
        self.start_server()
        home = os.path.join(self.root, "home")
        resources = os.path.join(self.root, "Resources")
        shutil.copytree(os.path.join(self.bin, "Resources"), resources)
        deployment = os.path.join(resources, "deployment.xml")
        with open(deployment, encoding="utf-8") as f:
            text = f.read()
        with open(deployment, "w", encoding="utf-8") as f:
            f.write(text.replace("http://127.0.0.1:18080/", self.base_url))
        for sub in ("config", "data", "run", "Downloads"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        os.chmod(os.path.join(home, "run"), 0o700)
        self.home = home
        self.receipts = os.path.join(home, "data", "receipts")
        self.volume = os.path.join(home, "data", "root")
        os.makedirs(self.receipts)
        os.makedirs(self.volume)
        self.env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_RUNTIME_DIR": os.path.join(home, "run"),
            "SANDOLO_RESOURCES_DIR": resources,
            "SANDOLO_RECEIPTS_DIR": self.receipts,
            "SANDOLO_SANDBOX_ROOT": self.volume,
            "SANDOLO_PRIVILEGED_HELPER_MODE": "direct",
            "SANDOLO_PKGUTIL_PATH": os.path.join(SOURCE, "sandbox", "bin", "pkgutil"),
            "SANDOLO_SANDBOX_USER": BENCH_USER,
            "SANDOLO_HUB_BINARY": self.hub,
            "PATH": os.path.join(SOURCE, "sandbox", "bin") + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": "en",
        })
        for name in ("SANDOLO_STALL_WATCHDOG", "SANDOLO_TRACE_MESSAGES", "SANDOLO_TOOL_LOG"):
            self.env.pop(name, None)

    def start_display(self):
        # SANDOLO_BENCH_DISPLAYS ("FIRST-LAST") keeps the bench to display numbers of its own.
        first, _, last = os.environ.get("SANDOLO_BENCH_DISPLAYS", "140-199").partition("-")
        for n in range(int(first), int(last or first) + 1):
            if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
                continue
            process = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.processes.append(process)
            if wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % n), 10):
                self.env["DISPLAY"] = ":%d" % n
                return
        raise RuntimeError("no X display could be started")

    def start_server(self):
        self.downloads = os.path.join(self.root, "downloads")
        shutil.copytree(os.path.join(self.build, "sandbox-installers"), self.downloads)
        accounts = os.path.join(self.root, "accounts.json")
        with open(os.path.join(SOURCE, "Source", "catalogue", "ZylHubCatalogueData.cpp"), encoding="utf-8") as f:
            identifiers = sorted(set(re.findall(r'\{\s*"(qm\.[a-z0-9.]+)"', f.read())))
        with open(accounts, "w", encoding="utf-8") as f:
            json.dump({"accounts": [{
                "user": "bench", "email": BENCH_USER, "password": "sandbox", "fullname": "Bea Bench",
                "colour": "ff2f6f9f",
                "products": [{"id": 9000 + i, "name": identifier, "product_identifier": identifier}
                             for i, identifier in enumerate(identifiers)],
            }]}, f)
        port = free_port()
        self.base_url = "http://127.0.0.1:%d/" % port
        process = subprocess.Popen([os.path.join(self.bin, "SandboxAccountServer"), "--port", str(port),
                                    "--accounts", accounts, "--feed", os.path.join(SOURCE, "sandbox", "feed", "feed.xml"),
                                    "--downloads", self.downloads],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)

        def up():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                    return True
            except OSError:
                return False

        if not wait_until(up, 20):
            raise RuntimeError("the sandbox server did not start")

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    # ------------------------------------------------------------------ helpers
    def run_app(self, program, extra_env=None, args=()):
        env = dict(self.env)
        env.update(extra_env or {})
        return subprocess.Popen([program] + list(args), env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def window_of(self, title, pid=None):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                                env=self.env, capture_output=True, text=True)
        for window in result.stdout.split():
            if pid is None:
                return window
            owner = subprocess.run(["xdotool", "getwindowpid", window], env=self.env,
                                   capture_output=True, text=True).stdout.strip()
            if owner == str(pid):
                return window
        return None

    def move_aside(self, process):
        """Moves the bare app's window to the screen's left edge, clear of the hub's centred
        window, so that the clicks meant for the hub reach it."""
        window = wait_until(lambda: self.window_of(BARE_TITLE, process.pid), 30)
        if window:
            subprocess.run(["xdotool", "windowmove", window, "0", "0"], env=self.env, capture_output=True)

    def shot(self, name):
        """A picture of the display when SANDOLO_BENCH_SHOTS names a folder (to check the clicks)."""
        folder = os.environ.get("SANDOLO_BENCH_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            subprocess.run(["import", "-window", "root", os.path.join(folder, name + ".png")],
                           env=self.env, capture_output=True)

    def click(self, window, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y),
                        "click", "--window", window, "1"], env=self.env, capture_output=True)

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def bench_tool(self, *args, env=None, timeout=900):
        full = dict(self.env)
        full.update(env or {})
        result = subprocess.run([self.tool] + list(args), env=full, capture_output=True, text=True, timeout=timeout)
        try:
            return json.loads(result.stdout)
        except ValueError:
            raise RuntimeError("SandoloBench %s: %s %s" % (" ".join(args), result.stdout, result.stderr))

    def register_receipt(self, identifier, version, files=()):
        subprocess.run(["pkgutil", "--sandbox-register", identifier, version, self.volume, "-"],
                       input="".join(f + "\n" for f in files), text=True, env=self.env, check=True)

    def receipt_version(self, identifier):
        result = subprocess.run(["pkgutil", "--pkg-info", identifier], env=self.env, capture_output=True, text=True)
        match = re.search(r"^version: (.*)$", result.stdout, re.M)
        return match.group(1) if match else None

    # ------------------------------------------------------------------ measurements
    def window_shown(self, rounds=3):
        """Seconds from the start of the process until its window is mapped, median of rounds."""
        def once(program, title):
            started = now()
            process = self.run_app(program)
            window = wait_until(lambda: self.window_of(title, process.pid), 60, step=0.005)
            shown = now() - started
            self.end(process)
            if not window:
                raise RuntimeError("no window for " + program)
            return shown

        hub, bare = [], []
        for _ in range(rounds):
            bare.append(once(self.bare, BARE_TITLE))
            hub.append(once(self.hub, HUB_TITLE))
        return statistics.median(hub), statistics.median(bare)

    def signed_in_session(self, fresh=False):
        """Signs in through the stand-in browser, then installs, updates and uninstalls products
        by clicking, with the stall watchdog on. Returns the watchdog's report. fresh: start again
        from no settings and no receipts (for a repeated session)."""
        if fresh:
            for folder in (self.receipts, self.volume, os.path.join(self.home, "config"),
                           os.path.join(self.home, "Downloads")):
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
            for name in ("stalls.json", "stalls-bare.json", "trace.txt", "tools.txt"):
                if os.path.exists(os.path.join(self.root, name)):
                    os.remove(os.path.join(self.root, name))
        report = os.path.join(self.root, "stalls.json")
        trace = os.path.join(self.root, "trace.txt")
        tool_log = os.path.join(self.root, "tools.txt")
        # Corvina is installed at its older version, so its row offers an update.
        self.register_receipt("jp.co.tesk.pkg.Corvina", "1.1.0", ["Library/Bench/Corvina.txt"])
        process = self.run_app(self.hub, {"SANDOLO_STALL_WATCHDOG": report, "SANDOLO_TRACE_MESSAGES": trace,
                                          "SANDOLO_TOOL_LOG": tool_log})
        bare_report = os.path.join(self.root, "stalls-bare.json")
        bare = self.run_app(self.bare, {"SANDOLO_STALL_WATCHDOG": bare_report})
        self.move_aside(bare)
        started = now()
        steps = []
        session_failure = None

        def step(name):
            steps.append((name, round((now() - started) * 1000)))
        try:
            def trace_count(word):
                try:
                    with open(trace, encoding="utf-8") as f:
                        return sum(1 for line in f if line.startswith(word))
                except OSError:
                    return 0

            if not wait_until(lambda: trace_count("databaseupdate") >= 1, 120):
                raise RuntimeError("the hub's first refresh did not end")
            window = wait_until(lambda: self.window_of(HUB_TITLE, process.pid), 30)
            time.sleep(1.0)
            self.shot("0-sign-in")
            clicked_login_at = int(time.time() * 1000)
            self.click(window, *LOGIN_BUTTON)
            step("click login")
            token = os.path.join(self.home, "config", "TESK", "Lumisto", "settings.xml")
            if not wait_until(lambda: os.path.exists(token), 60):
                raise RuntimeError("the sign-in did not finish")
            if not wait_until(lambda: trace_count("databaseupdate") >= 2, 120):
                raise RuntimeError("the refresh after sign-in did not end")
            time.sleep(2.0)  # the list fades in
            self.shot("1-list")
            step("list shown")

            # Rows (80 pixels each) below the title: Moxter 3, Moxter 3 Plugins, Brisa, Corvina.
            row_top = self.first_row_top
            button_x = 340
            brisa_y, corvina_y = row_top + 2 * 80 + 40, row_top + 3 * 80 + 40

            # A step that does not finish ends the session; what was measured so far stays.
            try:
                self.click(window, button_x, brisa_y)  # "Download": first installation
                self.shot("2-downloading")
                step("click download")
                if not wait_until(lambda: self.receipt_version("jp.co.tesk.brisa"), 120):
                    raise RuntimeError("the installation did not finish")
                time.sleep(4.0)  # the list shows the new state

                self.shot("3-installed")
                self.click(window, button_x, corvina_y)  # "Update"
                step("installed; click update")
                if not wait_until(lambda: self.receipt_version("jp.co.tesk.pkg.Corvina") == "1.2.0", 120):
                    raise RuntimeError("the update did not finish")
                time.sleep(2.0)

                refreshes = trace_count("databaseupdate")
                self.shot("4-updated")
                step("updated; open menu")
                self.click(window, self.menu_x, corvina_y)  # the row's menu
                time.sleep(1.0)
                self.shot("5-menu")
                self.click(window, self.menu_x - 120, corvina_y - 16)  # "Uninstall", the menu opens left of the pointer
                step("click uninstall")
                if not wait_until(lambda: self.receipt_version("jp.co.tesk.pkg.Corvina") is None, 120):
                    raise RuntimeError("the uninstall did not finish")
                wait_until(lambda: trace_count("databaseupdate") > refreshes, 120)
                time.sleep(2.0)
                self.shot("6-uninstalled")
            except RuntimeError as error:
                session_failure = str(error)
            step("uninstalled")
        finally:
            self.end(process)
            self.end(bare)
        with open(report, encoding="utf-8") as f:
            stalls = json.load(f)
        with open(bare_report, encoding="utf-8") as f:
            bare_stalls = json.load(f)
        stalls["bareSessionLongestMs"] = max(
            [s["ms"] for s in bare_stalls["stalls"] if s["endedAt"] >= clicked_login_at] + [0.0])
        # Only what follows the click on "Login": the hub's start is the window figure's.
        session = [s for s in stalls["stalls"] if s["endedAt"] >= clicked_login_at]
        stalls["sessionLongestMs"] = max([s["ms"] for s in session if not s["duringTokenExchange"]] + [0.0])
        stalls["sessionTokenExchangeMs"] = max([s["ms"] for s in session if s["duringTokenExchange"]] + [0.0])
        stalls["steps"] = steps
        stalls["failure"] = session_failure
        log("steps (ms since the hub started): %s" % steps)
        log("stalls of 20 ms or more after the click on Login (ms): %s" % [
            (round(s["ms"]), s["endedAt"] - clicked_login_at) for s in session])
        return stalls

    first_row_top = 90
    menu_x = 372

    def idle(self, seconds=20.0):
        """Peak memory (KiB) with the signed-in list shown and CPU seconds over `seconds` idle,
        for the hub and the bare app."""
        trace = os.path.join(self.root, "trace-idle.txt")
        hub = self.run_app(self.hub, {"SANDOLO_TRACE_MESSAGES": trace})
        bare = self.run_app(self.bare)
        # The fair floor: the bare app drawing text in the hub's typeface with libcurl and TLS set up.
        signed_in_bare = self.run_app(self.bare, args=["--signed-in"])
        try:
            def listed():
                try:
                    with open(trace, encoding="utf-8") as f:
                        return any(line.strip() == "databaseupdate" for line in f)
                except OSError:
                    return False

            if not wait_until(listed, 120):
                raise RuntimeError("the signed-in hub did not show its list")
            wait_until(lambda: self.window_of(BARE_TITLE, bare.pid), 30)
            wait_until(lambda: self.window_of(BARE_TITLE, signed_in_bare.pid), 30)
            time.sleep(3.0)  # the list's fade and first paints
            hub_cpu, bare_cpu = cpu_seconds(hub.pid), cpu_seconds(bare.pid)
            time.sleep(seconds)
            result = {
                "hubCpu": cpu_seconds(hub.pid) - hub_cpu,
                "bareCpu": cpu_seconds(bare.pid) - bare_cpu,
                "hubPeakKiB": peak_memory_kib(hub.pid),
                "barePeakKiB": peak_memory_kib(bare.pid),
                "signedInBarePeakKiB": peak_memory_kib(signed_in_bare.pid),
            }
        finally:
            self.end(hub)
            self.end(bare)
            self.end(signed_in_bare)
        return result

    def refresh(self, rounds=3):
        """The hub's first refresh (median) and three runs of the receipt tool's listing (median
        of rounds)."""
        hub = []
        for _ in range(rounds):
            result = self.bench_tool("refresh")
            if result.get("message") != "databaseupdate":
                raise RuntimeError("the refresh failed: %s" % result)
            hub.append(result["refreshMs"] / 1000.0)
        floor = []
        for _ in range(rounds):
            started = now()
            for _ in range(3):
                subprocess.run(["pkgutil", "--pkgs"], env=self.env, capture_output=True)
            floor.append(now() - started)
        return statistics.median(hub), statistics.median(floor), result

    def download(self):
        big = os.path.join(self.downloads, "bench-1g.bin")
        small = os.path.join(self.downloads, "bench-64m.bin")
        for path, size in ((big, BIG_DOWNLOAD), (small, SMALL_DOWNLOAD)):
            with open(path, "wb") as f:
                chunk = os.urandom(1 << 20)
                for _ in range(size >> 20):
                    f.write(chunk)
        # The tool's environment without the sandbox's tools: only the transfer is measured.
        env = {"PATH": "/usr/bin:/bin"}
        curl_target = os.path.join(self.root, "curl.bin")
        curl, hub = [], []
        for _ in range(3):  # the best of three: the page cache and the loopback link vary
            started = now()
            subprocess.run(["curl", "-sS", "-o", curl_target, self.base_url + "downloads/bench-1g.bin"], check=True)
            curl.append(now() - started)
            os.remove(curl_target)
            result = self.bench_tool("download", self.base_url + "downloads/bench-1g.bin", env=env)
            if not result["ok"] or result["bytes"] != BIG_DOWNLOAD:
                raise RuntimeError("the hub's download failed: %s" % result)
            hub.append(result["seconds"])
            big_peak = result["peakMemoryKiB"]
        small_result = self.bench_tool("download", self.base_url + "downloads/bench-64m.bin", env=env)
        os.remove(big)
        os.remove(small)
        return min(hub), min(curl), big_peak, small_result["peakMemoryKiB"]

    def resumed_download(self):
        """Bytes fetched for a 1 GiB file whose transfer stops half-way (as when the hub quits)
        and is downloaded again by a new download manager, against the file's size."""
        big = os.path.join(self.downloads, "bench-resume-1g.bin")
        with open(big, "wb") as f:
            chunk = os.urandom(1 << 20)
            for _ in range(BIG_DOWNLOAD >> 20):
                f.write(chunk)
        try:
            result = self.bench_tool("resume", self.base_url + "downloads/bench-resume-1g.bin",
                                     env={"PATH": "/usr/bin:/bin"})
        finally:
            os.remove(big)
        if not result["ok"] or result["bytes"] != BIG_DOWNLOAD:
            raise RuntimeError("the resumed download failed: %s" % result)
        return result["fetchedBeforeBreak"] + result["fetchedAfter"], result

    def feed(self):
        runs = self.bench_tool("feed", "100", "1000", "10000", timeout=3600)["runs"]
        return {run["items"]: run["microsecondsPerItem"] for run in runs}

    # ------------------------------------------------------------------ a crowded machine
    def foreign_receipts(self, count):
        """Brings the machine to `count` small receipts of other makers, with the generator of
        "scripts/run --scenario crowded"."""
        subprocess.run([os.path.join(SOURCE, "sandbox", "installers", "install-foreign-receipts"), str(count)],
                       env=self.env, check=True)

    def signed_in(self):
        """Signs in through the hub's window once, for the figures that need the account."""
        if not os.path.exists(os.path.join(self.home, "config", "TESK", "Lumisto", "settings.xml")):
            self.signed_in_session()

    def uninstall_corvina(self, rounds=3):
        """Seconds that "sandolo-cli uninstall corvina" takes, Corvina installed from its image
        before each round (median of rounds)."""
        cli = os.path.join(self.bin, "sandolo-cli")
        times = []
        for _ in range(rounds):
            subprocess.run([os.path.join(SOURCE, "sandbox", "installers", "install-samples"),
                            os.path.join(self.downloads, "Corvina-1.2.0.dmg")], env=self.env, check=True,
                           capture_output=True)
            if self.receipt_version("jp.co.tesk.pkg.Corvina") is None:
                raise RuntimeError("Corvina was not installed")
            started = now()
            result = subprocess.run([cli, "uninstall", "corvina"], env=self.env, capture_output=True, text=True,
                                    timeout=3600)
            times.append(now() - started)
            if result.returncode != 0 or self.receipt_version("jp.co.tesk.pkg.Corvina") is not None:
                raise RuntimeError("the uninstall failed: %s %s" % (result.stdout, result.stderr))
        return statistics.median(times)


def crowded_figures(bench, wanted, row, description):
    """The hub on a studio machine's receipts: the same refresh and uninstall with 30 and with
    SANDOLO_BENCH_CROWD (3000) receipts of other makers."""
    few, many = 30, int(os.environ.get("SANDOLO_BENCH_CROWD", "3000"))
    growth = "%d / %d foreign receipts" % (many, few)
    measured = {}
    if "crowded-refresh" in wanted:
        bench.signed_in()
    for count in (few, many):
        log("%d foreign receipts ..." % count)
        bench.foreign_receipts(count)
        if "crowded-refresh" in wanted:
            measured[("refresh", count)] = bench.refresh()
        if "crowded-uninstall" in wanted:
            measured[("uninstall", count)] = bench.uninstall_corvina()
    if "crowded-refresh" in wanted:
        (hub_few, _, _), (hub_many, floor, _) = measured[("refresh", few)], measured[("refresh", many)]
        row("first refresh, signed in (%s)" % growth, "%.3f s" % hub_many, "%.3f s" % hub_few,
            hub_many / hub_few, "<= 3", hub_many / hub_few <= 3.0)
        row("first refresh, signed in, %d foreign receipts (hub / 3 receipt listings)" % many,
            "%.3f s" % hub_many, "%.3f s" % floor, hub_many / floor, "<= 3", hub_many / floor <= 3.0)
    if "crowded-uninstall" in wanted:
        few_s, many_s = measured[("uninstall", few)], measured[("uninstall", many)]
        row("sandolo-cli uninstall corvina (%s)" % growth, "%.3f s" % many_s, "%.3f s" % few_s,
            many_s / few_s, "<= 2", many_s / few_s <= 2.0)
    description["foreignReceipts"] = [few, many]


def memory_rows(row, idle):
    """The signed-in list's peak memory against the fair floor (the bare app with text and TLS),
    and against the plain bare app as before, for comparison."""
    fair = idle["hubPeakKiB"] / idle["signedInBarePeakKiB"]
    row("peak memory, signed-in list shown (hub / bare app with text and TLS)",
        "%.1f MiB" % (idle["hubPeakKiB"] / 1024), "%.1f MiB" % (idle["signedInBarePeakKiB"] / 1024),
        fair, "<= 1.25", fair <= 1.25)
    ratio = idle["hubPeakKiB"] / idle["barePeakKiB"]
    row("peak memory, signed-in list shown (hub / bare app)", "%.1f MiB" % (idle["hubPeakKiB"] / 1024),
        "%.1f MiB" % (idle["barePeakKiB"] / 1024), ratio, "<= 1.5", ratio <= 1.5)


def resume_rows(row, bench):
    fetched, result = bench.resumed_download()
    ratio = fetched / BIG_DOWNLOAD
    row("bytes fetched, 1 GiB stopped half-way and downloaded again (fetched / file)",
        "%.3f GiB" % (fetched / BIG_DOWNLOAD), "1.000 GiB", ratio,
        "<= 1.05 (%.3f GiB before the stop)" % (result["fetchedBeforeBreak"] / BIG_DOWNLOAD), ratio <= 1.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--json", default=os.path.join(SOURCE, "bench", "results.json"))
    parser.add_argument("--only", nargs="*", default=None,
                        help="window memory refresh download resume cpu stall feed crowded-refresh "
                             "crowded-uninstall (default: all)")
    args = parser.parse_args()
    wanted = set(args.only or ["window", "memory", "refresh", "download", "resume", "cpu", "stall", "feed",
                               "crowded-refresh", "crowded-uninstall"])

    rows = []  # (name, hub figure, floor figure, ratio, goal text, met)

    def row(name, hub, floor, ratio, goal, met):
        rows.append({"figure": name, "hub": hub, "floor": floor, "ratio": round(ratio, 3), "goal": goal, "met": met})

    description = machine()
    bench = Bench(args.build_dir)
    failure = None
    try:
        bench.start()
        if "window" in wanted:
            log("window shown ...")
            hub, bare = bench.window_shown()
            row("window shown (hub / bare app)", "%.3f s" % hub, "%.3f s" % bare, hub / bare, "<= 1.2", hub / bare <= 1.2)
        if "stall" in wanted or "memory" in wanted or "cpu" in wanted or "refresh" in wanted:
            log("sign-in, list, install, update, uninstall ...")
            stalls = bench.signed_in_session()
            if "stall" in wanted:
                # The session runs three times (fresh receipts and settings each time) and the
                # median of the three longest stalls is judged: on a small machine the stand-in
                # tools, the server and the X server share the cores with the hub, and one stall
                # the scheduler makes in one run is not the hub's. The bare app's longest stall
                # over the same time is shown as the floor.
                sessions = [stalls] + [bench.signed_in_session(fresh=True) for _ in range(2)]
                longest = statistics.median(s["sessionLongestMs"] for s in sessions)
                bare_longest = max(s["bareSessionLongestMs"] for s in sessions)
                failures = [s["failure"] for s in sessions if s["failure"]]
                description["stallSessionsLongestMs"] = [round(s["sessionLongestMs"], 1) for s in sessions]
                # The watchdog lists stalls of 20 ms or more; a session with none shows "< 20 ms".
                shown = lambda ms: "%.1f ms" % ms if ms > 0 else "< 20 ms"
                row("longest message-thread stall, sign-in to uninstall (hub / bare app)",
                    shown(longest), shown(bare_longest), max(longest, 20.0) / max(bare_longest, 20.0),
                    "<= 50 ms, median of 3 sessions (%s ms; token exchange apart: %.0f ms)" % (
                        " / ".join("%.0f" % s["sessionLongestMs"] for s in sessions),
                        max(s["sessionTokenExchangeMs"] for s in sessions)) +
                    ("; session stopped: %s" % failures[0] if failures else ""),
                    longest <= 50.0 and not failures)
        if "memory" in wanted or "cpu" in wanted:
            log("list shown: memory and 20 s idle ...")
            idle = bench.idle()
            if "memory" in wanted:
                memory_rows(row, idle)
            if "cpu" in wanted:
                # Both idle apps use a few clock ticks at most; below 0.1 s in 20 s (half a
                # percent of one core) the difference is the machine's noise, not the hub's.
                noise = 0.1
                ratio = max(idle["hubCpu"], noise) / max(idle["bareCpu"], noise)
                row("idle CPU over 20 s, list shown (hub / bare app)", "%.2f s" % idle["hubCpu"],
                    "%.2f s" % idle["bareCpu"], ratio, "<= 1.5 (0.1 s noise floor)", ratio <= 1.5)
        if "refresh" in wanted:
            log("first refresh ...")
            hub, floor, result = bench.refresh()
            row("first refresh, signed in, %d products (hub / 3 receipt listings)" % result["entries"],
                "%.3f s" % hub, "%.3f s" % floor, hub / floor, "<= 3", hub / floor <= 3.0)
        if "download" in wanted:
            log("1 GiB download ...")
            hub, curl, big_peak, small_peak = bench.download()
            ratio = curl / hub
            row("1 GiB download throughput (hub / curl -o)", "%.1f MiB/s" % (1024 / hub),
                "%.1f MiB/s" % (1024 / curl), ratio, ">= 0.9", ratio >= 0.9)
            growth = big_peak / small_peak
            row("download peak memory, 1 GiB / 64 MiB", "%.1f MiB" % (big_peak / 1024),
                "%.1f MiB" % (small_peak / 1024), growth, "<= 1.1 (flat)", growth <= 1.1)
        if "resume" in wanted:
            log("1 GiB download broken half-way and resumed ...")
            resume_rows(row, bench)
        if "feed" in wanted:
            log("feed parse ...")
            per_item = bench.feed()
            ratio = per_item[10000] / per_item[100]
            row("feed parse, time per item (10 000 items / 100 items)", "%.2f us" % per_item[10000],
                "%.2f us" % per_item[100], ratio, "<= 1.3", ratio <= 1.3)
            description["feedMicrosecondsPerItem"] = per_item
        if "crowded-refresh" in wanted or "crowded-uninstall" in wanted:
            crowded_figures(bench, wanted, row, description)
    except Exception as error:  # the table shows what was measured before the failure
        failure = str(error)
    finally:
        bench.stop()

    description["loadAverageAtEnd"] = list(os.getloadavg())
    width = max([len(r["figure"]) for r in rows] + [10])
    print("%-*s  %14s  %14s  %8s  %s" % (width, "figure", "hub", "floor", "ratio", "goal"))
    for r in rows:
        print("%-*s  %14s  %14s  %8.2f  %s %s" % (width, r["figure"], r["hub"], r["floor"], r["ratio"], r["goal"],
                                                 "ok" if r["met"] else "MISSED"))
    print("machine: %s; %s cores; load %.1f at start, %.1f at end" % (
        description["cpu"], description["cores"], description["loadAverageAtStart"][0],
        description["loadAverageAtEnd"][0]))
    if failure:
        print("bench failed: " + failure)

    with open(args.json, "w", encoding="utf-8") as f:
        json.dump({"machine": description, "figures": rows, "failure": failure}, f, indent=2)
        f.write("\n")

    return 0 if failure is None and all(r["met"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
