// A real SMTP server for tests: Debian's aiosmtpd on a free loopback port, storing every message
// it accepts in a Maildir. It can be stopped and started again on the same port, to play an
// SMTP server that is down for a while.
//
//   SmtpSink smtp;
//   QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
//   ... "--smtp", smtp.url() ...
//   QTRY_COMPARE(smtp.messages().size(), 1);
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class SmtpSink {
public:
    SmtpSink();
    ~SmtpSink();
    SmtpSink(const SmtpSink &) = delete;
    SmtpSink &operator=(const SmtpSink &) = delete;

    // Starts the server (on the same port as before, after a stop); false with errorString().
    // With a certificate and key, it offers STARTTLS.
    bool start(const QString &tlsCert = {}, const QString &tlsKey = {});
    void stop();
    bool isRunning() const;

    quint16 port() const { return port_; }
    QString url() const; // smtp://127.0.0.1:<port>
    QString errorString() const { return error_; }

    // Every message received so far, as stored (headers and body), oldest first.
    QList<QByteArray> messages() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};
