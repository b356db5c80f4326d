// The rules of the account page and the result page on their own: the order of the
// checks, the shape of an e-mail address, the forbidden characters, the birth date of a
// security code and the Alt-key codes of a nick.
#include "registration/AccountChecks.h"
#include "registration/AltCode.h"
#include "registration/RegistrationRequest.h"
#include "support/Cp1254.h"

#include <QTest>

using registration::AccountEntries;
using registration::AccountRefusal;

// Calls the rule functions directly with bytes and opens no window. Each _data slot fills the
// table for the slot of the same name, which then runs once per row.
class TestAccountRules : public QObject {
    Q_OBJECT
private slots:
    void checkOrder_data();
    void checkOrder();
    void mailShape_data();
    void mailShape();
    void forbiddenChars();
    void passwordLengthNotice();
    void birthDate_data();
    void birthDate();
    void altCodeText_data();
    void altCodeText();
};

// Many rows break more than one rule and name the refusal that must win. Together they fix this
// order: empty entries, quotes, the password repeat and the address repeat, then password length,
// address shape and the missing security code. Moving a check in checkAccount shows up here as a
// wrong refusal number.
void TestAccountRules::checkOrder_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("password2");
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<QByteArray>("mail2");
    QTest::addColumn<bool>("code");
    QTest::addColumn<bool>("agreed");
    QTest::addColumn<int>("refusal");

    const QByteArray pw("gizli1"), mail("ali.veli@mail.com");
    // The refusal travels as an int, so the enum needs no registration as a Qt meta type.
    const auto row = [&](const char *name, const QByteArray &p, const QByteArray &p2, const QByteArray &m,
                         const QByteArray &m2, bool code, bool agreed, AccountRefusal r) {
        QTest::newRow(name) << p << p2 << m << m2 << code << agreed << int(r);
    };
    row("all right", pw, pw, mail, mail, true, true, AccountRefusal::None);
    row("all empty", "", "", "", "", false, false, AccountRefusal::FillIn);
    // A blank followed by a tab counts as empty, so this is FillIn and not a repeat that differs.
    row("blank repeat of the address", pw, pw, mail, " \t ", true, true, AccountRefusal::FillIn);
    // Five blanks would be long enough for a password, so only the test for blank text can refuse
    // them.
    row("blank password", "     ", "     ", mail, mail, true, true, AccountRefusal::FillIn);
    // The two passwords differ as well, yet the quote is reported.
    row("quote before the repeat", "gizli\"", pw, mail, mail, true, true, AccountRefusal::Quote);
    row("quote in the address", pw, pw, "a\"li@mail.com", "x", true, true, AccountRefusal::Quote);
    row("passwords differ in case", "Gizli1", "gizli1", mail, mail, true, true, AccountRefusal::PasswordRepeat);
    // Blanks are not trimmed before the comparison: seven bytes against six is a difference.
    row("password with a blank more", "gizli1 ", "gizli1", mail, mail, true, true, AccountRefusal::PasswordRepeat);
    row("addresses differ in case", pw, pw, mail, "Ali.veli@mail.com", true, true, AccountRefusal::MailRepeat);
    // Sixteen bytes is one too many. The address, the code and the agreement are wrong too, but
    // the length is reported first.
    row("sixteen before the shape", QByteArray(16, 'x'), QByteArray(16, 'x'), "bad", "bad", false, false,
        AccountRefusal::PasswordTooLong);
    // Fifteen is the longest password accepted and five, in the next row, the shortest.
    row("fifteen", QByteArray(15, 'x'), QByteArray(15, 'x'), mail, mail, true, true, AccountRefusal::None);
    row("five", "abcde", "abcde", mail, mail, true, true, AccountRefusal::None);
    row("four", "abcd", "abcd", mail, mail, true, true, AccountRefusal::PasswordTooShort);
    // The run 12345 is refused at the start of a password; the next row has it after another
    // character and passes.
    row("begins with the word", "12345abc", "12345abc", mail, mail, true, true, AccountRefusal::PasswordWord);
    row("word further on", "a12345", "a12345", mail, mail, true, true, AccountRefusal::None);
    row("shape before the code", pw, pw, "ali@mail.com.", "ali@mail.com.", false, false, AccountRefusal::MailShape);
    row("code missing though agreed", pw, pw, mail, mail, false, true, AccountRefusal::SecurityCode);
    row("not agreed", pw, pw, mail, mail, true, false, AccountRefusal::Agreement);
}

