"""Shared pieces of the install benchmark's scripts: building the tools, the fixture, publishing it (hy-pack stores
at two piece sizes and a casync store), the one nginx server on 127.0.0.1 that serves all of them, and running a
contestant as a child process with its wall time, CPU time, peak memory and the bytes nginx sent it."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("HY_BENCH_BUILD", ROOT / "build" / "bench"))
CASYNC_AVG = 64 * 1024
# The launcher's channel names double as the published builds here: "v1" and "v2".
STORES = {"hy1m": 1024 * 1024, "hy64k": 64 * 1024}


def _stop_on_term(signum, frame):
    raise SystemExit(128 + signum)  # unwinds like Ctrl-C: contestants killed, nginx stopped


signal.signal(signal.SIGTERM, _stop_on_term)


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(cmd, **kw):
    log("+ " + " ".join(str(c) for c in cmd))
    return subprocess.run([str(c) for c in cmd], check=True, **kw)


def build_tools():
    """A release build of hy-bench and hy-pack of this checkout, in their own tree."""
    run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DHY_BUILD_TESTS=OFF",
         "-DHY_BUILD_BENCH=ON"], stdout=subprocess.DEVNULL)
    targets = ["hy-bench"] + (["hy-pack"] if (ROOT / "tools" / "pack" / "CMakeLists.txt").exists() else [])
    run(["cmake", "--build", BUILD, "--target", *targets])


def hy_bench():
    return Path(os.environ.get("HY_BENCH", BUILD / "bench" / "hy-bench" / "hy-bench"))


def hy_pack():
    return Path(os.environ.get("HY_PACK", BUILD / "tools" / "pack" / "hy-pack"))


def default_work(small):
    return Path(tempfile.gettempdir()) / ("hy-bench-small" if small else "hy-bench")


def make_fixture(work, small):
    """work/fixture/v1 and v2, made again only when missing or of the other size."""
    fixture = work / "fixture"
    stamp = fixture / ("small.stamp" if small else "full.stamp")
    if stamp.exists():
        return fixture
    shutil.rmtree(fixture, ignore_errors=True)
    fixture.mkdir(parents=True)
    run([hy_bench(), "fixture", "--out", fixture] + (["--small"] if small else []))
    stamp.touch()
    return fixture


def publish(work, fixture):
    """hy-pack stores (work/hy1m, work/hy64k) holding the builds bench-v1 and bench-v2, and the casync store
    (work/casync). The builds are served as the channels "v1" and "v2" (see Nginx)."""
    for name, avg in STORES.items():
        store = work / name
        stamp = store / "bench.stamp"
        # A store published before manifests were kept compressed too is published again.
        if stamp.exists() and (store / "builds" / "bench-v2" / "manifest.json.zst").exists():
            continue
        shutil.rmtree(store, ignore_errors=True)
        for version in ("v1", "v2"):
            run([hy_pack(), "--store", store, "--src", fixture / version, "--id", f"bench-{version}",
                 "--version", version, "--exe", "Binaries/Halcyra", "--created-at", "2026-01-01T00:00:00Z",
                 "--min", avg // 4, "--avg", avg, "--max", avg * 4])
        stamp.touch()
    cas = work / "casync"
    if not (cas / "bench.stamp").exists():
        shutil.rmtree(cas, ignore_errors=True)
        cas.mkdir(parents=True)
        for version in ("v1", "v2"):
            run(["casync", "make", f"--chunk-size={CASYNC_AVG}", f"--store={cas / 'default.castr'}",
                 cas / f"{version}.caidx", fixture / version], stdout=subprocess.DEVNULL)
        (cas / "bench.stamp").touch()


def warm(paths):
    """Reads every file once so that nginx serves from the page cache."""
    total = 0
    for top in paths:
        for dirpath, _, names in os.walk(top):
            for n in names:
                with open(os.path.join(dirpath, n), "rb", buffering=0) as f:
                    while True:
                        b = f.read(1 << 20)
                        if not b:
                            break
                        total += len(b)
    return total


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """One static nginx on 127.0.0.1 as a plain process (-c, -p), serving each hy-pack store at /{name}/api/... in
    the launcher's paths and the casync store at /casync/. The channel "v1" is the build bench-v1 and "v2" the
    build bench-v2, read straight from the store's builds/ folder, so both stay served at once. A manifest goes out
    as hy-devserver sends it: the compressed form the store made at publishing (manifest.json.zst, else
    manifest.json.gz) when the request accepts that coding, else the JSON as it is. Its access log holds the body
    bytes of every answer."""

    def __init__(self, work):
        self.work = work
        self.dir = Path(tempfile.mkdtemp(prefix="hy-bench-nginx-"))
        self.port = free_port()
        self.log = self.dir / "access.log"
        self.proc = None

    def config(self):
        stores = ""
        for name in STORES:
            store = self.work / name
            stores += f"""
        location ~ "^/{name}/api/chunks/([0-9a-f]{{2}})([0-9a-f]{{62}})$" {{ alias {store}/chunks/$1/$1$2; }}
        location ~ "^/{name}/api/manifest/(?<channel>v[12])$" {{
            default_type application/json; add_header Vary Accept-Encoding;
            add_header Content-Encoding $hy_manifest_coding;  # not sent when empty
            alias {store}/builds/bench-$channel/manifest.json$hy_manifest_suffix; }}"""
        user = "user root root;" if os.geteuid() == 0 else ""
        return f"""{user}
