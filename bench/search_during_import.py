#!/usr/bin/env python3
"""Search latency of a served SQLite database before and during an import into it.

Serves DB (filled by tavo-study-server-load when new) with tavo-study-server on a loopback port,
sends searches from a few threads for a while, then again while `tavo-study-server
import-collection` adds a ZIP of generated records through another process, and prints p50,
p99 and the slowest search of each phase.

  bench/search_during_import.py BUILD_DIR [--games 100000] [--import 20000] [--threads 4]
"""
import argparse, json, os, random, subprocess, sys, tempfile, threading, time, urllib.parse, urllib.request, zipfile

NAMES = ["Cho Chikun", "Iyama Yuta", "Lee Sedol", "Ke Jie", "Shin Jinseo", "Go Seigen", "Otake Hideo", "Gu Li"]
EVENTS = ["Honinbo", "Meijin", "Kisei", "Oza", "Tengen", "Ing Cup"]


def write_zip(path, count):
    rng = random.Random(11)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(count):
            b, w = rng.choice(NAMES), rng.choice(NAMES)
            date = "%04d-%02d-%02d" % (1950 + rng.randrange(75), 1 + rng.randrange(12), 1 + rng.randrange(28))
            z.writestr("g%06d.sgf" % i, "(;GM[1]SZ[19]PB[%s]PW[%s]DT[%s]EV[%s]RE[B+R]C[import %d];B[pd];W[dd];B[pq];W[dp])"
                       % (b, w, date, rng.choice(EVENTS), i))


def query(rng):
    kind = rng.randrange(5)
    if kind == 0:
        return {"page": rng.randrange(1, 50)}
    if kind == 1:
        return {"player": rng.choice(NAMES)}
    if kind == 2:
        return {"tournament": rng.choice(EVENTS), "sort_by": "moves", "sort_order": "asc"}
    if kind == 4:  # a text of one or two letters that most names hold, any order
        return {"player": rng.choice(["e", "a", "o", "an", "ho", "Ko"]),
                "sort_by": rng.choice(["date", "black", "white", "result", "tournament", "moves"]),
                "sort_order": rng.choice(["asc", "desc"]), "page": rng.randrange(1, 4)}
    return {"collection": "bench", "date_from": "1990-01-01", "date_to": "1999-12-31", "sort_by": "black"}


def searches(base, stop, out, seed):
    rng = random.Random(seed)
    while not stop.is_set():
        url = base + "/api/games?" + urllib.parse.urlencode(query(rng))
        start = time.monotonic()
        try:
            with urllib.request.urlopen(url, timeout=60) as r:
                r.read()
        except Exception:
            pass
        out.append((time.monotonic() - start) * 1000)


def phase(base, threads, stop_when):
    stop = threading.Event()
    lat = []
    workers = [threading.Thread(target=searches, args=(base, stop, lat, i)) for i in range(threads)]
    for w in workers:
        w.start()
    stop_when()
    stop.set()
    for w in workers:
        w.join()
    lat.sort()
    pick = lambda p: lat[min(len(lat) - 1, int(p * len(lat)))] if lat else 0
    return len(lat), pick(0.5), pick(0.99), lat[-1] if lat else 0


def main():
    a = argparse.ArgumentParser()
    a.add_argument("build")
    a.add_argument("--games", type=int, default=100000)
    a.add_argument("--import", dest="imported", type=int, default=20000)
    a.add_argument("--threads", type=int, default=4)
    a.add_argument("--port", type=int, default=18734)
    o = a.parse_args()
    work = tempfile.mkdtemp(prefix="tavo-import-search-")
    db, zip_path = os.path.join(work, "served.db"), os.path.join(work, "games.zip")
    server_bin = os.path.join(o.build, "server", "tavo-study-server")
    subprocess.run([os.path.join(o.build, "server", "tavo-study-server-load"), "--games", str(o.games), "--db", db,
                    "--requests", "1", "--no-baseline"], check=True, stdout=subprocess.DEVNULL)
    write_zip(zip_path, o.imported)
    served = subprocess.Popen([server_bin, "serve", "--db", db, "--listen", "127.0.0.1:%d" % o.port],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        served.stdout.readline()  # "Serving ..." once the mirror is read
        base = "http://127.0.0.1:%d" % o.port
        n, p50, p99, worst = phase(base, o.threads, lambda: time.sleep(15))
        print("before the import: %d searches, p50 %.1f ms, p99 %.1f ms, slowest %.1f ms" % (n, p50, p99, worst))
        took = []

        def run_import():
            start = time.monotonic()
            subprocess.run([server_bin, "import-collection", "--db", db, "--code", "imp", "--name-en", "Imp",
                            "--name-uk", "Імп", zip_path], check=True, stdout=subprocess.DEVNULL)
            took.append(time.monotonic() - start)

        n, p50, p99, worst = phase(base, o.threads, run_import)
        print("during the import of %d games (%.1f s): %d searches, p50 %.1f ms, p99 %.1f ms, slowest %.1f ms"
              % (o.imported, took[0], n, p50, p99, worst))
        n, p50, p99, worst = phase(base, o.threads, lambda: time.sleep(15))
        print("after the import: %d searches, p50 %.1f ms, p99 %.1f ms, slowest %.1f ms" % (n, p50, p99, worst))
    finally:
        served.terminate()
        served.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
