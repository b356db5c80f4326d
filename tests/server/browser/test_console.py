"""The staff console in Chromium: sign in, approve from the queue, refuse with a reason, find a
nick, read its life, mark it bought, sign out; a session left idle past its time goes back to
the sign-in."""

import time
import unittest

from harness import BrowserTest

PASSWORD = "uzun-bir-parola"


def add_staff(server, name):
    """A staff account made as the operator makes it: the password on standard input."""
    server.command("--hash-ops", "1", "--hash-mem", "8", "add-staff", name, input=PASSWORD + "\n")


class ConsoleCase(BrowserTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        add_staff(cls.server, "ayse")

    def sign_in(self):
        self.open("/konsol/giris")
        self.fill(ad="ayse", parola=PASSWORD)
        self.submit("Giriş")
        self.assertTrue(self.browser.current_url.endswith("/konsol"), self.browser.current_url)

    def signed_in(self):
        self.open("/konsol")
        if "/konsol/giris" in self.browser.current_url:
            self.sign_in()

    def entry(self, nick):
        """The queue's entry of a nick."""
        from selenium.webdriver.common.by import By
        for article in self.browser.find_elements(By.CSS_SELECTOR, "article.entry"):
            if article.find_element(By.CSS_SELECTOR, ".nick-big").text == nick:
                return article
        self.fail(f"{nick} is not in the queue:\n{self.text()}")

    def button(self, within, text):
        from selenium.webdriver.common.by import By
        for b in within.find_elements(By.TAG_NAME, "button"):
            if b.text.strip() == text:
                return b
        self.fail(f"no button {text!r}")


class ConsoleTest(ConsoleCase):
    def test_approve_from_the_queue(self):
        self.server.seed("@ONAY", "onay@mail.com")
        self.signed_in()
        entry = self.entry("@ONAY")
        self.assertIn("Alt kodları: 064 079 078 065 089", entry.text)
        self.assertIn("onay@mail.com", entry.text)
        self.shot("console-queue")
        self.no_script_ran()
        self.click_and_wait(self.button(entry, "Onayla"))
        self.assertIn("@ONAY onaylandı", self.text(".notice"))
        self.assertNotIn("@ONAY", self.text("main").replace("@ONAY onaylandı", ""))
        body = self.server.wait_for_mail("Süslü nick başvurunuz onaylandı")[-1]
        self.assertIn("@ONAY nicki için yaptığınız başvuru onaylandı", body)

    def test_refuse_with_a_reason(self):
        self.server.seed("@RET", "ret@mail.com")
        self.signed_in()
        reason = self.server.command("refusal-reasons").splitlines()[2].split("\t", 1)[1]
        # The reason's button only asks: the page names the nick and the reason, and nothing is
        # refused until it is answered.
        self.click_and_wait(self.button(self.entry("@RET"), reason))
        self.assertEqual(self.text(".nick-big"), "@RET")
        self.assertIn("Sebebi: " + reason, self.text("main"))
        self.no_script_ran()
        self.assertIn("@RET", self.server.command("list", "--state", "confirmed"))
        # Going back changes nothing; asked again and answered, it is refused.
        from selenium.webdriver.common.by import By
        self.click_and_wait(self.browser.find_element(By.LINK_TEXT, "Vazgeç"))
        self.assertTrue(self.browser.current_url.endswith("/konsol"), self.browser.current_url)
        self.click_and_wait(self.button(self.entry("@RET"), reason))
        self.submit("Evet, reddet")
        self.assertIn("@RET reddedildi", self.text(".notice"))
        self.assertIn("@RET", self.server.command("list", "--state", "refused"))
        bodies = self.server.wait_for_mail("Süslü nick başvurunuz onaylanmadı")
        self.assertTrue(any("@RET" in b and "Sebebi: " + reason in b for b in bodies), bodies)

    def test_find_a_nick_read_its_life_and_mark_it_bought(self):
        from selenium.webdriver.common.by import By
        self.server.seed("@ARANAN", "aranan@mail.com")
        self.server.approve("@ARANAN")
        self.signed_in()
        self.click_and_wait(self.browser.find_element(By.LINK_TEXT, "Ara"))
        self.fill(q="arana")
        self.submit("Ara")
        self.click_and_wait(self.browser.find_element(By.LINK_TEXT, "@ARANAN"))
        life = self.text("table.audit")
        for step in ("başvurdu", "e-posta adresini onayladı", "operatör (terminal) onayladı"):
            self.assertIn(step, life)
        self.assertIn("Süslü nick başvurunuz onaylandı", self.text("table.mails"))
        self.shot("console-nick")
        self.fill(referans="SIP-42")
        self.submit("Satın alındı olarak işaretle")
        self.assertIn("@ARANAN satın alındı olarak işaretlendi", self.text(".notice"))
        self.assertIn("ayse satın alındı olarak işaretledi referans: SIP-42", self.text("table.audit"))
        self.server.wait_for_mail("Süslü nickiniz kullanıma açıldı")
        status, body = self.server.shop("GET", "/api/applications/%40ARANAN")
        self.assertEqual(status, 200)
        self.assertIn(b"bought", body)

    def test_sign_out(self):
        from selenium.webdriver.common.by import By
        self.signed_in()
        self.click_and_wait(self.browser.find_element(By.CSS_SELECTOR, "form.signout button"))
        self.assertIn("/konsol/giris", self.browser.current_url)
        self.assertIn("Çıkış yaptınız.", self.text(".notice"))
        self.open("/konsol/posta")
        self.assertIn("/konsol/giris", self.browser.current_url)


class TimedOutSessionTest(ConsoleCase):
    server_options = ("--staff-idle-timeout", "1")

    def test_an_idle_session_goes_back_to_the_sign_in(self):
        from selenium.webdriver.common.by import By
        self.sign_in()
        time.sleep(2.2)
        self.click_and_wait(self.browser.find_element(By.LINK_TEXT, "Posta kutusu"))
        self.assertIn("/konsol/giris", self.browser.current_url)
        self.assertIn("Oturumunuz sona erdi", self.text(".notice"))
        # Signing in again lands on the page it was going to.
        self.fill(ad="ayse", parola=PASSWORD)
        self.submit("Giriş")
        self.assertTrue(self.browser.current_url.endswith("/konsol/posta"), self.browser.current_url)


if __name__ == "__main__":
    unittest.main()
