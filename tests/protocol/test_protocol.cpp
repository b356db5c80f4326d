// The shared wire format against literal bytes: a fault that encoder and reader share would
// pass every round trip, so both are held to bytes written out here by hand.
#include "protocol/Replies.h"
#include "protocol/Requests.h"
#include "protocol/Wire.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTest>

using namespace protocol;

namespace {

// 109, "A@B" and "X@Y.Z".
const QByteArray kConfirm = QByteArray::fromHex("6d" "03" "414042" "05" "5840592e5a");

// A transfer whose texts are all "A" and whose numbers are 7, 3, 1980, offsets 200 and 699.
QByteArray literalTransfer()
{
    // A masked text is a length byte, then four bytes per character, lowest byte first: 964 is
    // 0x03C4, written c4 03 00 00.
    const QByteArray a = QByteArray::fromHex("01c4030000"); // "A" masked: 200 + 699 + 65 = 964
    // One side of the transfer: five masked texts (nick, password and three of the code's letter
    // fields), day and month as single bytes, 1980 = 0x07BC as four bytes, and the city letters as
    // plain text.
    const QByteArray block = a + a + a + a + a + QByteArray::fromHex("0703bc070000") + QByteArray::fromHex("0141");
    // Command 110, the two offsets as four-byte integers, then fingerprint and version, both
    // masked, and the decorated side before the normal one.
    return QByteArray::fromHex("6e" "c8000000" "bb020000") + a + a + block + block;
}

// A registration whose texts are all "A": gender 1, age 40, born 7 3 1980, offsets 200 and 699.
QByteArray literalRegistration()
{
    // In command 108 the code's letters travel plain, while the transfer masks all of them but the
    // city's. The layout is five masked texts, two plain ones, gender and age, four plain texts,
    // the birth date and a last plain text: 17 fields.
    const QByteArray m = QByteArray::fromHex("01c4030000"), p = QByteArray::fromHex("0141");
    return QByteArray::fromHex("6c" "c8000000" "bb020000") + m + m + m + m + m + p + p + QByteArray::fromHex("0128") +
           p + p + p + p + QByteArray::fromHex("0703bc070000") + p;
}

// Reads the whole of `bytes`; false (said in the log) when the reader ends otherwise.
bool readAll(const QByteArray &bytes, RequestReader::Status expected, Request *read)
{
    RequestReader r;
    r.feed(bytes);
    *read = r.request();
    // By now the caller has been given the request, also when the status is not the expected one,
    // so a failing test can still look at what was read.
    if (r.status() == expected)
        return true;
    qWarning("reader status %d, refusal %s", int(r.status()), r.refusal());
    return false;
}

} // namespace

// Literal bytes are checked in both directions, reading and encoding. Round trips and refusals
// then cover the values the literals leave out: limits, signs, offsets in the other order and
// malformed input. The last test decodes by hand what the encoder made and compares it with the
// README, without using RequestReader.
class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void readsLiteralRequests();
    void encodesLiteralRequests();
    void typedRequestsRoundTrip();
    void refusesAtTheFirstBadByte_data();
    void refusesAtTheFirstBadByte();
    void framesOnlyWhatFits_data();
    void framesOnlyWhatFits();
    void everyCodeHasItsMeaning();
    void readmeTablesMatchTheEncoder_data();
    void readmeTablesMatchTheEncoder();
};

