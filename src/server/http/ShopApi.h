// The shop's API: POST /api/purchases {"nick", "reference"} marks an approved nick bought (200
// with its state, also when the same reference comes again; 404 unknown nick; 409 a state that
// cannot be bought; 401 without the right token; 400 a malformed body), GET /api/applications/NICK
// its state. The nick is UTF-8 in JSON and percent-encoded UTF-8 in the path.
#pragma once

#include "server/http/Routes.h"

namespace server::http {

// `token`: what the shop sends as "Authorization: Bearer TOKEN".
void addShopRoutes(Router &router, const Services &services, const QByteArray &token);

// Whether `given` is the token, in a time that does not depend on where they differ.
bool sameToken(const QByteArray &given, const QByteArray &expected);

} // namespace server::http
