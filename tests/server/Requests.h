// Valid requests of each command, built field by field, for tests that send raw bytes.
#pragma once

#include "protocol/Wire.h"

#include <QByteArray>
#include <QList>

namespace testreq {

using protocol::FieldValue;

inline protocol::Request registration(const QByteArray &nick = "@KARIA", const QByteArray &mail = "ALI@MAIL.COM",
                                      const QByteArray &password = "GIZLI5")
{
    protocol::Request r;
    r.command = protocol::CommandRegister;
    r.offsets = {321, 654};
    r.values.resize(protocol::RegisterFieldCount);
    r.values[protocol::RegFingerprint] = FieldValue::of(QByteArray(32, 'a'));
    r.values[protocol::RegVersion] = FieldValue::of(QByteArray("1.2"));
    r.values[protocol::RegNick] = FieldValue::of(nick);
    r.values[protocol::RegPassword] = FieldValue::of(password);
    r.values[protocol::RegMail] = FieldValue::of(mail);
    r.values[protocol::RegFirstName] = FieldValue::of(QByteArray("Ay\xFE" "e"));
    r.values[protocol::RegSurname] = FieldValue::of(QByteArray("Y\xFDlmaz"));
    r.values[protocol::RegGender] = FieldValue::of(1);
    r.values[protocol::RegAge] = FieldValue::of(40);
    r.values[protocol::RegCity] = FieldValue::of(QByteArray("Van"));
    r.values[protocol::RegSurnameLetters] = FieldValue::of(QByteArray("YI"));
    r.values[protocol::RegGrandfatherLetters] = FieldValue::of(QByteArray("AB"));
    r.values[protocol::RegFatherLetters] = FieldValue::of(QByteArray("CDE"));
    r.values[protocol::RegBirthDay] = FieldValue::of(7);
    r.values[protocol::RegBirthMonth] = FieldValue::of(3);
    r.values[protocol::RegBirthYear] = FieldValue::of(1980);
    r.values[protocol::RegCityLetters] = FieldValue::of(QByteArray("VAN"));
    return r;
}

inline protocol::Request confirmation(const QByteArray &nick = "@KARIA", const QByteArray &mail = "ALI@MAIL.COM")
{
    return {protocol::CommandConfirm, {}, {FieldValue::of(nick), FieldValue::of(mail)}};
}

inline protocol::Request transfer()
{
    protocol::Request r;
    r.command = protocol::CommandTransfer;
    r.offsets = {200, 699};
    r.values.assign(protocol::TransferFieldCount, FieldValue::of(QByteArray("ABC")));
    for (int block : {0, protocol::kTransferBlock}) {
        r.values[std::size_t(protocol::TrDecoratedBirthDay + block)] = FieldValue::of(1);
        r.values[std::size_t(protocol::TrDecoratedBirthMonth + block)] = FieldValue::of(2);
        r.values[std::size_t(protocol::TrDecoratedBirthYear + block)] = FieldValue::of(1990);
    }
    return r;
}

// A transfer between two nicks with these passwords; both security codes are the one of
// `transferCode` in ServerFixture terms: "ABC" answers, born 1 February 1990.
inline protocol::Request transfer(const QByteArray &decorated, const QByteArray &decoratedPassword,
                                  const QByteArray &normal, const QByteArray &normalPassword)
{
    protocol::Request r = transfer();
    r.values[protocol::TrDecoratedNick] = FieldValue::of(decorated);
    r.values[protocol::TrDecoratedPassword] = FieldValue::of(decoratedPassword);
    r.values[std::size_t(protocol::TrDecoratedNick + protocol::kTransferBlock)] = FieldValue::of(normal);
    r.values[std::size_t(protocol::TrDecoratedPassword + protocol::kTransferBlock)] = FieldValue::of(normalPassword);
    return r;
}

// Where each field of an encoded request starts (the command byte at 0, then the offsets,
// then the fields); the last entry is the request's end.
inline QList<qsizetype> fieldStarts(const QByteArray &bytes)
{
    QList<qsizetype> starts{0, 1};
    if (protocol::CarriesMaskOffsets(quint8(bytes[0])))
        starts << 5 << 9;
    protocol::RequestReader r;
    std::size_t fields = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        r.feed(bytes.mid(i, 1));
        if (r.request().values.size() != fields) {
            fields = r.request().values.size();
            starts << i + 1;
        }
    }
    return starts;
}

} // namespace testreq
