"""The browser tests' kit: a real zazirod-server serving HTTP on loopback, with its own store
and Maildir outbox in a temporary folder, and Chromium headless driven by Selenium.

A test case derives from BrowserTest; `server` and `browser` are shared by its tests. Paths
come from the environment CTest gives (ZAZ_SERVER_EXE, ZAZ_SEED_EXE). Nothing is skipped: a
missing browser or driver fails the test with the reason.
"""

import email
import email.policy
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.request
from urllib.parse import quote

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def env_path(name):
    value = os.environ.get(name)
    if not value or not os.path.exists(value):
        raise RuntimeError(f"{name} does not name a file ({value!r}); run through CTest")
    return value


class Server:
    """zazirod-server serve on ephemeral loopback ports; `extra` are more options."""

    def __init__(self, extra=()):
        self.exe = env_path("ZAZ_SERVER_EXE")
        self.dir = tempfile.mkdtemp(prefix="zaz-browser-")
        self.database = os.path.join(self.dir, "zazirod.sqlite")
        self.outbox = os.path.join(self.dir, "outbox")
        self.token = "shop-token-for-browser-tests"
        token_file = os.path.join(self.dir, "shop-token")
        with open(token_file, "w", encoding="ascii") as f:
            f.write(self.token + "\n")
        os.chmod(token_file, 0o600)
        self.args = [
            "serve", "--config", "/dev/null", "--database", self.database, "--outbox", self.outbox,
            "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--hash-ops", "1", "--hash-mem", "8",
            "--mail-poll", "200", "--shop-token-file", token_file,
            "--refused-domains", os.path.join(self.dir, "refused.txt"),
            "--reserved-nicks", os.path.join(self.dir, "reserved.txt"),
        ] + list(extra)
        self.process = None
        self.log_path = os.path.join(self.dir, "server.log")
        self.http_port = None
        self.port = None

    def start(self):
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([self.exe] + self.args, stderr=self.log, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            text = self.log_text()
            http = re.search(r"HTTP at https?://\S+:(\d+)/", text)
            wizard = re.search(r"listening on (?:\[[0-9a-fA-F:.]*\]|[0-9.]+):(\d+)", text)
            if http and wizard:
                self.http_port, self.port = int(http.group(1)), int(wizard.group(1))
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("the server did not start:\n" + self.log_text())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.http_port}{path}"

    def command(self, *args, input=None):
        """An operator command on this server's store (`input` on its standard input); its output,
        or an error with it."""
        done = subprocess.run([self.exe, "--config", "/dev/null", "--database", self.database,
                               "--outbox", self.outbox] + list(args), input=input, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"zazirod-server {' '.join(args)}: {done.returncode}\n{done.stdout}{done.stderr}")
        return done.stdout

    def seed(self, nick, mail, state="confirmed"):
        """An application of `nick` (UTF-8) in state pending or confirmed."""
        done = subprocess.run([env_path("ZAZ_SEED_EXE"), self.database, nick, mail, state],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"seed {nick}: {done.stderr}")

    def mails(self, subject=None):
        """The bodies (text) of the mails in the outbox, oldest first; those with `subject` when given."""
        folder = os.path.join(self.outbox, "new")
        bodies = []
        if not os.path.isdir(folder):
            return bodies
        for name in sorted(os.listdir(folder), key=lambda n: os.path.getmtime(os.path.join(folder, n))):
            with open(os.path.join(folder, name), "rb") as f:
                message = email.message_from_binary_file(f, policy=email.policy.default)
            if subject is None or message["Subject"] == subject:
                body = message.get_body(("plain",))
                bodies.append(body.get_content() if body else "")
        return bodies

    def wait_for_mail(self, subject, count=1, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.mails(subject)
            if len(found) >= count:
                return found
            time.sleep(0.1)
        raise AssertionError(f"no mail {subject!r} within {timeout} s:\n" + self.log_text())

    def approve(self, nick):
        """Approves a confirmed application as the operator would; the payment key of its mail."""
        self.command("approve", "--", nick)
        body = self.wait_for_mail("Süslü nick başvurunuz onaylandı")[-1]
        after = body[body.index("ödeme anahtarını"):]
        return next(line.strip() for line in after.splitlines() if line.startswith("    "))

    def shop(self, method, path, body=None):
        """A call to the shop's API with its token: (status, body)."""
        request = urllib.request.Request(self.url(path), data=body, method=method,
                                         headers={"Authorization": "Bearer " + self.token,
                                                  "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()


def start_browser():
    """Chromium headless through its driver; an error that says what is missing."""
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.path.exists(path):
            raise RuntimeError(f"{path} is missing: install the Debian package {package} (scripts/setup.sh does)")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        raise RuntimeError(f"Selenium is missing: install the Debian package python3-selenium ({e})")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # CI runs as root, where Chromium's sandbox cannot start.
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--window-size=1200,900", "--lang=tr-TR"):
        options.add_argument(argument)
    browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    browser.set_page_load_timeout(30)
    return browser


class BrowserTest(unittest.TestCase):
    """A server and a browser for the test case's tests; `server_options` are more options."""

    server_options = ()

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.server_options)
        cls.server.start()
        try:
            cls.browser = start_browser()
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()

    # Page helpers.
    def open(self, path):
        self.browser.get(self.server.url(path))

    def field(self, name):
        from selenium.webdriver.common.by import By
        return self.browser.find_element(By.NAME, name)

    def fill(self, **fields):
        """Types into the named fields of the page's form (clearing them first)."""
        for name, value in fields.items():
            element = self.field(name)
            element.clear()
            element.send_keys(value)

    def set_date(self, name, iso):
        """A date field set to `iso` (2026-12-02): how a date picker takes typing depends on the
        browser's locale, the value it sends does not."""
        self.browser.execute_script("arguments[0].value = arguments[1]", self.field(name), iso)

    def submit(self, button_text=None):
        """Clicks the form's button (the one with `button_text`, or the only one) and waits for the next page."""
        from selenium.webdriver.common.by import By
        buttons = self.browser.find_elements(By.CSS_SELECTOR, "button[type=submit], button:not([type])")
        if button_text is not None:
            buttons = [b for b in buttons if b.text.strip() == button_text]
        self.assertTrue(buttons, f"no button {button_text!r}")
        self.click_and_wait(buttons[0])

    def click_and_wait(self, element):
        """Clicks a button or link and waits for the next page."""
        from selenium.webdriver.common.by import By
        old = self.browser.find_element(By.TAG_NAME, "html")
        element.click()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                old.is_enabled()  # raises once the page has been replaced
            except Exception:
                return
            time.sleep(0.05)
        self.fail("the next page did not load")

    def text(self, css="main"):
        from selenium.webdriver.common.by import By
        return self.browser.find_element(By.CSS_SELECTOR, css).text

    def no_script_ran(self):
        """Neither script nor inline style on the page: the policy allows none, the pages need none."""
        source = self.browser.page_source
        self.assertNotIn("<script", source)
        self.assertNotIn(" style=", source)

    def shot(self, name):
        """A screenshot for the README, when ZAZ_SCREENSHOTS names a folder."""
        folder = os.environ.get("ZAZ_SCREENSHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            self.browser.save_screenshot(os.path.join(folder, name + ".png"))


def nick_path(nick):
    """A nick as a URL path segment holds it."""
    return quote(nick, safe="")
