#!/usr/bin/env python3
"""The page against native `ppfmake c` pinned to one processor, on the same pair, side by side.

    bench/web/bench.py <original> <modified> [--page build/web] [--ppfmake ...] [--reps 5]

Each round runs `taskset -c 0 ppfmake c` on the pair and then the page's job in headless
chromium (from the click on Drovane to the job's end, the patch gathered for download);
prints the medians and their ratio, and checks that both patches are the same.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", ".."))
sys.path.insert(0, os.path.join(root, "tests", "web"))
import browser  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("original")
parser.add_argument("modified")
parser.add_argument("--page", default=os.path.join(root, "build", "web"))
parser.add_argument("--ppfmake", default=os.path.join(root, "build", "linux", "ppfmake", "ppfmake"))
parser.add_argument("--reps", type=int, default=5)
args = parser.parse_args()
args.original, args.modified = os.path.abspath(args.original), os.path.abspath(args.modified)

scratch = tempfile.mkdtemp(prefix="drovane-web-bench-")
downloads = os.path.join(scratch, "downloads")
os.mkdir(downloads)
native_patch = os.path.join(scratch, "native.ppf")
name = os.path.basename(args.modified) + ".ppf"
driver = browser.start_chromium(downloads)
native, page_times, memory = [], [], 0
try:
    page = browser.Page(driver, "file://" + os.path.join(os.path.abspath(args.page), "index.html"),
                        downloads)
    page.use_download()
    page.choose(args.original, args.modified)
    for _ in range(args.reps):
        start = time.perf_counter()
        subprocess.run(["taskset", "-c", "0", args.ppfmake, "c", args.original, args.modified,
                        native_patch], check=True, stdout=subprocess.DEVNULL)
        native.append(time.perf_counter() - start)

        for f in os.listdir(downloads):
            os.remove(os.path.join(downloads, f))
        start = time.perf_counter()
        page.click_make()
        job = page.job(timeout=3600)
        page_times.append(time.perf_counter() - start)
        if job["outcome"] != 0:
            sys.exit("the page made no patch: %s" % page.message(2))
        memory = max(memory, job["memory"])
        with open(page.downloaded(name), "rb") as a, open(native_patch, "rb") as b:
            if a.read() != b.read():
                sys.exit("the page's patch differs from ppfmake's")
finally:
    browser.stop_chromium(driver)
    shutil.rmtree(scratch, ignore_errors=True)

n, p = statistics.median(native), statistics.median(page_times)
print("native ppfmake c, 1 processor: %.3f s (median of %d)" % (n, args.reps))
print("the page in chromium:          %.3f s (median of %d)" % (p, args.reps))
print("the page / native:             %.1f" % (p / n))
print("WebAssembly memory:            %.1f MiB at most" % (memory / 2**20))