worker_processes auto;
daemon off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 120s;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    log_format bench '$msec $status $body_bytes_sent $request_uri';
    access_log {self.log} bench;
    map $http_accept_encoding $hy_manifest_coding {{
        default "";
        "~*(^|[ ,])zstd *(,|$|; *q=(1|0?\\.0*[1-9]))" zstd;  # a weight of 0 refuses the coding
        "~*(^|[ ,])gzip *(,|$|; *q=(1|0?\\.0*[1-9]))" gzip;
    }}
    map $hy_manifest_coding $hy_manifest_suffix {{ default ""; zstd .zst; gzip .gz; }}
    client_body_temp_path {self.dir}/body;
    proxy_temp_path {self.dir}/proxy;
    fastcgi_temp_path {self.dir}/fastcgi;
    uwsgi_temp_path {self.dir}/uwsgi;
    scgi_temp_path {self.dir}/scgi;
    server {{
        listen 127.0.0.1:{self.port};
        location /casync/ {{ alias {self.work}/casync/; }}{stores}
    }}
}}
"""

    def start(self):
        (self.dir / "nginx.conf").write_text(self.config())
        self.proc = subprocess.Popen(["nginx", "-c", self.dir / "nginx.conf", "-p", self.dir],
                                     stdin=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.1).close()
                return self
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("nginx did not start; see " + str(self.dir / "error.log"))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGQUIT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def url(self, prefix=""):
        return f"http://127.0.0.1:{self.port}" + (f"/{prefix}" if prefix else "")

    def log_size(self):
        try:
            return self.log.stat().st_size
        except FileNotFoundError:
            return 0

    def bytes_since(self, offset):
        """Body bytes of the answers logged after `offset`, and the number of requests."""
        with open(self.log, "rb") as f:
            f.seek(offset)
            data = f.read()
        total = requests = 0
        self.last_span = None  # (seconds from the first to the last answer, body bytes of all but the first)
        first = last = first_bytes = None
        for line in data.splitlines():
            parts = line.split()
            if len(parts) >= 3:
                total += int(parts[2])
                requests += 1
                at = float(parts[0])
                if first is None:
                    first, first_bytes = at, int(parts[2])
                last = at
        if first is not None and last > first:
            self.last_span = (last - first, total - first_bytes)
        return total, requests


class LogWatch:
    """Follows the access log from a point on and adds up body bytes as lines arrive."""

    def __init__(self, nginx, offset):
        self.path = nginx.log
        self.offset = offset
        self.bytes = 0
        self.rest = b""

    def poll(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        data = self.rest + data
        lines = data.split(b"\n")
        self.rest = lines.pop()
        for line in lines:
            parts = line.split()
            if len(parts) >= 3:
                self.bytes += int(parts[2])
        return self.bytes


def measure(cmd, nginx=None, kill_at_bytes=None, env=None):
    """Runs a contestant to its end (or kills it with SIGKILL once nginx has sent it `kill_at_bytes`). Gives a
    dict: wall, cpu (user+system of it and its waited-for children), rss (peak KiB), bytes (body bytes nginx
    sent during the run), requests, rate (bytes per second between the first and the last answer nginx logged),
    status, killed, stdout."""
    offset = nginx.log_size() if nginx else 0
    out = tempfile.TemporaryFile()
    start = time.perf_counter()
    proc = subprocess.Popen([str(c) for c in cmd], stdout=out, stdin=subprocess.DEVNULL, env=env)
    killed = False
    try:
        if kill_at_bytes is not None:
            watch = LogWatch(nginx, offset)
            while True:
                pid, status, ru = os.wait4(proc.pid, os.WNOHANG)
                if pid:
                    break
                if watch.poll() >= kill_at_bytes:
                    os.kill(proc.pid, signal.SIGKILL)
                    killed = True
                    pid, status, ru = os.wait4(proc.pid, 0)
                    break
                time.sleep(0.002)
        else:
            pid, status, ru = os.wait4(proc.pid, 0)
    except BaseException:
        proc.kill()  # never leave a contestant running behind an interrupted benchmark
        proc.wait()
        raise
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    out.seek(0)
    text = out.read().decode(errors="replace")
    got, requests = nginx.bytes_since(offset) if nginx else (0, 0)
    span = nginx.last_span if nginx else None
    return {"rate": span[1] / span[0] if span else None, "wall": wall, "cpu": ru.ru_utime + ru.ru_stime, "rss": ru.ru_maxrss, "bytes": got,
            "requests": requests, "status": proc.returncode, "killed": killed, "stdout": text}


def drop_dir(path):
    shutil.rmtree(path, ignore_errors=True)


def copy_tree(src, dst):
    """A faithful copy (times kept), used to give every contestant the same starting folder."""
    drop_dir(dst)
    run(["cp", "-a", src, dst])
