// The three requests as types: 108, 109 and 110. Each type lists its fields once, in wire order
// with their kinds (its fields() function), and its layout, its encoding and its decoding all
// come from that list, so a field's place on the wire is written in one place only.
#pragma once

#include "protocol/Wire.h"

#include <QByteArray>

#include <optional>
#include <span>
#include <vector>

namespace protocol {

namespace detail {

// Walks a request's fields and notes their kinds.
struct KindCollector {
    std::vector<FieldKind> kinds;
    void byte(const quint8 &) { kinds.push_back(FieldKind::Byte); }
    void integer(const qint32 &) { kinds.push_back(FieldKind::Integer); }
    void plain(const QByteArray &) { kinds.push_back(FieldKind::Plain); }
    void masked(const QByteArray &) { kinds.push_back(FieldKind::Masked); }
};

// Walks a request's fields and notes their values.
struct ValueWriter {
    std::vector<FieldValue> values;
    void byte(const quint8 &v) { values.push_back(FieldValue::of(qint64(v))); }
    void integer(const qint32 &v) { values.push_back(FieldValue::of(qint64(v))); }
    void plain(const QByteArray &t) { values.push_back(FieldValue::of(t)); }
    void masked(const QByteArray &t) { values.push_back(FieldValue::of(t)); }
};

// Walks a request's fields and fills them from values in layout order; ok turns false at a
// value that does not fit its field.
struct ValueReader {
    const std::vector<FieldValue> &values;
    std::size_t next = 0;
    bool ok = true;

    const FieldValue *take()
    {
        if (next >= values.size()) {
            ok = false;
            return nullptr;
        }
        return &values[next++];
    }
    void byte(quint8 &v)
    {
        const FieldValue *f = take();
        if (f && f->number >= 0 && f->number <= 255)
            v = quint8(f->number);
        else
            ok = false;
    }
    void integer(qint32 &v)
    {
        const FieldValue *f = take();
        if (f && f->number >= INT32_MIN && f->number <= INT32_MAX)
            v = qint32(f->number);
        else
            ok = false;
    }
    void plain(QByteArray &t)
    {
        if (const FieldValue *f = take())
            t = f->text;
    }
    void masked(QByteArray &t) { plain(t); }
};

} // namespace detail

// What every request type has; Derived lists its fields in a static fields(self, visitor).
template <class Derived, quint8 Command>
struct TypedRequest {
    static constexpr quint8 kCommand = Command;

    // The kinds of the fields in wire order, as the reader walks them.
    static std::span<const FieldKind> layout()
    {
        static const std::vector<FieldKind> kinds = [] {
            detail::KindCollector c;
            Derived d;
            Derived::fields(d, c);
            return c.kinds;
        }();
        return kinds;
    }

    // The request as the reader hands it over; the offsets are kept only by the commands
    // that carry them.
    Request toRequest(const MaskOffsets &offsets = {}) const
    {
        detail::ValueWriter w;
        Derived::fields(static_cast<const Derived &>(*this), w);
        return {Command, CarriesMaskOffsets(Command) ? offsets : MaskOffsets{}, std::move(w.values)};
    }

    // The whole request in one byte string: command byte, offsets where carried, fields.
    // Throws FieldTooLong and leaves nothing half-built.
    QByteArray encode(const MaskOffsets &offsets = {}) const { return encodeRequest(toRequest(offsets)); }

    // The typed form of a request read in; nullopt when it is another command or its values
    // do not fit the fields.
    static std::optional<Derived> decode(const Request &request)
    {
        if (request.command != Command || request.values.size() != layout().size())
            return std::nullopt;
        Derived d;
        detail::ValueReader r{request.values};
        Derived::fields(d, r);
        if (!r.ok)
            return std::nullopt;
        return d;
    }

    bool operator==(const TypedRequest &) const = default;
};

// A security code as it travels: the letter answers, the birth date as numbers, the city letters.
struct SecurityCodeFields {
    QByteArray surnameLetters;
    QByteArray grandfatherLetters;
    QByteArray fatherLetters;
    quint8 birthDay = 0;
    quint8 birthMonth = 0;
    qint32 birthYear = 0;
    QByteArray cityLetters;

    bool operator==(const SecurityCodeFields &) const = default;
};

// 108: an application for a decorated nick.
struct RegistrationRequest : TypedRequest<RegistrationRequest, CommandRegister> {
    QByteArray fingerprint; // of the program that sends it
    QByteArray version;
    QByteArray nick;
    QByteArray password;
    QByteArray mail;
    QByteArray firstName;
    QByteArray surname;
    quint8 gender = 0; // 0 male, 1 female
    quint8 age = 0;
    QByteArray city;
    SecurityCodeFields code;

    template <class Self, class Visitor>
    static void fields(Self &r, Visitor &v)
    {
        v.masked(r.fingerprint);
        v.masked(r.version);
        v.masked(r.nick);
        v.masked(r.password);
        v.masked(r.mail);
        v.plain(r.firstName);
        v.plain(r.surname);
        v.byte(r.gender);
        v.byte(r.age);
        v.plain(r.city);
        // The letter answers go plain here, masked in the transfer.
        v.plain(r.code.surnameLetters);
        v.plain(r.code.grandfatherLetters);
        v.plain(r.code.fatherLetters);
        v.byte(r.code.birthDay);
        v.byte(r.code.birthMonth);
        v.integer(r.code.birthYear);
        v.plain(r.code.cityLetters);
    }

    bool operator==(const RegistrationRequest &) const = default;
};

// 109: the code from the mail was typed back; the application of this nick and address is
// confirmed. No offsets.
struct ConfirmationRequest : TypedRequest<ConfirmationRequest, CommandConfirm> {
    QByteArray nick;
    QByteArray mail;

    template <class Self, class Visitor>
    static void fields(Self &r, Visitor &v)
    {
        v.plain(r.nick);
        v.plain(r.mail);
    }

    bool operator==(const ConfirmationRequest &) const = default;
};

// 110: the points of the normal nick move onto the bought decorated nick. Each nick comes
// with its password and its security code.
struct TransferRequest : TypedRequest<TransferRequest, CommandTransfer> {
    struct Side {
        QByteArray nick;
        QByteArray password;
        SecurityCodeFields code;
        bool operator==(const Side &) const = default;
    };
    QByteArray fingerprint;
    QByteArray version;
    Side decorated;
    Side normal;

    template <class Self, class Visitor>
    static void fields(Self &r, Visitor &v)
    {
        v.masked(r.fingerprint);
        v.masked(r.version);
        for (auto *side : {&r.decorated, &r.normal}) {
            v.masked(side->nick);
            v.masked(side->password);
            v.masked(side->code.surnameLetters);
            v.masked(side->code.grandfatherLetters);
            v.masked(side->code.fatherLetters);
            v.byte(side->code.birthDay);
            v.byte(side->code.birthMonth);
            v.integer(side->code.birthYear);
            v.plain(side->code.cityLetters);
        }
    }

    bool operator==(const TransferRequest &) const = default;
};

} // namespace protocol