void TestAccountRules::checkOrder()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, password2);
    QFETCH(QByteArray, mail);
    QFETCH(QByteArray, mail2);
    QFETCH(bool, code);
    QFETCH(bool, agreed);
    QFETCH(int, refusal);
    // The values are matched to the fields by position. The first four share one type, so a
    // changed field order would still compile and mix them up.
    const AccountEntries e{password, password2, mail, mail2, code, agreed};
    QCOMPARE(int(registration::checkAccount(e)), refusal);
}

// The at signs are counted for refused addresses as well, so the last column holds 0, 1 or 2
// independently of the validity.
void TestAccountRules::mailShape_data()
{
    QTest::addColumn<QString>("mail");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("atSigns");

    const auto row = [](const char *name, const QString &mail, bool valid, int at) {
        QTest::newRow(name) << mail << valid << at;
    };
    row("lower case", QStringLiteral("ali.veli@mail.com"), true, 1);
    row("upper case", QStringLiteral("ALI.VELI@MAIL.COM"), true, 1);
    row("name at name dot name", QStringLiteral("a@b.c"), true, 1);
    // The part from the at sign on has 9 characters, so 26 + 9 = 35 is the longest address
    // accepted; the next row has 27 + 9 = 36 and is refused.
    row("thirty-five", QStringLiteral("%1@mail.com").arg(QString(26, QLatin1Char('k'))), true, 1);
    row("thirty-six", QStringLiteral("%1@mail.com").arg(QString(27, QLatin1Char('k'))), false, 1);
    row("dot at the end", QStringLiteral("ali.veli@mail.com."), false, 1);
    row("two at signs", QStringLiteral("ali@veli@mail.com"), false, 2);
    row("no at sign", QStringLiteral("ali.veli.mail.com"), false, 0);
    row("no dot", QStringLiteral("ali@mailcom"), false, 1);
    row("blank", QStringLiteral("ali veli@mail.com"), false, 1);
    row("ğ", QStringLiteral("ağa@mail.com"), false, 1);
    row("dotless ı", QStringLiteral("alı@mail.com"), false, 1);
    row("slash", QStringLiteral("ali/veli@mail.com"), false, 1);
    row("greater-than", QStringLiteral("ali>@mail.com"), false, 1);
    row("site", QStringLiteral("ali@ZazIrod.net"), false, 1);
    row("admin", QStringLiteral("siteadmin@mail.com"), false, 1);
    row("yonetim", QStringLiteral("ali@yonetim.org"), false, 1);
    row("destek", QStringLiteral("destek1@mail.com"), false, 1);
    // Mixed case is refused too, so the search for blocked words does not depend on case.
    row("sysop", QStringLiteral("ali.SysOp@mail.com"), false, 1);
    // This word is blocked only at the start of the address; the next row has it further on and is
    // valid.
    row("root at the start", QStringLiteral("rootali@mail.com"), false, 1);
    row("root further on", QStringLiteral("aliroot@mail.com"), true, 1);
    // Two dots side by side are refused, while the first row shows that two separate dots are
    // fine.
    row("two dots", QStringLiteral("ali..veli@mail.com"), false, 1);
    // Letters outside ASCII are not upper-cased, so no blocked word is made of them.
    row("accented letters stay", QStringLiteral("âdmin@mail.com"), true, 1);
}

void TestAccountRules::mailShape()
{
    QFETCH(QString, mail);
    QFETCH(bool, valid);
    QFETCH(int, atSigns);
    // The rules work on Windows-1254 bytes. A row whose text does not fit that code page has no
    // value to take here.
    const QByteArray bytes = cp1254::fromUnicode(mail).value();
    QCOMPARE(registration::MailShapeIsValid(bytes), valid);
    QCOMPARE(registration::CountAtSigns(bytes), atSigns);
}

void TestAccountRules::forbiddenChars()
{
    // One blank, twelve Turkish letters and five signs give 18 characters. The size check below
    // makes sure that each became exactly one byte.
    const QByteArray forbidden = cp1254::fromUnicode(QStringLiteral(" ıİöÖüÜçÇşŞğĞ/,'\">")).value();
    QCOMPARE(forbidden.size(), 18);
    // Runs through all byte values and compares in both directions, so a character forbidden by
    // mistake is found as well as one let through. The byte stands between letters, so it must be
    // found away from the ends, and byte 0 must not count as forbidden.
    for (int b = 0; b < 256; ++b) {
        const QByteArray text = QByteArray("ab") + char(b) + "cd";
        QVERIFY2(registration::HasForbiddenChar(text) == forbidden.contains(char(b)), qPrintable(QString::number(b)));
    }
    QVERIFY(!registration::HasForbiddenChar(QByteArray()));
}