void TestProtocol::readsLiteralRequests()
{
    RequestReader r;
    // The confirmation is 1 + 1 + 3 + 1 + 5 = 11 bytes long. feed() returns the count it took, so
    // a caller can tell where the next data begins.
    QCOMPARE(r.feed(kConfirm + "trailing"), kConfirm.size()); // bytes after the request are not taken
    QCOMPARE(r.status(), RequestReader::Status::Complete);
    QCOMPARE(r.request().command, CommandConfirm);
    const auto c = ConfirmationRequest::decode(r.request());
    QVERIFY(c);
    QCOMPARE(c->nick, QByteArray("A@B"));
    QCOMPARE(c->mail, QByteArray("X@Y.Z"));

    Request generic;
    QVERIFY(readAll(literalTransfer(), RequestReader::Status::Complete, &generic));
    QCOMPARE(generic.offsets.MaskOffset1, 200);
    QCOMPARE(generic.offsets.MaskOffset2, 699);
    const auto t = TransferRequest::decode(generic);
    QVERIFY(t);
    // Both sides are checked because they are separate runs of fields: a shift inside the first
    // would spoil the second.
    for (const TransferRequest::Side &side : {t->decorated, t->normal}) {
        QCOMPARE(side.nick, QByteArray("A"));
        QCOMPARE(side.code.fatherLetters, QByteArray("A"));
        QCOMPARE(side.code.birthDay, 7);
        QCOMPARE(side.code.birthMonth, 3);
        QCOMPARE(side.code.birthYear, 1980);
        QCOMPARE(side.code.cityLetters, QByteArray("A"));
    }
    // A request is only what its command says.
    QVERIFY(!RegistrationRequest::decode(generic));
    QVERIFY(!ConfirmationRequest::decode(generic));

    // Upper-half characters and an empty masked field.
    const QByteArray reg = QByteArray::fromHex("6c" "c8000000" "c8000000") + QByteArray::fromHex("01" "8f020000") +
                           QByteArray(1, '\0');
    RequestReader partial;
    partial.feed(reg);
    QCOMPARE(partial.status(), RequestReader::Status::NeedMore);
    // `values` grows by one with each finished field, so two fields are in and the reader waits
    // for the third. 0x028F is 655, and 655 - 200 - 200 = 255, the highest character there is. The
    // single zero byte is a masked text of length 0, which takes no further bytes.
    QCOMPARE(partial.request().values.size(), std::size_t(2));
    QCOMPARE(partial.request().values[0].text, QByteArray("\xFF")); // the fingerprint
    QCOMPARE(partial.request().values[1].text, QByteArray());      // the version
    QVERIFY(!RegistrationRequest::decode(partial.request())); // not complete
}

void TestProtocol::encodesLiteralRequests()
{
    ConfirmationRequest c;
    c.nick = "A@B";
    c.mail = "X@Y.Z";
    QCOMPARE(c.encode(), kConfirm);
    QCOMPARE(c.encode({321, 654}), kConfirm); // 109 carries no offsets

    TransferRequest t;
    t.fingerprint = t.version = "A";
    // Both sides get the same values, as literalTransfer() uses one block twice.
    for (TransferRequest::Side *side : {&t.decorated, &t.normal}) {
        side->nick = side->password = "A";
        side->code = {"A", "A", "A", 7, 3, 1980, "A"};
    }
    QCOMPARE(t.encode({200, 699}), literalTransfer());

    RegistrationRequest r;
    r.fingerprint = r.version = r.nick = r.password = r.mail = r.firstName = r.surname = r.city = "A";
    r.gender = 1;
    r.age = 40;
    r.code = {"A", "A", "A", 7, 3, 1980, "A"};
    QCOMPARE(r.encode({200, 699}), literalRegistration());
    // The typed encode() and the way through a generic Request must produce the same bytes.
    QCOMPARE(encodeRequest(t.toRequest({200, 699})), literalTransfer());

    Request generic = t.toRequest({200, 699});
    // One value fewer than the layout of command 110 asks for. Encoding throws instead of writing
    // a short request, and decoding yields nothing.
    generic.values.pop_back();
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, encodeRequest(generic));
    QVERIFY(!TransferRequest::decode(generic));

    // A field too long for its length byte: nothing is built.
    t.normal.code.cityLetters = QByteArray(256, 'A');
    // A length byte counts up to 255, so 256 characters cannot be announced. The exception type is
    // checked exactly here; framesOnlyWhatFits accepts any std::exception.
    QVERIFY_THROWS_EXCEPTION(FieldTooLong, t.encode({200, 699}));
}

