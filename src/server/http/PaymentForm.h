// The member's payment notice form (Turkish, public, no session): GET /odeme-bildirim shows it,
// POST /odeme-bildirim stores the notice of an approved nick with the payment key of its approval
// mail. Wrong keys and unknown nicks count against the address (and, in the store, against the
// nick); past the limit the form answers 429 without reading the store.
#pragma once

#include "server/http/Routes.h"

namespace server::http {

inline constexpr char kPaymentFormPath[] = "/odeme-bildirim";

void addPaymentRoutes(Router &router, const Services &services);

} // namespace server::http
