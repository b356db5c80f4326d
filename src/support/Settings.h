// Settings of the program: compile-time values (CMake cache variables) gathered in one
// struct. Nothing is read at run time; tests build their own.
#pragma once

#include <QByteArray>
#include <QString>

struct Settings {
    QString serverHost;
    quint16 serverPort = 6990;
    int connectTimeoutMs = 10000;
    int readTimeoutMs = 13000;
    QByteArray siteAddress;  // start of the window caption
    QByteArray helpPageUrl;  // how to get a new e-mail address
    QByteArray agreementUrl; // the agreement

    // The values this build was configured with.
    static Settings compiled();
};