void TestProtocol::typedRequestsRoundTrip()
{
    RegistrationRequest r;
    r.fingerprint = QByteArray(32, 'f');
    r.version = "1.2";
    // The literal is split because a hex escape swallows all hex digits that follow: "\xDDA" would
    // be read as one escape instead of 0xDD and 'A'. The same holds for "\xFE" "e" below.
    r.nick = "\xAB" "KAR\xDD" "A\xBB";
    r.password = "GIZLI5";
    r.mail = "ALI@MAIL.COM";
    r.firstName = "Ay\xFE" "e";
    r.surname = "Y\xFDlmaz";
    r.gender = 1;
    // 255 is the largest value a one-byte field holds. The year -5 in the code below shows that
    // four-byte integers keep their sign.
    r.age = 255;
    r.city = "Van";
    r.code = {"YI", "AB", "CDE", 31, 12, -5, "VAN"};
    RequestReader reader;
    // The larger offset comes first here, the reverse of the literal requests, so code that
    // assumed an order or swapped the two would be noticed.
    const QByteArray bytes = r.encode({699, 200});
    QCOMPARE(reader.feed(bytes), bytes.size());
    QCOMPARE(reader.status(), RequestReader::Status::Complete);
    QCOMPARE(reader.request().offsets.MaskOffset1, 699);
    QCOMPARE(RegistrationRequest::decode(reader.request()), std::optional<RegistrationRequest>(r));

    // A value that its field cannot hold is not taken for one.
    Request generic = r.toRequest({699, 200});
    // Index 7 is the gender, after seven text fields. 256 cut down to one byte would become 0, a
    // valid-looking gender, so decode() must check the range before narrowing.
    generic.values[7] = FieldValue::of(256); // the gender
    QVERIFY(!RegistrationRequest::decode(generic));
}

// `taken` shows that the reader judges each item as soon as it is complete and does not wait for
// the rest of the request.
void TestProtocol::refusesAtTheFirstBadByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("taken"); // bytes read up to and including the bad one

    QTest::newRow("unknown command") << QByteArray::fromHex("6f00") << qsizetype(1);
    QTest::newRow("command 0") << QByteArray::fromHex("00") << qsizetype(1);
    // 0xC7 is 199, one below the lowest offset, and 0x02BC in the next row is 700, one above the
    // highest; 200 and 699 themselves are accepted elsewhere. The first offset ends at byte 1 + 4
    // = 5 and the second at byte 9.
    QTest::newRow("offset 199") << QByteArray::fromHex("6c" "c7000000" "c8000000") << qsizetype(5);
    QTest::newRow("offset 700") << QByteArray::fromHex("6e" "c8000000" "bc020000") << qsizetype(9);
    QTest::newRow("negative offset") << QByteArray::fromHex("6c" "ffffffff") << qsizetype(5);
    // 200 + 200 - 1 = 399: a character below 0.
    QTest::newRow("masked below 0") << QByteArray::fromHex("6c" "c8000000" "c8000000" "01" "8f010000")
                                    << qsizetype(14);
    // 200 + 200 + 256 = 656: a character above 255.
    QTest::newRow("masked above 255") << QByteArray::fromHex("6c" "c8000000" "c8000000" "02" "90010000" "90020000")
                                      << qsizetype(18);
}

void TestProtocol::refusesAtTheFirstBadByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, taken);
    RequestReader r;
    r.feed(bytes);
    QCOMPARE(r.status(), RequestReader::Status::Malformed);
    // For the masked rows the count is 9 header bytes, 1 length byte and 4 per character: 14 when
    // the first character is bad, 18 when the second is. In the latter row the first character is
    // 400 - 400 = 0, which is allowed.
    QCOMPARE(r.consumed(), taken);
    // Nothing more is taken once refused.
    QCOMPARE(r.feed(QByteArray(10, 'x')), qsizetype(0));
}

void TestProtocol::framesOnlyWhatFits_data()
{
    QTest::addColumn<int>("field");
    // 64 bits wide, so that the values just outside the 32-bit range, such as INT32_MAX + 1, can
    // be handed over without overflowing on the way.
    QTest::addColumn<qint64>("number");    // for a Byte or Integer field
    QTest::addColumn<QByteArray>("text");  // for a Plain or Masked field
    QTest::addColumn<bool>("framed");

    // The registration's first field of each kind.
    const std::span<const FieldKind> layout = requestLayout(CommandRegister);
    // Looks the index up in the layout itself, so the rows still hit a field of the right kind if
    // fields are moved. With the present layout it gives 7 for Byte, 15 for Integer, 5 for Plain
    // and 0 for Masked.
    const auto first = [&](FieldKind k) { return int(std::find(layout.begin(), layout.end(), k) - layout.begin()); };
    // Both byte names stand for the same index, since a limit belongs to the kind of field and not
    // to the single field.
    const int RegGender = first(FieldKind::Byte), RegAge = RegGender, RegBirthYear = first(FieldKind::Integer);
    const int RegCity = first(FieldKind::Plain), RegNick = first(FieldKind::Masked);
    QTest::newRow("byte 0") << int(RegGender) << qint64(0) << QByteArray() << true;
    QTest::newRow("byte 255") << int(RegGender) << qint64(255) << QByteArray() << true;
    QTest::newRow("byte 256") << int(RegGender) << qint64(256) << QByteArray() << false;
    QTest::newRow("byte -1") << int(RegAge) << qint64(-1) << QByteArray() << false;
    QTest::newRow("integer max") << int(RegBirthYear) << qint64(INT32_MAX) << QByteArray() << true;
    QTest::newRow("integer min") << int(RegBirthYear) << qint64(INT32_MIN) << QByteArray() << true;
    QTest::newRow("integer max + 1") << int(RegBirthYear) << qint64(INT32_MAX) + 1 << QByteArray() << false;
    QTest::newRow("integer min - 1") << int(RegBirthYear) << qint64(INT32_MIN) - 1 << QByteArray() << false;
    QTest::newRow("plain of 255") << int(RegCity) << qint64(0) << QByteArray(255, 'c') << true;
    QTest::newRow("plain of 256") << int(RegCity) << qint64(0) << QByteArray(256, 'c') << false;
    QTest::newRow("masked of 255") << int(RegNick) << qint64(0) << QByteArray(255, '\xFF') << true;
    // The limit counts characters, not bytes: 255 masked characters take 1020 bytes after the
    // length byte and are still framed, while 256 are refused.
    QTest::newRow("masked of 256") << int(RegNick) << qint64(0) << QByteArray(256, '\xFF') << false;
}

