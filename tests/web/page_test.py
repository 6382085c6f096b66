#!/usr/bin/env python3
"""The page in a real browser (headless chromium): its patches byte for byte against the
window's job made natively, its refusals and notices, and its memory on a 4 GiB pair.

    tests/web/page_test.py [--page build/web] [--ppfmake build/linux/ppfmake/ppfmake]

The native job is the window's: a working copy of the original cut or zero-extended to the
modified file's length, the validation block left out when the copy is cut inside or before
it and the original has other than zeros in what was cut away there, then `ppfmake c`.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BLOCK_AT, BLOCK_SIZE = 0x9320, 1024
MEMORY_BOUND = 64 << 20
args = None


def native_job_patch(original, modified, patch, scratch):
    """The patch Drovane's window makes for the pair."""
    with open(original, "rb") as f:
        data = f.read()
    length = os.path.getsize(modified)
    work = os.path.join(scratch, "work.tmp")
    with open(work, "wb") as f:
        f.write(data[:length] + bytes(max(0, length - len(data))))
    end = min(len(data), BLOCK_AT + BLOCK_SIZE)
    cut_across = length < end and end > BLOCK_AT and any(data[max(length, BLOCK_AT):end])
    switches = ["-n"] if cut_across else []
    subprocess.run([args.ppfmake, "c", *switches, work, modified, patch], check=True,
                   stdout=subprocess.DEVNULL)
    os.remove(work)
    return cut_across


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def changed(data, length, seed):
    """`data` cut or extended with random bytes to `length`, with a few runs changed."""
    rng = random.Random(seed)
    out = bytearray(data[:length]) + bytearray(rng.randbytes(max(0, length - len(data))))
    for _ in range(min(12, length)):
        at = rng.randrange(length)
        for i in range(at, min(length, at + rng.randint(1, 40))):
            out[i] ^= 0x5A
    return bytes(out)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="drovane-page-")
        cls.downloads = os.path.join(cls.scratch, "downloads")
        os.mkdir(cls.downloads)
        cls.driver = browser.start_chromium(cls.downloads)
        cls.url = "file://" + os.path.join(args.page, "index.html")

    @classmethod
    def tearDownClass(cls):
        browser.stop_chromium(cls.driver)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def page(self, url=None):
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        page = browser.Page(self.driver, url or self.url, self.downloads)
        page.use_download()
        return page

    def new_pair(self, original, modified, names=("a.map", "b.map")):
        """The two files written in a folder of their own; the folder and the files' paths."""
        folder = tempfile.mkdtemp(dir=self.scratch)
        o, m = (os.path.join(folder, name) for name in names)
        write(o, original)
        write(m, modified)
        return folder, o, m

    def pair_with_window_patch(self, original, modified, names):
        """The same, with the patch the window's job makes of them beside them; its path last."""
        folder, o, m = self.new_pair(original, modified, names)
        expected = os.path.join(folder, "expected.ppf")
        native_job_patch(o, m, expected, folder)
        return o, m, expected

    def run_pair(self, page, original, modified):
        """Makes the patch on the page; the job, the message it showed and the patch's path."""
        page.choose(original, modified)
        page.click_make()
        job = page.job()
        text = page.message(timeout=2)
        patch = page.downloaded(os.path.basename(modified) + ".ppf") if job["outcome"] == 0 else None
        return job, text, patch

    def test_patches_equal_the_window_jobs(self):
        rng = random.Random(7)
        base = rng.randbytes(100_000)
        # (what, original, modified): the modified file's length decides the working copy.
        cases = [
            ("longer", base, changed(base, 120_000, 1)),
            ("equal", base, changed(base, 100_000, 2)),
            ("identical", base, base),
            ("shorter, after the validation block", base, changed(base, 60_000, 3)),
            ("shorter, across the validation block", base, changed(base, BLOCK_AT + 100, 4)),
            ("shorter, before the validation block", base, changed(base, 0x8000, 5)),
            ("shorter across the block, zeros cut away",
             base[:BLOCK_AT + 100] + bytes(2000) + base[BLOCK_AT + 2100:],
             changed(base, BLOCK_AT + 100, 6)),
            ("one byte each", b"\x01", b"\x02"),
            ("one byte, longer", b"\x01", b"\x01\x00\x07"),
            ("shorter, one byte", base, base[:1]),
        ]
        page = self.page()
        for what, original, modified in cases:
            with self.subTest(what):
                o, m, expected = self.pair_with_window_patch(original, modified,
                                                             ("orig.map", "mod.map"))
                job, text, patch = self.run_pair(page, o, m)
                self.assertEqual(job["outcome"], 0, text)
                with open(patch, "rb") as a, open(expected, "rb") as b:
                    self.assertEqual(a.read(), b.read(), what)
                if len(modified) < len(original):
                    self.assertIn("a PPF patch cannot shorten a file", text or "")
                    self.assertIn("Original file: orig.map (100,000 bytes)", text or "")
                else:
                    self.assertIsNone(text)
                os.remove(patch)

    def test_unicode_names_over_http_to_a_picked_file(self):
        # Served as scripts/run-web.sh serves it, and written through the browser's save
        # dialog (answered here with a file of the page's own storage).
        base = random.Random(3).randbytes(300_000)
        o, m, expected = self.pair_with_window_patch(base, changed(base, 310_000, 9),
                                                     ("Оригинал データ.map", "改造 Карта é.map"))
        server = browser.Server(args.page)
        try:
            page = self.page(server.url)
            self.driver.execute_script("""
                window.drovanePicked = null;
                window.showSaveFilePicker = async (options) => {
                  const root = await navigator.storage.getDirectory();
                  window.drovanePicked = options.suggestedName;
                  return root.getFileHandle('picked.ppf', {create: true});
                };""")
            page.choose(o, m)
            page.click_make()
            job = page.job()
            self.assertEqual(job["outcome"], 0)
            self.assertEqual(page.box("fromtxt"), os.path.basename(o))
            self.assertEqual(page.box("totxt"), os.path.basename(m))
            written = self.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                navigator.storage.getDirectory()
                  .then((root) => root.getFileHandle('picked.ppf'))
                  .then((h) => h.getFile()).then((f) => f.arrayBuffer())
                  .then((b) => done(Array.from(new Uint8Array(b))));""")
            self.assertEqual(self.driver.execute_script("return window.drovanePicked"),
                             os.path.basename(m) + ".ppf")
            with open(expected, "rb") as f:
                self.assertEqual(bytes(written), f.read())
        finally:
            server.close()

    def test_dropped_files_fill_their_boxes(self):
        base = random.Random(8).randbytes(50_000)
        o, m, expected = self.pair_with_window_patch(base, changed(base, 70_000, 12),
                                                     ("dropped.map", "dropped-mod.map"))
        page = self.page()
        # A drop as the file manager makes it: a File in the drop's data, onto each box.
        for box, path in (("fromtxt", o), ("totxt", m)):
            with open(path, "rb") as f:
                data = list(f.read())
            self.driver.execute_script("""
                const [box, name, bytes] = arguments;
                const data = new DataTransfer();
                data.items.add(new File([new Uint8Array(bytes)], name));
                const el = document.getElementById(box);
                for (const type of ['dragover', 'drop'])
                  el.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true,
                                                        cancelable: true}));""",
                box, os.path.basename(path), data)
            self.assertEqual(page.box(box), os.path.basename(path))
        page.click_make()
        self.assertEqual(page.job()["outcome"], 0)
        with open(page.downloaded("dropped-mod.map.ppf"), "rb") as a, open(expected, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_refusals_and_the_busy_caption(self):
        _, o, m = self.new_pair(b"original bytes", b"modified bytes")
        page = self.page()
        page.click_make()
        self.assertEqual(page.message(5), "No Original map File")
        self.assertEqual(page.message(5), "No Moded map File")
        self.assertIsNone(page.message(1))
        page.choose(original=o)
        page.click_make()
        self.assertEqual(page.message(5), "No Moded map File")
        self.assertIsNone(page.message(1))
        self.assertEqual(page.titles(), [browser.CAPTION])  # nothing started

        page.choose(modified=m)
        page.click_make()
        self.assertEqual(page.job()["outcome"], 0)
        self.assertEqual(page.titles(), [browser.CAPTION, browser.CAPTION + browser.BUSY,
                                         browser.CAPTION])
        for control in ("fromtxt", "totxt", "Make", "FromCmd", "ToCmd"):
            self.assertTrue(self.driver.find_element("id", control).is_enabled(), control)

    def test_empty_file_is_the_fatal_error_and_makes_nothing(self):
        _, o, m = self.new_pair(b"original bytes", b"", ("a.map", "empty.map"))
        page = self.page()
        job, text, _ = self.run_pair(page, o, m)
        self.assertEqual(job["outcome"], 2)
        self.assertEqual(text, "Fatal Error")
        self.assertEqual(os.listdir(self.downloads), [])

    def run_touched_after_choosing(self, seed, touch):
        """Chooses a 3 MiB pair, lets `touch` do to the modified file's path what it will, then
        makes the patch; the job and the message it showed."""
        base = random.Random(seed).randbytes(3 << 20)
        _, o, m = self.new_pair(base, changed(base, len(base), 2 * seed + 1))
        page = self.page()
        page.choose(o, m)
        touch(m, base)
        page.click_make()
        return page.job(), page.message(5)

    def test_file_gone_before_the_job_is_the_fatal_error(self):
        # The browser's File now fails its reads.
        job, text = self.run_touched_after_choosing(5, lambda m, base: os.remove(m))
        # As in the window, whose job stops with "Fatal Error" on a modified file that is gone;
        # here the page stays, and no patch comes down.
        self.assertEqual(job["outcome"], 2)
        self.assertEqual(text, "Fatal Error")
        self.assertEqual(os.listdir(self.downloads), [])

    def test_file_changed_since_chosen_makes_no_patch(self):
        # Rewritten at the same length: the browser's File no longer reads, and a patch made of
        # what it read before would not be the modified file's.
        def rewrite(m, base):
            write(m, changed(base, len(base), 14))
            os.utime(m, (1, 1))
        job, text = self.run_touched_after_choosing(6, rewrite)
        self.assertEqual(job["outcome"], 1)
        self.assertTrue(text.startswith("The patch was not made: the patch creator could not "
                                        "read"), text)
        self.assertIn("Modified file: b.map", text)
        self.assertEqual(os.listdir(self.downloads), [])

    def test_labels_and_tab_order_are_the_windows(self):
        page = self.page()
        d = self.driver
        order = d.execute_script("""
            const seen = [];
            for (const el of document.querySelectorAll('input, button')) {
              if (el.tabIndex >= 0 && !el.hidden && !el.closest('dialog')) seen.push(el.id);
            }
            return seen;""")
        self.assertEqual(order, ["fromtxt", "totxt", "Make", "FromCmd", "ToCmd"])
        texts = {i: d.find_element("id", i).text for i in ("Make", "FromCmd", "ToCmd", "Label1")}
        self.assertEqual(texts, {"Make": "Drovane", "FromCmd": "Open Original",
                                 "ToCmd": "Open Moded", "Label1": "Coded By Basquinel"})
        for box in ("fromtxt", "totxt"):
            self.assertTrue(d.find_element("id", box).get_attribute("aria-label"))
        self.assertEqual(d.title, browser.CAPTION)
        del page

    def test_four_gib_pair_stays_under_the_memory_bound(self):
        folder = tempfile.mkdtemp(dir=self.scratch)
        o, m = os.path.join(folder, "big.map"), os.path.join(folder, "big-mod.map")
        size = 4 << 30
        with open(o, "wb") as f:
            f.truncate(size)
        with open(m, "wb") as f:
            f.truncate(size + 4096)
            for at in (BLOCK_AT + 5, 1 << 31, size - 3, size + 100):  # also past 2^32
                f.seek(at)
                f.write(b"changed")
        expected = os.path.join(folder, "expected.ppf")
        # The modified file is the longer: the window's copy would be the zero-extended
        # original, which is what c -r reads (without writing 4 GiB here).
        subprocess.run([args.ppfmake, "c", "-r", o, m, expected], check=True,
                       stdout=subprocess.DEVNULL)
        page = self.page()
        page.choose(o, m)
        page.click_make()
        # The page keeps responding meanwhile, and its progress bar moves.
        progress = page.wait(lambda: self.driver.execute_script("""
            const bar = document.getElementById('progress');
            return window.drovaneLastJob === null && !bar.hidden && bar.value > 0 && bar.value;"""),
            what="the progress bar to move")
        self.assertLess(progress, 1)
        job = page.job()
        text = page.message(timeout=2)
        self.assertEqual(job["outcome"], 0, text)
        patch = page.downloaded("big-mod.map.ppf")
        self.assertLessEqual(job["memory"], MEMORY_BOUND)
        print("\n4 GiB pair: WebAssembly memory %.1f MiB" % (job["memory"] / 2**20),
              file=sys.stderr)
        with open(patch, "rb") as a, open(expected, "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", default=os.path.join(ROOT, "build", "web"))
    parser.add_argument("--ppfmake", default=os.path.join(ROOT, "build", "linux", "ppfmake",
                                                          "ppfmake"))
    args, rest = parser.parse_known_args()
    args.page = os.path.abspath(args.page)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
