// A real SMTP server for tests: Debian's aiosmtpd on a free loopback port, storing every message
// it accepts in a Maildir; over TLS (STARTTLS or smtps://) and with a required login if asked.
// It can be stopped and started again on the same port with the same settings, to play an SMTP
// server that is down for a while.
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
#include <QStringList>
#include <QTemporaryDir>

class SmtpSink {
public:
    enum class Tls { None, StartTls, Implicit };
    struct Settings {
        Tls tls = Tls::None;
        QString cert, key;      // PEM files, for TLS
        QString user;           // not empty: every message needs a login by this user (TLS only)
        QByteArray password;
        QStringList mechanisms; // offered for the login; empty: LOGIN and PLAIN
    };
    // One login attempt as the server saw it.
    struct Login {
        QString mechanism;
        QString user;
        bool accepted = false;
    };

    SmtpSink();
    explicit SmtpSink(Settings settings);
    ~SmtpSink();
    SmtpSink(const SmtpSink &) = delete;
    SmtpSink &operator=(const SmtpSink &) = delete;

    // For the next start.
    void setSettings(Settings settings) { settings_ = std::move(settings); }
    const Settings &settings() const { return settings_; }

    // Starts the server (on the same port as before, after a stop); false with errorString().
    bool start();
    // The same, offering STARTTLS with this certificate from now on.
    bool start(const QString &tlsCert, const QString &tlsKey);
    void stop();
    bool isRunning() const;

    quint16 port() const { return port_; }
    QString url() const; // smtp://127.0.0.1:<port>, or smtps:// with TLS from the first byte
    QString errorString() const { return error_; }

    // Every message received so far, as stored (headers and body), oldest first.
    QList<QByteArray> messages() const;
    // Every login attempt so far, across restarts, oldest first.
    QList<Login> logins() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    Settings settings_;
    quint16 port_ = 0;
    QString error_;
};