void TestProtocol::framesOnlyWhatFits()
{
    QFETCH(int, field);
    QFETCH(qint64, number);
    QFETCH(QByteArray, text);
    QFETCH(bool, framed);
    Request r;
    r.command = CommandRegister;
    // The highest offsets allowed, so that a 0xFF character gives the largest masked value there
    // can be: 699 + 699 + 255 = 1653.
    r.offsets = {699, 699};
    const std::span<const FieldKind> layout = requestLayout(CommandRegister);
    // Every field first gets a value that fits its kind, 1 or "A". Whether the request is framed
    // then depends on the one field replaced below.
    for (FieldKind k : layout)
        r.values.push_back(k == FieldKind::Byte || k == FieldKind::Integer ? FieldValue::of(1) : FieldValue::of("A"));
    const bool isNumber = layout[std::size_t(field)] == FieldKind::Byte || layout[std::size_t(field)] == FieldKind::Integer;
    r.values[std::size_t(field)] = isNumber ? FieldValue::of(number) : FieldValue::of(text);

    // WriteFields appends to a buffer that may already hold data. The text put in beforehand shows
    // whether a refusal leaves that data as it was.
    QByteArray bytes("before");
    if (!framed) {
        // Refused whole: nothing of the request is appended.
        QVERIFY_THROWS_EXCEPTION(std::exception, WriteFields(r.command, r.values, r.offsets, bytes));
        QCOMPARE(bytes, QByteArray("before"));
        return;
    }
    WriteFields(r.command, r.values, r.offsets, bytes);
    // What is framed reads back as it was given.
    Request back;
    QVERIFY(readAll(encodeRequest(r), RequestReader::Status::Complete, &back));
    QCOMPARE(back.values.size(), r.values.size());
    // A FieldValue carries a number or a text; the member that the kind does not use must read
    // back as 0 or empty.
    QCOMPARE(back.values[std::size_t(field)].number, isNumber ? number : 0);
    QCOMPARE(back.values[std::size_t(field)].text, isNumber ? QByteArray() : text);
}

