/*
 * Gathers the build's configured values into one Settings object; the timeouts keep the defaults
 * of the struct.
 */
#include "support/Settings.h"

#include "BuildSettings.h"
#include "ServerCa.h"
#include "support/HiddenText.h"

Settings Settings::compiled()
{
    // The addresses are kept hidden in the binary like the other texts.
    static constexpr auto kHelp = ZAZ_HIDE_ANY_LENGTH(ZAZ_HELP_URL);
    // Encoded at compile time, where a character outside the code page is an error, so bytes()
    // below needs no substitutes.
    static constexpr auto kAgreement = ZAZ_HIDE_ANY_LENGTH(ZAZ_AGREEMENT_URL);

    Settings s;
    s.serverHost = QStringLiteral(ZAZ_SERVER_HOST);
    s.serverPort = ZAZ_SERVER_PORT;
    s.tls.on = ZAZ_SERVER_TLS;
    s.tls.port = ZAZ_SERVER_TLS_PORT;
    s.tls.caPem = QByteArray(kServerCaPem);
    s.siteAddress = QByteArrayLiteral(ZAZ_SITE_ADDRESS);
    s.helpPageUrl = kHelp.bytes();
    s.agreementUrl = kAgreement.bytes();
    return s;
}
