// Valid requests of each command, for tests that send raw bytes or hand requests to the
// handler: the typed requests with test values, framed with the offsets the tests use.
#pragma once

#include "protocol/Requests.h"

#include <QByteArray>
#include <QList>

namespace testreq {

inline protocol::RegistrationRequest registrationFields(const QByteArray &nick = "@KARIA",
                                                       const QByteArray &mail = "ALI@MAIL.COM",
                                                       const QByteArray &password = "GIZLI5")
{
    protocol::RegistrationRequest r;
    r.fingerprint = QByteArray(32, 'a');
    r.version = "1.2";
    r.nick = nick;
    r.password = password;
    r.mail = mail;
    r.firstName = "Ay\xFE" "e";
    r.surname = "Y\xFDlmaz";
    r.gender = 1;
    r.age = 40;
    r.city = "Van";
    r.code = {"YI", "AB", "CDE", 7, 3, 1980, "VAN"};
    return r;
}

// A request as the reader hands it to the handler.
inline protocol::Request framed(const protocol::RegistrationRequest &r)
{
    return r.toRequest({321, 654});
}

inline protocol::Request registration(const QByteArray &nick = "@KARIA", const QByteArray &mail = "ALI@MAIL.COM",
                                      const QByteArray &password = "GIZLI5")
{
    return framed(registrationFields(nick, mail, password));
}

inline protocol::Request confirmation(const QByteArray &nick = "@KARIA", const QByteArray &mail = "ALI@MAIL.COM")
{
    protocol::ConfirmationRequest r;
    r.nick = nick;
    r.mail = mail;
    return r.toRequest();
}

inline protocol::TransferRequest transferFields()
{
    protocol::TransferRequest r;
    r.fingerprint = r.version = "ABC";
    for (protocol::TransferRequest::Side *side : {&r.decorated, &r.normal}) {
        side->nick = side->password = "ABC";
        side->code = {"ABC", "ABC", "ABC", 1, 2, 1990, "ABC"};
    }
    return r;
}

inline protocol::Request transfer()
{
    return transferFields().toRequest({200, 699});
}

// A transfer between two nicks with these passwords; both security codes are "ABC" answers,
// born 1 February 1990.
inline protocol::Request transfer(const QByteArray &decorated, const QByteArray &decoratedPassword,
                                  const QByteArray &normal, const QByteArray &normalPassword)
{
    protocol::TransferRequest r = transferFields();
    r.decorated.nick = decorated;
    r.decorated.password = decoratedPassword;
    r.normal.nick = normal;
    r.normal.password = normalPassword;
    return r.toRequest({200, 699});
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
