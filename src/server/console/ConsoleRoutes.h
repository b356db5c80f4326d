// The staff console's pages (Turkish, no JavaScript) under /konsol: sign-in and sign-out, the
// approval queue with approve and refuse, search, a nick's page (its life, mails, payment notice,
// mark bought), members, and the outbox with "send again now". Every page but the sign-in needs
// a session (else 303 to the sign-in); every POST needs the session's CSRF token (else 403).
#pragma once

#include "server/console/Staff.h"
#include "server/http/Routes.h"

namespace server::console {

inline constexpr char kConsolePath[] = "/konsol";
inline constexpr char kSignInPath[] = "/konsol/giris";
inline constexpr char kSessionCookie[] = "zaz_oturum";

// `refusalReasonsFile`: the reasons the refusal form offers (see refusalReasons()).
void addConsoleRoutes(http::Router &router, const http::Services &services, const SessionSettings &staff,
                      const QString &refusalReasonsFile);

} // namespace server::console