// A code has a meaning only together with its request: 208 is a refused mail address for a
// registration but success for a transfer, and 100 is success for a registration but unknown to a
// transfer.
void TestProtocol::everyCodeHasItsMeaning()
{
    QCOMPARE(registerMeaning(100), RegisterMeaning::Registered);
    QCOMPARE(registerMeaning(200), RegisterMeaning::OutOfOrder);
    QCOMPARE(registerMeaning(201), RegisterMeaning::NickTaken);
    for (int c = 202; c <= 205; ++c)
        QCOMPARE(registerMeaning(quint8(c)), RegisterMeaning::NickRefused);
    QCOMPARE(registerMeaning(206), RegisterMeaning::MailTaken);
    for (int c = 207; c <= 210; ++c)
        QCOMPARE(registerMeaning(quint8(c)), RegisterMeaning::MailRefused);
    QCOMPARE(registerMeaning(0), RegisterMeaning::NotRegistered);
    QCOMPARE(registerMeaning(211), RegisterMeaning::NotRegistered);
    // Mostly the neighbours of known codes, such as 99 and 101 around 100 or 212 after 211, where
    // a range written one too wide would show.
    for (int c : {1, 99, 101, 212, 255})
        QCOMPARE(registerMeaning(quint8(c)), RegisterMeaning::Unknown);

    QCOMPARE(confirmMeaning(0), ConfirmMeaning::NotPending);
    QCOMPARE(confirmMeaning(1), ConfirmMeaning::Confirmed);
    QCOMPARE(confirmMeaning(2), ConfirmMeaning::Expired);
    QCOMPARE(confirmMeaning(3), ConfirmMeaning::Unknown);

    QCOMPARE(transferMeaning(200), TransferMeaning::OutOfOrder);
    QCOMPARE(transferMeaning(208), TransferMeaning::Transferred);
    QCOMPARE(transferMeaning(209), TransferMeaning::Unknown);
    QCOMPARE(transferMeaning(100), TransferMeaning::Unknown);

    // Every code the server can give has a name, and no code is named twice for one request.
    for (const ReplyRow &a : replyTable()) {
        QVERIFY(QByteArray(a.name) != "unknown");
        // Each row meets itself once in the inner loop, so a count of 1 means that no other row
        // has the same command and code.
        int same = 0;
        for (const ReplyRow &b : replyTable())
            same += a.command == b.command && a.code == b.code;
        QCOMPARE(same, 1);
    }
    // The 14 are registration's codes 0, 100 and 200 to 211, and the 3 are confirmation's 0, 1 and
    // 2. A new reply code needs its row in the table and a change here.
    QCOMPARE(replyTable().size(), std::size_t(14 + 3 + 9));
}

void TestProtocol::readmeTablesMatchTheEncoder_data()
{
    QTest::addColumn<int>("command");
    QTest::newRow("108") << int(protocol::CommandRegister);
    QTest::newRow("109") << int(protocol::CommandConfirm);
    QTest::newRow("110") << int(protocol::CommandTransfer);
}

