// The one sequence by which every server operation talks to the registration server:
// waiting page, connect, the request in one write, one reply byte, close, and then the
// operation's own handling. Link failures end in their notice, the operation's page and
// its clean-up; the operation only says what differs.
#pragma once

#include "protocol/Wire.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <type_traits>

class WizardHost;

namespace net {

class ServerConnection;

enum class LinkFailure {
    Connect, // nothing was opened
    Send,    // building or writing the request failed; the connection was closed
    Reply,   // no reply byte within the read time-out, or the server hung up; closed
};

// Given to the hook that handles a code while the connection is still open.
class OpenReply {
public:
    explicit OpenReply(ServerConnection &connection)
        : connection_(connection)
    {
    }
    // The reply text that follows the code; nullopt when it cannot be read.
    std::optional<QByteArray> ReadReplyText();
    // True once the wizard window went away (closed or destroyed): touch nothing of it then.
    bool windowGone() const;

private:
    ServerConnection &connection_;
};

struct ServerRequest {
    // The request's command: for 108 and 110 the exchange draws the two mask offsets afresh.
    quint8 command = 0;
    // The whole request, built once the connection stands, with the offsets drawn for it.
    // May throw (FieldTooLong): that is a failed send, and nothing is written.
    std::function<QByteArray(const protocol::MaskOffsets &offsets)> encode;
    // The page to go back to when the link fails.
    int ownPage = 0;
    // The operation's own clean-up after a link failure, run after its page is shown again.
    std::function<void(LinkFailure)> cleanUp;
    // Optional: handles the code before the connection is closed (may read a reply text,
    // may show a notice). Not called when the window has gone away.
    std::function<void(quint8 code, OpenReply &reply)> beforeClose;
    // Handles the code after the connection was closed. Not called when the window has gone.
    std::function<void(quint8 code)> onReply;

    // Sends what a request type of protocol/ encodes; `build` makes the request once the
    // connection stands.
    template <class Build>
    void send(Build build)
    {
        using Typed = std::invoke_result_t<Build &>;
        command = Typed::kCommand;
        encode = [build = std::move(build)](const protocol::MaskOffsets &o) mutable { return build().encode(o); };
    }
};

enum class ExchangeEnd {
    Replied,      // a code was read and handed to the operation
    LinkFailed,   // its notice was shown, the page switched back and the clean-up run
    WindowClosed, // the window went away meanwhile; nothing more was touched
};

// Runs one exchange with the wizard's settings. Call it from a button handler only.
ExchangeEnd ServerExchange(WizardHost *wizard, const ServerRequest &request);

} // namespace net