void TestAccountRules::passwordLengthNotice()
{
    const QString notice = cp1254::toUnicode(registration::passwordTooLongNotice());
    QCOMPARE(notice.size(), 34);
    // The number in the text has to agree with the longest password that checkAccount lets
    // through.
    QCOMPARE(notice.mid(6, 2), QStringLiteral("15"));
}

// Where the conversion must fail, the three values are zeros that birthDate() does not look at.
void TestAccountRules::birthDate_data()
{
    QTest::addColumn<QByteArray>("day");
    QTest::addColumn<QByteArray>("month");
    QTest::addColumn<QByteArray>("year");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<int>("dayValue");
    QTest::addColumn<int>("monthValue");
    QTest::addColumn<int>("yearValue");
    // A leading zero does not make the number octal or invalid: "07" is 7 and "03" is 3.
    QTest::newRow("leading zeros") << QByteArray("07") << QByteArray("03") << QByteArray("1980") << true << 7 << 3
                                   << 1980;
    QTest::newRow("last day") << QByteArray("31") << QByteArray("12") << QByteArray("2004") << true << 31 << 12
                              << 2004;
    QTest::newRow("letter in the day") << QByteArray("0x") << QByteArray("03") << QByteArray("1980") << false << 0
                                       << 0 << 0;
    QTest::newRow("empty month") << QByteArray("07") << QByteArray() << QByteArray("1980") << false << 0 << 0 << 0;
    QTest::newRow("blank in the year") << QByteArray("07") << QByteArray("03") << QByteArray("19 0") << false << 0
                                       << 0 << 0;
    // A day that its byte cannot hold would reach the server as another day.
    QTest::newRow("negative day") << QByteArray("-1") << QByteArray("03") << QByteArray("1980") << false << 0 << 0
                                  << 0;
    // One more than a byte can hold; cut to eight bits, 256 would turn into 0.
    QTest::newRow("day over a byte") << QByteArray("256") << QByteArray("03") << QByteArray("1980") << false << 0
                                     << 0 << 0;
}

void TestAccountRules::birthDate()
{
    QFETCH(QByteArray, day);
    QFETCH(QByteArray, month);
    QFETCH(QByteArray, year);
    QFETCH(bool, converts);
    // Day, month and year are the fourth to sixth answers; the other four are only filler.
    SecurityCodeAnswers code{"AB", "CD", "EFG", day, month, year, "HIJ"};
    const auto birth = registration::convertBirthDate(code);
    QCOMPARE(birth.has_value(), converts);
    // The result may be read only when it holds a value. A wrong has_value() has already ended the
    // function in the check above.
    if (converts) {
        QFETCH(int, dayValue);
        QFETCH(int, monthValue);
        QFETCH(int, yearValue);
        // The casts to int make a failed comparison print numbers.
        QCOMPARE(int(birth->day), dayValue);
        QCOMPARE(int(birth->month), monthValue);
        QCOMPARE(birth->year, yearValue);
    }
}

// Each byte becomes its decimal value with one zero in front, whatever its number of digits: 1
// gives "01", 65 gives "065" and 176 gives "0176". One blank separates the codes and none follows
// the last.
void TestAccountRules::altCodeText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("codes");
    QTest::newRow("one letter, no blank") << QByteArray("A") << QByteArray("065");
    QTest::newRow("two letters") << QByteArray("Ab") << QByteArray("065 098");
    QTest::newRow("degree sign") << QByteArray("\xB0") << QByteArray("0176");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("low and high bytes") << QByteArray("\x01\x09\xFF", 3) << QByteArray("01 09 0255");
    // A mixed nick: AB is 171, K is 75, DD is 221 and BB is 187, each written after a zero.
    QTest::newRow("nick") << QByteArray("\xABKAR\xDD\xBB") << QByteArray("0171 075 065 082 0221 0187");
}

void TestAccountRules::altCodeText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, codes);
    QCOMPARE(registration::AltCodeText(text), codes);
}

QTEST_MAIN(TestAccountRules)
#include "test_account_rules.moc"
