/*
 * Carries one request from the wizard to the server and its answer back over a single short-lived
 * connection. Control runs straight down through ServerExchange, and after waits gone() is asked
 * again before the wizard or a hook is used. Link failures leave through the fail lambda, replies
 * through beforeClose and then onReply. OpenReply only borrows the connection for that one hook
 * call, so it must not be kept.
 */
#include "shell/ServerExchange.h"

#include "net/ServerConnection.h"
#include "shell/Notices.h"
#include "shell/WizardHost.h"
#include "support/SharedTexts.h"

#include <QPointer>

#include <exception>

namespace net {

namespace {

constexpr int kLinkNoticeMs = 7000;

} // namespace

std::optional<QByteArray> OpenReply::ReadReplyText()
{
    return connection_.ReadReplyText();
}

bool OpenReply::windowGone() const
{
    return connection_.cancelled();
}

ExchangeEnd ServerExchange(WizardHost *wizard, const ServerRequest &request)
{
    // A QPointer turns null by itself when its object is destroyed, so gone() can still be asked
    // after that. The settings are copied, so they stay usable whatever happens to the window.
    QPointer<WizardLife> window(wizard->life());
    const Settings settings = wizard->settings();
    ServerConnection connection(settings.connectTimeoutMs, settings.readTimeoutMs, window, nullptr, settings.tls);
    // The window going away ends every wait at once; from then on nothing of it is touched.
    QObject::connect(window, &WizardLife::closing, &connection, &ServerConnection::cancel);
    QObject::connect(window, &QObject::destroyed, &connection, &ServerConnection::cancel);
    // A closed window may still exist as an object, so the pointer alone is not enough:
    // cancelled() covers closing, the null pointer destruction.
    const auto gone = [&] { return !window || connection.cancelled(); };

    const auto fail = [&](LinkFailure failure) {
        if (gone())
            return ExchangeEnd::WindowClosed;
        switch (failure) {
        case LinkFailure::Connect:
            ShowNotice(texts::kConnectFailed.bytes(), kLinkNoticeMs);
            break;
        case LinkFailure::Send:
            ShowNotice(texts::kSendFailed.bytes(), kLinkNoticeMs);
            break;
        case LinkFailure::Reply:
            ShowNotice(texts::kReplyFailed.bytes(), kLinkNoticeMs);
            break;
        }
        // Asked a second time because the window may have gone while the notice was up.
        if (gone())
            return ExchangeEnd::WindowClosed;
        wizard->ShowWizardPage(request.ownPage);
        if (request.cleanUp)
            request.cleanUp(failure);
        return ExchangeEnd::LinkFailed;
    };

    wizard->setWaitingCaption(texts::kWaiting.toQString());
    wizard->ShowWizardPage(WizardHost::MesajPage);

    if (!connection.connectToServer(settings.serverHost, settings.linkPort()))
        return fail(LinkFailure::Connect);

    if (gone())
        return ExchangeEnd::WindowClosed;

    // The whole request is built before anything is written: a field that cannot be
    // framed sends nothing at all.
    bool sent = false;
    try {
        const protocol::MaskOffsets offsets = protocol::CarriesMaskOffsets(request.command)
                                                  ? protocol::DrawMaskOffsets(wizard->random())
                                                  : protocol::MaskOffsets{};
        // An empty encode counts as a failed send, just like an exception or a write that returns
        // false.
        sent = request.encode && connection.writeRequest(request.encode(offsets));
    } catch (const std::exception &) {
        sent = false;
    }
    if (!sent) {
        connection.close();
        return fail(LinkFailure::Send);
    }

    const std::optional<quint8> code = connection.ReadReplyCode();
    if (!code) {
        connection.close();
        return fail(LinkFailure::Reply);
    }

    if (request.beforeClose && !gone()) {
        OpenReply reply(connection);
        request.beforeClose(*code, reply);
    }
    connection.close();
    // The hook may have waited or shown a notice, so a code already read is still dropped if the
    // window went meanwhile.
    if (gone())
        return ExchangeEnd::WindowClosed;
    if (request.onReply)
        request.onReply(*code);
    return ExchangeEnd::Replied;
}

} // namespace net
