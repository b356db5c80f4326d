// The checks of the transfer request, on bytes, and the form in which nicks and passwords
// are sent.
#include "support/SharedTexts.h"
#include "transfer/TransferChecks.h"

#include <QTest>

using namespace transfer;

namespace {

// The table stores these kinds as int and checks() casts them back, so the enum needs no metatype
// declaration to be a QTest column.
enum Code { Valid, Empty, NoCity, NoSurname, BadDay, BadMonth, BadYear };

// Starts from a complete code and spoils one thing, so that a refusal can be put down to that
// kind. "0x", " 1" and "19a5" are as long as proper date parts and fail only because they are not
// plain digits; the blank in " 1" is not forgiven.
SecurityCodeAnswers code(Code kind)
{
    SecurityCodeAnswers c{"AB", "CD", "EFG", "07", "11", "1975", "VAN"};
    switch (kind) {
    case Valid: break;
    case Empty: c.clear(); break;
    case NoCity: c.CityLetters.clear(); break;
    case NoSurname: c.SurnameLetters.clear(); break;
    case BadDay: c.BirthDay = "0x"; break;
    case BadMonth: c.BirthMonth = " 1"; break;
    case BadYear: c.BirthYear = "19a5"; break;
    }
    return c;
}

} // namespace

// QTest runs a _data() slot before the slot of the same name and then calls that slot once per
// row. The checks work on code-page bytes alone, without a window or a peer.
class TestTransferChecks : public QObject {
    Q_OBJECT
private slots:
    void checks_data();
    void checks();
    void datesOfAnAcceptedRequest();
    void wireText_data();
    void wireText();
    void textsThatMustDiffer();
};

// Rows with two faults pin the order of the checks: empty text, quote, length, decorated code
// missing, normal code missing, decorated date, normal date. Moving a check in checkTransfer()
// shows up as a different refusal in one of those rows.
void TestTransferChecks::checks_data()
{
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("normalNick");
    QTest::addColumn<QByteArray>("normalPassword");
    QTest::addColumn<int>("decorated");
    QTest::addColumn<int>("normal");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<int>("field");

    // The values must go in with the order and types of the columns above, hence the casts to int.
    // FieldCount stands for "no field" in the rows that are not about length.
    const auto row = [](const char *name, const QByteArray &n, const QByteArray &p, const QByteArray &nn,
                        const QByteArray &np, Code c1, Code c2, TransferRefusal r, TransferField f = FieldCount) {
        QTest::newRow(name) << n << p << nn << np << int(c1) << int(c2) << int(r) << int(f);
    };
    row("all right", "abc", "def", "ghi", "jkl", Valid, Valid, TransferRefusal::None);
    // Trimming takes control characters as well as blanks: space, tab, 0x01 and space leave
    // nothing, so the password counts as empty.
    row("blanks and controls only", "abc", " \t\x01 ", "ghi", "jkl", Valid, Valid, TransferRefusal::FillIn);
    row("empty beats quote", "a\"bc", "def", "ghi", "", Valid, Valid, TransferRefusal::FillIn);
    // After trimming, one character is left, which would also be too short; the quote is found
    // first.
    row("quote between blanks in a password", "abc", "def", "ghi", " \" ", Valid, Valid, TransferRefusal::Quote);
    row("quote beats length", "ab", "def", "ghi\"", "jkl", Valid, Valid, TransferRefusal::Quote);
    row("quote beats missing code", "abc", "d\"ef", "ghi", "jkl", Empty, Empty, TransferRefusal::Quote);
    // Six characters are typed but two remain after trimming, one below the minimum of three that
    // "abc" just meets.
    row("two after trimming", "abc", "  de  ", "ghi", "jkl", Valid, Valid, TransferRefusal::TooShort,
        DecoratedPassword);
    // Both normal fields have two characters; the nick is reported because it comes before the
    // password.
    row("first short field wins", "abc", "def", "gh", "jk", Valid, Valid, TransferRefusal::TooShort, NormalNick);
    row("last field short", "abc", "def", "ghi", "\tjk", Valid, Valid, TransferRefusal::TooShort, NormalPassword);
    // Three bytes above ASCII are three characters in the code page and so just long enough.
    row("length counts code-page characters", "\xDD\xFE\xF0", "def", "ghi", "jkl", Valid, Valid,
        TransferRefusal::None);
    row("short beats missing code", "ab", "def", "ghi", "jkl", Empty, Empty, TransferRefusal::TooShort,
        DecoratedNick);
    row("neither code", "abc", "def", "ghi", "jkl", Empty, Empty, TransferRefusal::DecoratedCodeMissing);
    row("decorated city missing", "abc", "def", "ghi", "jkl", NoCity, Valid,
        TransferRefusal::DecoratedCodeMissing);
    row("normal code missing", "abc", "def", "ghi", "jkl", Valid, Empty, TransferRefusal::NormalCodeMissing);
    row("normal surname missing", "abc", "def", "ghi", "jkl", Valid, NoSurname,
        TransferRefusal::NormalCodeMissing);
    row("missing code beats bad date", "abc", "def", "ghi", "jkl", BadDay, Empty,
        TransferRefusal::NormalCodeMissing);
    row("decorated day", "abc", "def", "ghi", "jkl", BadDay, Valid, TransferRefusal::DecoratedCodeNumber);
    row("decorated month", "abc", "def", "ghi", "jkl", BadMonth, Valid, TransferRefusal::DecoratedCodeNumber);
    row("both dates bad", "abc", "def", "ghi", "jkl", BadYear, BadDay, TransferRefusal::DecoratedCodeNumber);
    row("normal year", "abc", "def", "ghi", "jkl", Valid, BadYear, TransferRefusal::NormalCodeNumber);
}