// The README's byte tables, walked over a request the encoder made: each field where the
// table puts it, of the size its kind says, holding the value that was encoded.
void TestProtocol::readmeTablesMatchTheEncoder()
{
    QFETCH(int, command);
    QFile f(QStringLiteral(ZAZ_SOURCE_DIR "/README.md"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(f.readAll());
    // Only the part between the two markers is searched, so other tables in the README cannot add
    // rows. Renaming or removing a marker makes the check below fail.
    const qsizetype from = readme.indexOf(QStringLiteral("<!-- wire layouts:"));
    const qsizetype to = readme.indexOf(QStringLiteral("<!-- end of wire layouts -->"));
    QVERIFY(from >= 0 && to > from);
    // A row has four cells: command, position, field name and kind. The position may be empty;
    // MultilineOption lets ^ and $ match at each line instead of at the ends of the whole text.
    static const QRegularExpression rowPattern(QStringLiteral("^\\| (\\d+) \\| (\\d*) ?\\| ([^|]+) \\| (\\w+) \\|$"),
                                               QRegularExpression::MultilineOption);
    struct Row {
        // Position of the field's first byte, or -1 where the table leaves it empty because the
        // texts before it vary in length.
        int at;
        QString field, kind;
    };
    QList<Row> rows;
    for (const auto &m : rowPattern.globalMatch(readme.mid(from, to - from)))
        if (m.captured(1).toInt() == command)
            rows.append({m.captured(2).isEmpty() ? -1 : m.captured(2).toInt(), m.captured(3), m.captured(4)});

    // Values that tell the fields apart: lengths that differ, an empty text, a byte of 255,
    // a negative integer.
    const std::span<const protocol::FieldKind> layout = protocol::requestLayout(quint8(command));
    // Two different offsets, so that writing them in the wrong order is noticed.
    protocol::Request request{quint8(command), {213, 698}, {}};
    for (std::size_t i = 0; i < layout.size(); ++i) {
        switch (layout[i]) {
        case protocol::FieldKind::Byte:
            // Stays between 250 and 255 whatever the index, so it fits a byte while lying above
            // the signed range.
            request.values.push_back(protocol::FieldValue::of(qint64(250 + i % 6)));
            break;
        case protocol::FieldKind::Integer:
            // Beyond 16 bits and negative, so all four bytes and the sign matter; adding the index
            // makes each integer differ.
            request.values.push_back(protocol::FieldValue::of(-70000 - qint64(i)));
            break;
        case protocol::FieldKind::Plain:
        case protocol::FieldKind::Masked:
            // A letter of its own for each field, repeated 0 to 3 times, and then 0xFF: field 6
            // gives "GG\xFF" and field 4 just "\xFF".
            request.values.push_back(protocol::FieldValue::of(QByteArray(qsizetype(i % 4), char('A' + i)) + "\xFF"));
            break;
        }
    }
    // All three layouts end in a text field; this is the empty one, which still has to take its
    // length byte.
    request.values[layout.size() - 1].text.clear();
    const QByteArray bytes = protocol::encodeRequest(request);

    qsizetype at = 0;
    // Puts four bytes together, lowest first, and moves `at` past them. The casts through quint8
    // keep a byte above 127 from spreading its sign over the higher bits. When fewer than four
    // bytes are left it returns 0.
    const auto integer = [&] {
        const QByteArray b = bytes.mid(at, 4);
        at += 4;
        return b.size() == 4 ? qint32(quint32(quint8(b[0])) | quint32(quint8(b[1])) << 8 | quint32(quint8(b[2])) << 16 |
                                      quint32(quint8(b[3])) << 24)
                             : 0;
    };
    const bool offsets = protocol::CarriesMaskOffsets(quint8(command));
    // The command byte alone, or the command byte and two offsets. Fields from `header` on
    // correspond to the layout's entries from 0.
    const int header = offsets ? 3 : 1;
    // Must hold before the walk, since the row index is used below to pick from `request.values`
    // and `layout`.
    QCOMPARE(rows.size(), qsizetype(header + layout.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        const QByteArray what = row.field.toUtf8();
        // `at` has been advanced by the fields actually read, so a stated position is compared
        // with where the encoder really put the field.
        if (row.at >= 0)
            QVERIFY2(row.at == at, what.constData());
        if (i == 0) {
            QCOMPARE(row.kind, QStringLiteral("byte"));
            QCOMPARE(int(quint8(bytes[at++])), command);
            continue;
        }
        if (i < header) {
            QCOMPARE(row.kind, QStringLiteral("int32"));
            QCOMPARE(integer(), i == 1 ? request.offsets.MaskOffset1 : request.offsets.MaskOffset2);
            continue;
        }
        const std::size_t n = std::size_t(i - header);
        const protocol::FieldValue &want = request.values[n];
        // Ties the words of the README's last column to the field kinds. A word that is not listed
        // here fails the check below instead of passing as some default kind.
        static const QHash<QString, protocol::FieldKind> kinds{{QStringLiteral("byte"), protocol::FieldKind::Byte},
                                                              {QStringLiteral("int32"), protocol::FieldKind::Integer},
                                                              {QStringLiteral("text"), protocol::FieldKind::Plain},
                                                              {QStringLiteral("masked"), protocol::FieldKind::Masked}};
        QVERIFY2(kinds.contains(row.kind), what.constData());
        QVERIFY2(kinds.value(row.kind) == layout[n], what.constData());
        switch (layout[n]) {
        case protocol::FieldKind::Byte:
            QCOMPARE(qint64(quint8(bytes[at++])), want.number);
            break;
        case protocol::FieldKind::Integer:
            QCOMPARE(qint64(integer()), want.number);
            break;
        case protocol::FieldKind::Plain: {
            const int length = quint8(bytes[at++]);
            QCOMPARE(bytes.mid(at, length), want.text);
            at += length;
            break;
        }
        case protocol::FieldKind::Masked: {
            // The length counts characters, so a masked text of 3 takes 1 + 3 * 4 = 13 bytes.
            const int length = quint8(bytes[at++]);
            QByteArray text;
            // integer() also moves `at`, so the loop leaves it at the next field. The offsets add
            // up to 911: 0xFF stands in the bytes as 1166, and 1166 - 213 - 698 = 255.
            for (int c = 0; c < length; ++c)
                text.append(char(integer() - request.offsets.MaskOffset1 - request.offsets.MaskOffset2));
            QCOMPARE(text, want.text);
            break;
        }
        }
    }
    // Nothing after the last field.
    QCOMPARE(at, bytes.size());
}

// No application object is created: nothing here needs an event loop or a window.
QTEST_APPLESS_MAIN(TestProtocol)
#include "test_protocol.moc"
