"""The member's payment notice form in a real browser: a wrong key is refused with its reason,
the right one is taken, and the shop's API then buys the nick."""

import datetime
import json
import unittest

from harness import BrowserTest

# Yesterday: the form takes days of the past year.
PAID_ON = (datetime.date.today() - datetime.timedelta(days=1)).isoformat()


class PaymentForm(BrowserTest):
    def test_wrong_then_right_key(self):
        nick = "@Şeker<b>"
        self.server.seed(nick, "SEKER@MAIL.COM")
        key = self.server.approve(nick)

        self.open("/odeme-bildirim")
        self.assertEqual(self.browser.title, "Ödeme bildirimi — ZazIrod")
        self.no_script_ran()
        form = dict(nick=nick, referans="HAVALE-123", tutar="150,50", not_="Şubeden yatırdım")
        self.fill(nick=form["nick"], anahtar="ZZZZ-ZZZZ-ZZZZ", referans=form["referans"], tutar=form["tutar"])
        self.field("not").send_keys(form["not_"])
        self.set_date("tarih", PAID_ON)
        self.submit()
        self.assertIn("Ödeme anahtarı yanlış", self.text(".notice"))
        # What was typed stays, as text; the key is asked again.
        self.assertEqual(self.field("nick").get_attribute("value"), nick)
        self.assertEqual(self.field("anahtar").get_attribute("value"), "")
        self.assertEqual(self.field("tarih").get_attribute("value"), PAID_ON)
        self.shot("payment-form")

        self.fill(anahtar=key.lower().replace("-", " "))
        self.submit()
        self.assertIn("Ödeme bildiriminiz alındı", self.text(".notice"))
        self.assertIn(nick, self.text(".nick"))
        self.no_script_ran()
        # The operator sees it in the nick's life.
        self.assertIn("payment notice", self.server.command("audit", "--", nick))

        status, body = self.server.shop("POST", "/api/purchases",
                                        json.dumps({"nick": nick, "reference": "SIPARIS-9"}).encode())
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)["state"], "bought")
        # Bought: the form says no notice is needed.
        self.open("/odeme-bildirim")
        self.fill(nick=nick, anahtar=key, referans="HAVALE-123", tutar="1")
        self.set_date("tarih", PAID_ON)
        self.submit()
        self.assertIn("satın alınmış", self.text(".notice"))


if __name__ == "__main__":
    unittest.main()
