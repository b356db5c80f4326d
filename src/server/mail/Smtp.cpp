/*
 * Sends one mail per call over a fresh libcurl handle, blocking the calling thread until the
 * server has taken the mail or the try has failed. check() vets the settings and send() does not
 * repeat its tests; initialise() has to come before the first send(). Calls on several threads
 * share only the settings, which stay unchanged, and the atomic abort flag. libcurl polls that
 * flag through a callback, so one abort() ends the transfers under way and makes later calls fail
 * at once.
 */
#include "server/mail/Smtp.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace server {

namespace {

struct Upload {
    // A reference, not a copy: the message has to outlive the transfer.
    const QByteArray &data;
    qsizetype at = 0;
};

// libcurl calls this until it returns 0, which marks the end of the message. A call hands over at
// most size * count bytes: 100000 bytes through a 65536-byte buffer go as 65536, then 34464, then
// 0.
size_t readMessage(char *buffer, size_t size, size_t count, void *user)
{
    auto *u = static_cast<Upload *>(user);
    const size_t n = std::min(size * count, size_t(u->data.size() - u->at));
    std::memcpy(buffer, u->data.constData() + u->at, n);
    u->at += qsizetype(n);
    return n;
}

// Called by libcurl now and then during a transfer: a non-zero answer ends it.
int stopWhenAborted(void *flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0;
}

} // namespace

bool SmtpTransport::initialise()
{
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

QString SmtpTransport::check(const SmtpSettings &s)
{
    const bool plain = s.url.startsWith(QLatin1String("smtp://"));
    if (!plain && !s.url.startsWith(QLatin1String("smtps://")))
        return QStringLiteral("--smtp takes smtp://host:port or smtps://host:port");
    // A login in the URL would be sent even without TLS, and anyone can read it in the process list.
    const qsizetype hostStart = s.url.indexOf(QLatin1String("://")) + 3;
    qsizetype hostEnd = hostStart;
    while (hostEnd < s.url.size() && !QStringView(u"/?#").contains(s.url[hostEnd]))
        ++hostEnd;
    if (QStringView(s.url).mid(hostStart, hostEnd - hostStart).contains(QLatin1Char('@')))
        return QStringLiteral("no user or password in the --smtp URL: give --smtp-user, and the password in "
                              "--smtp-password-file or ZAZIROD_SMTP_PASSWORD");
    if (!s.user.isEmpty() && plain && !s.requireStartTls)
        return QStringLiteral("a login over smtp:// needs --smtp-starttls (the password would go in clear)");
    if (!s.user.isEmpty() && s.password.isEmpty())
        return QStringLiteral("--smtp-user needs a password from --smtp-password-file or ZAZIROD_SMTP_PASSWORD");
    return {};
}

SmtpTransport::SmtpTransport(SmtpSettings settings)
    : settings_(std::move(settings))
{
}

bool SmtpTransport::send(qint64, const QByteArray &recipient, const QByteArray &message, QString *error) const
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        if (error)
            *error = QStringLiteral("libcurl cannot start");
        return false;
    }
    if (aborting_) {
        if (error)
            *error = QStringLiteral("the server is stopping");
        return false;
    }
    CURL *c = curl.get();
    const QByteArray url = settings_.url.toUtf8();
    const QByteArray from = '<' + settings_.envelopeFrom + '>';
    // libcurl keeps the pointer to this list without copying it, so the list has to live until the
    // transfer ends.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> to(
        curl_slist_append(nullptr, QByteArray('<' + recipient + '>').constData()), curl_slist_free_all);
    Upload upload{message};
    // Zeroed, so that a buffer still empty after a failure means libcurl wrote no detail, and the
    // general text for the result code is used instead.
    char failure[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, to.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, failure);
    // Threads send: no signals for time-outs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(settings_.connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(settings_.timeoutMs));
    // A stopping server ends a sending that hangs, instead of waiting out its time-out.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stopWhenAborted);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &aborting_);
    // CURLUSESSL_ALL makes the transfer fail when TLS cannot be had, rather than go on in clear.
    if (settings_.requireStartTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    const QByteArray ca = settings_.caFile.toLocal8Bit();
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    const QByteArray user = settings_.user.toUtf8();
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.constData());
    }
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(failure[0] ? failure : curl_easy_strerror(rc));
    return false;
}

} // namespace server
