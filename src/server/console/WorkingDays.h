// How long a confirmed nick has waited for staff, against the promise "Nick onaylaması hafta içi
// için en geç 1 gün içerisinde yapılmaktadır": only Monday to Friday counts, in the site's time
// zone (public holidays are not known here).
#pragma once

#include <QDateTime>
#include <QTimeZone>

namespace server::console {

inline constexpr qint64 kPromisedWorkingSecs = 24 * 3600;

// The seconds from `from` to `to` that fall on a weekday in `zone`; 0 when `to` is not later.
qint64 workingSeconds(const QDateTime &from, const QDateTime &to, const QTimeZone &zone);
// The moment at which `seconds` of weekdays have passed since `from`.
QDateTime afterWorkingSeconds(const QDateTime &from, qint64 seconds, const QTimeZone &zone);

} // namespace server::console