void TestTransferChecks::checks()
{
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, normalNick);
    QFETCH(QByteArray, normalPassword);
    QFETCH(int, decorated);
    QFETCH(int, normal);
    QFETCH(int, refusal);
    QFETCH(int, field);
    const TransferCheck c =
        checkTransfer({nick, password, normalNick, normalPassword}, code(Code(decorated)), code(Code(normal)));
    QCOMPARE(int(c.refusal), refusal);
    // The field has a meaning for TooShort alone; the other rows carry the FieldCount placeholder,
    // which must not be compared.
    if (c.refusal == TransferRefusal::TooShort)
        QCOMPARE(int(c.field), field);
}

// The two dates differ in all their parts, so exchanging the codes or the parts would be noticed.
// 31 February is accepted: the parts must be numbers, but the day is not checked against the
// month.
void TestTransferChecks::datesOfAnAcceptedRequest()
{
    SecurityCodeAnswers other = code(Valid);
    other.BirthDay = "31";
    other.BirthMonth = "02";
    other.BirthYear = "1918";
    const TransferCheck c = checkTransfer({"abc", "def", "ghi", "jkl"}, code(Valid), other);
    QCOMPARE(c.refusal, TransferRefusal::None);
    QCOMPARE(c.decoratedDate.day, 7);
    QCOMPARE(c.decoratedDate.month, 11);
    QCOMPARE(c.decoratedDate.year, 1975);
    QCOMPARE(c.normalDate.day, 31);
    QCOMPARE(c.normalDate.month, 2);
    QCOMPARE(c.normalDate.year, 1918);
}

void TestTransferChecks::wireText_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("small letters in blanks") << QByteArray("  ali veli \t") << QByteArray("ALI VELI");
    // Upper-casing by Turkish rules would give the dotted capital, a different byte on the wire.
    QTest::newRow("i becomes I, not dotted") << QByteArray("i") << QByteArray("I");
    // ş, ı, ğ and İ keep their shape; only ASCII letters change.
    QTest::newRow("Turkish letters stay") << QByteArray("\xFE\xFD\xF0\xDDx") << QByteArray("\xFE\xFD\xF0\xDDX");
    // The leading 0x01 is trimmed away and q becomes Q. The brace comes right after z in ASCII, so
    // a range one too wide would turn it into a square bracket.
    QTest::newRow("signs stay") << QByteArray("\x01q{|}~\xFF") << QByteArray("Q{|}~\xFF");
}

void TestTransferChecks::wireText()
{
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, sent);
    // The namespace is needed here, because inside the class the plain name finds the test slot
    // first.
    QCOMPARE(transfer::wireText(typed), sent);
}

// The page tests recognise a case by its text, so two equal texts would let the wrong one pass
// unnoticed.
void TestTransferChecks::textsThatMustDiffer()
{
    // Texts of the same length that are meant for other cases.
    QVERIFY(kDecoratedCodeNumber.toQString() != texts::kSendFailed.toQString());
    QVERIFY(kReply204.toQString() != texts::kReplyFailed.toQString());
    QVERIFY(kReply208.toQString() != kReply206.toQString());
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included below
// it.
QTEST_MAIN(TestTransferChecks)
#include "test_transfer_checks.moc"
