"""A decorated nick's whole life on one machine, with the server started as scripts/run.sh starts
it (its HTTP listener, a shop token of its own, a staff account made on standard input): the
wizard registers the nick through its pages, the code from the mail confirms it, staff approve it
in the browser, the member sends the payment notice with the key from the approval mail, the
shop's API marks it bought, and the wizard's transfer page moves a normal nick's points onto it."""

import datetime
import json
import os
import re
import subprocess
import unittest

from harness import env_path
from test_console import ConsoleCase

NICK = "@HÂYAT"  # Â: a palette sign beyond ASCII, so the nick crosses every edge in UTF-8
NICK_PASSWORD = "Gizli5"
MAIL = "hayat@mail.com"
# A normal member as the site's members file has it; the answers are the wizard kit's.
NORMAL = "ESKIUYE,sifre2,KL,MN,OPR,31,12,1950,VAN,okey=1500;tavla=800\n"


class WholeLife(ConsoleCase):
    def wizard(self, *args, code_from=None):
        """The wizard, offscreen, through its pages; what it printed, and whether the step succeeded."""
        process = subprocess.Popen([env_path("ZAZ_LIFE_WIZARD_EXE")] + [str(a) for a in args],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, encoding="utf-8",
                                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        printed = []
        if code_from is not None:
            line = process.stdout.readline()
            printed.append(line)
            if line.strip() == "code?":
                process.stdin.write(code_from() + "\n")
                process.stdin.flush()
        out, err = process.communicate(timeout=120)
        printed += [out, err]
        return "".join(printed), process.returncode == 0

    def test_the_whole_life(self):
        from selenium.webdriver.common.by import By

        # The member registers in the wizard and types the code the mail brought.
        def code():
            body = self.server.wait_for_mail("Süslü nick başvurunuzun onay kodu")[-1]
            return next(line.strip() for line in body.splitlines() if line.startswith("    "))

        printed, ok = self.wizard("register", self.server.port, NICK, NICK_PASSWORD, MAIL, code_from=code)
        self.assertTrue(ok, printed)
        self.assertIn("confirmed: " + NICK, printed)

        # Staff approve it from the queue.
        self.signed_in()
        self.click_and_wait(self.button(self.entry(NICK), "Onayla"))
        self.assertIn(NICK + " onaylandı", self.text(".notice"))
        body = self.server.wait_for_mail("Süslü nick başvurunuz onaylandı")[-1]
        after = body[body.index("ödeme anahtarını"):]
        key = next(line.strip() for line in after.splitlines() if line.startswith("    "))
        self.assertRegex(key, r"^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$")

        # The member sends the payment notice with that key.
        self.open("/odeme-bildirim")
        self.fill(nick=NICK, anahtar=key, referans="HAVALE-77", tutar="150")
        self.set_date("tarih", (datetime.date.today() - datetime.timedelta(days=1)).isoformat())
        self.submit()
        self.assertIn("Ödeme bildiriminiz alındı", self.text(".notice"))

        # The shop marks it bought when the money has come; staff see the whole life.
        status, reply = self.server.shop("POST", "/api/purchases",
                                         json.dumps({"nick": NICK, "reference": "SIPARIS-77"}).encode())
        self.assertEqual(status, 200, reply)
        self.assertEqual(json.loads(reply)["state"], "bought")
        self.server.wait_for_mail("Süslü nickiniz kullanıma açıldı")
        self.signed_in()
        self.click_and_wait(self.browser.find_element(By.LINK_TEXT, "Ara"))
        self.fill(q=NICK)
        self.submit("Ara")
        self.click_and_wait(self.browser.find_element(By.LINK_TEXT, NICK))
        life = self.text("table.audit")
        for step in ("başvurdu", "e-posta adresini onayladı", "ayse onayladı", "ödeme bildirimi gönderdi referans: HAVALE-77",
                     "mağaza satın alındı olarak işaretledi referans: SIPARIS-77"):
            self.assertIn(step, life)

        # The member moves the points of the old normal nick onto the bought one.
        self.server.command("--hash-ops", "1", "--hash-mem", "8", "add-member", input=NORMAL)
        printed, ok = self.wizard("transfer", self.server.port, NICK, NICK_PASSWORD, "ESKIUYE", "sifre2")
        self.assertTrue(ok, printed)
        shown = self.server.command("show-member", "--", NICK)
        self.assertTrue(re.search(r"okey\D+1500", shown) and re.search(r"tavla\D+800", shown), shown)


if __name__ == "__main__":
    unittest.main()
