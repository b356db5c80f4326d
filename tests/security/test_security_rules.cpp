// The save check of the security-code answers, on bytes.
#include "security/SecurityAnswerRules.h"

#include <QTest>

using security::AnswerCheck;

// Hands seven answers to security::CheckAnswers with a fixed year and compares the outcome and,
// unless the code passes, the number of the answer at fault. checkAnswers_data starts from a good
// code and spoils one answer, or two to show which fault is reported first: lengths come before
// values, then day, month and year in turn.
class TestSecurityRules : public QObject {
    Q_OBJECT
private slots:
    void checkAnswers_data();
    void checkAnswers();
};

namespace {
// Puts the accepted birth years at 1914 to 2019.
constexpr int kYear = 2024;

// A valid code with one answer replaced.
QByteArrayList validWith(int index, const QByteArray &answer)
{
    QByteArrayList a{"\xD0\xDC", "AB", "\xC7\xD6\xDD", "15", "06", "1980", "\xDE\x45H"};
    // Answers count from 1; 0 replaces nothing and gives the valid code.
    if (index > 0)
        a[index - 1] = answer;
    return a;
}
} // namespace

void TestSecurityRules::checkAnswers_data()
{
    QTest::addColumn<QByteArrayList>("answers");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("index");

    QTest::newRow("valid, Turkish letters one byte each") << validWith(0, {}) << int(AnswerCheck::Pass) << 0;
    QTest::newRow("E1 short") << validWith(1, "A") << int(AnswerCheck::SendBack) << 1;
    QTest::newRow("E3 short") << validWith(3, "AB") << int(AnswerCheck::SendBack) << 3;
    QTest::newRow("E7 long") << validWith(7, "ISTA") << int(AnswerCheck::SendBack) << 7;
    QTest::newRow("E6 short") << validWith(6, "198") << int(AnswerCheck::SendBack) << 6;
    QByteArrayList two = validWith(2, "");
    // E2 is empty and E6 too short; the lower number is reported.
    two[5] = "19";
    QTest::newRow("first short answer wins") << two << int(AnswerCheck::SendBack) << 2;
    QByteArrayList lengthFirst = validWith(7, "IS");
    // Day 32 in E4 comes earlier, but the short E7 is reported because all lengths are checked
    // first.
    lengthFirst[3] = "32";
    QTest::newRow("lengths before ranges") << lengthFirst << int(AnswerCheck::SendBack) << 7;

    QTest::newRow("day 00") << validWith(4, "00") << int(AnswerCheck::SendBack) << 4;
    QTest::newRow("day 32") << validWith(4, "32") << int(AnswerCheck::SendBack) << 4;
    QTest::newRow("day 01") << validWith(4, "01") << int(AnswerCheck::Pass) << 0;
    QByteArrayList feb31 = validWith(4, "31");
    feb31[4] = "02";
    // Day and month are checked separately, not as a calendar date.
    QTest::newRow("31 of February") << feb31 << int(AnswerCheck::Pass) << 0;
    QTest::newRow("month 00") << validWith(5, "00") << int(AnswerCheck::SendBack) << 5;
    QTest::newRow("month 13") << validWith(5, "13") << int(AnswerCheck::SendBack) << 5;
    QTest::newRow("month 12") << validWith(5, "12") << int(AnswerCheck::Pass) << 0;
    QByteArrayList dayAndMonth = validWith(4, "32");
    dayAndMonth[4] = "13";
    QTest::newRow("day before month") << dayAndMonth << int(AnswerCheck::SendBack) << 4;

    QTest::newRow("Y-4") << validWith(6, "2020") << int(AnswerCheck::SendBack) << 6;
    QTest::newRow("Y-5") << validWith(6, "2019") << int(AnswerCheck::Pass) << 0;
    QTest::newRow("Y-110") << validWith(6, "1914") << int(AnswerCheck::Pass) << 0;
    QTest::newRow("Y-111") << validWith(6, "1913") << int(AnswerCheck::SendBack) << 6;
    QTest::newRow("year ahead") << validWith(6, "2030") << int(AnswerCheck::SendBack) << 6;

    QByteArrayList dayNaN = validWith(4, "1A");
    // Month 13 would be sent back as 5, but the check has already ended at the day.
    dayNaN[4] = "13";
    QTest::newRow("day not a number ends the check") << dayNaN << int(AnswerCheck::NotANumber) << 4;
    QByteArrayList monthNaN = validWith(4, "32");
    monthNaN[4] = "X1";
    QTest::newRow("bad day found before month not a number") << monthNaN << int(AnswerCheck::SendBack) << 4;
    // The blank makes up the length of two, so only the number check stops it.
    QTest::newRow("month not a number") << validWith(5, "1 ") << int(AnswerCheck::NotANumber) << 5;
    QTest::newRow("year not a number") << validWith(6, "19A0") << int(AnswerCheck::NotANumber) << 6;
}

void TestSecurityRules::checkAnswers()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(int, outcome);
    QFETCH(int, index);
    // Checked before the copy, which would write past the array if a row had more answers.
    QCOMPARE(answers.size(), SecurityCodeAnswers::kCount);
    std::array<QByteArray, SecurityCodeAnswers::kCount> a;
    std::copy(answers.cbegin(), answers.cend(), a.begin());

    const AnswerCheck check = security::CheckAnswers(a, kYear);
    QCOMPARE(int(check.outcome), outcome);
    // A row that passes has no answer at fault, so its 0 is not compared.
    if (outcome != AnswerCheck::Pass)
        QCOMPARE(check.index, index);
}

// No application object is needed, as the check works on bytes alone.
QTEST_APPLESS_MAIN(TestSecurityRules)
#include "test_security_rules.moc"
