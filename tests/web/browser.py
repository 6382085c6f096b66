"""The page in a real browser: Debian's chromium, headless, driven through chromium-driver.

Shared by the page's tests and its benchmark. Page drives the one window the way a user does:
files set on the two choosers, a click on Drovane, the messages read and closed, the patch
taken from the download folder.
"""
import http.server
import os
import shutil
import socketserver
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

CAPTION = "Drovane For Bigger Maps - Brain Child Of Orrintal"
BUSY = " - Making Patch Please Wait"


def start_chromium(download_dir):
    """A headless chromium with a profile of its own that downloads into download_dir."""
    binary = shutil.which("chromium")
    driver_binary = shutil.which("chromedriver")
    if not binary or not driver_binary:
        raise RuntimeError("chromium and chromedriver are needed (apt-get install chromium chromium-driver)")
    profile = tempfile.mkdtemp(prefix="drovane-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {
        "download.default_directory": download_dir,
        "download.prompt_for_download": False,
    })
    driver = webdriver.Chrome(service=Service(driver_binary), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": download_dir})
    driver._drovane_profile = profile
    return driver


def stop_chromium(driver):
    profile = getattr(driver, "_drovane_profile", None)
    driver.quit()
    if profile:
        shutil.rmtree(profile, ignore_errors=True)


class Server:
    """The built page served on 127.0.0.1 at a free port, as scripts/run-web.sh serves it."""

    def __init__(self, folder):
        handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=folder, **k)
        http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
        self.httpd = socketserver.TCPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/index.html" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Page:
    def __init__(self, driver, url, download_dir):
        self.driver = driver
        self.download_dir = download_dir
        driver.get(url)
        self.wait(lambda: driver.execute_script(
            "return typeof DrovaneWorkerMain === 'function' && document.readyState === 'complete'"))
        # Every caption the page shows, in order.
        driver.execute_script("""
            window.drovaneTitles = [document.title];
            window.drovaneClosed = 0;
            document.getElementById('message').addEventListener('close',
                () => window.drovaneClosed++);
            new MutationObserver(() => window.drovaneTitles.push(document.title))
                .observe(document.querySelector('title'), {childList: true, characterData: true,
                                                           subtree: true});""")

    def wait(self, condition, timeout=120, what="the page"):
        end = time.time() + timeout
        while time.time() < end:
            value = condition()
            if value:
                return value
            time.sleep(0.02)
        raise AssertionError("timed out waiting for " + what)

    def use_download(self):
        """Where the browser offers a save dialog a test cannot answer it: take the Blob way."""
        self.driver.execute_script("window.showSaveFilePicker = undefined;")

    def choose(self, original=None, modified=None):
        if original is not None:
            self.driver.find_element(By.ID, "fromfile").send_keys(original)
        if modified is not None:
            self.driver.find_element(By.ID, "tofile").send_keys(modified)

    def box(self, name):
        return self.driver.find_element(By.ID, name).get_attribute("value")

    def click_make(self):
        self.driver.execute_script("window.drovaneLastJob = null;")
        self.driver.find_element(By.ID, "Make").click()

    def message(self, timeout=120):
        """The text of the open message box, which is then closed with OK; None if none opens."""
        try:
            self.wait(lambda: self.driver.execute_script(
                "return document.getElementById('message').open"), timeout, "a message")
        except AssertionError:
            return None
        text = self.driver.find_element(By.ID, "message-text").text
        closed = self.driver.execute_script("return window.drovaneClosed")
        self.driver.find_element(By.ID, "message-ok").click()
        self.wait(lambda: self.driver.execute_script("return window.drovaneClosed") > closed,
                  10, "the message to close")
        return text

    def job(self, timeout=600):
        """Waits for the job the click started; its outcome and the engine's memory size."""
        return self.wait(lambda: self.driver.execute_script("return window.drovaneLastJob"),
                         timeout, "the job")

    def titles(self):
        return self.driver.execute_script("return window.drovaneTitles")

    def downloaded(self, name, timeout=120):
        path = os.path.join(self.download_dir, name)
        self.wait(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"),
                  timeout, "the download of " + name)
        return path
