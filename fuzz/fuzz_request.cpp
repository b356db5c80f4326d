// libFuzzer target: the server's request reader and the request handling that needs no store.
// The first input byte sets how the rest arrives (1 to 16 bytes at a time, as a socket may
// deliver it); the rest is what a client sent.
#include "protocol/Replies.h"
#include "protocol/Requests.h"
#include "protocol/Wire.h"
#include "server/life/Policy.h"

#include <cstdint>
#include <cstdlib>

namespace {

const server::Policy &policy()
{
    static const server::Policy p{server::WordList::of({"mailinator.com", "yopmail.com"}),
                                  server::WordList::of({"ADMIN", "ZAZIROD"}), 2026};
    return p;
}

// The request's own type takes it whole and frames it again to the same bytes.
template <class Typed>
void roundTrip(const protocol::Request &r, const QByteArray &bytes)
{
    const std::optional<Typed> typed = Typed::decode(r);
    if (!typed || typed->encode(r.offsets) != bytes)
        std::abort();
}

void handleWithoutStore(const protocol::Request &r)
{
    using namespace protocol;
    switch (r.command) {
    case CommandRegister: {
        const RegistrationRequest in = RegistrationRequest::decode(r).value();
        const auto refusal = server::refuseRegistration(in, policy());
        if (refusal && !replyName(CommandRegister, code(*refusal)))
            std::abort();
        (void)server::passwordForHash(in.password);
        (void)server::securityCodeForHash(in.code);
        break;
    }
    case CommandTransfer:
        (void)server::transferSides(r);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunk = data[0] % 16 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype total = qsizetype(size - 1);

    protocol::RequestReader reader;
    qsizetype pos = 0;
    while (pos < total && reader.status() == protocol::RequestReader::Status::NeedMore) {
        const qsizetype n = std::min(chunk, total - pos);
        const qsizetype used = reader.feed(QByteArrayView(bytes + pos, n));
        // It takes what it is given until the request is over, and never more.
        if (used < 0 || used > n || (used < n && reader.status() == protocol::RequestReader::Status::NeedMore))
            std::abort();
        pos += used;
    }
    if (reader.consumed() != pos)
        std::abort();
    if (reader.status() != protocol::RequestReader::Status::Complete)
        return 0;
    // A request read in is exactly the bytes it came from when framed again.
    const QByteArray read(bytes, pos);
    if (protocol::encodeRequest(reader.request()) != read)
        std::abort();
    switch (reader.request().command) {
    case protocol::CommandRegister:
        roundTrip<protocol::RegistrationRequest>(reader.request(), read);
        break;
    case protocol::CommandConfirm:
        roundTrip<protocol::ConfirmationRequest>(reader.request(), read);
        break;
    case protocol::CommandTransfer:
        roundTrip<protocol::TransferRequest>(reader.request(), read);
        break;
    default:
        std::abort(); // the reader lets no other command through
    }
    handleWithoutStore(reader.request());
    return 0;
}
