/*
 * Counts weekday time by walking the calendar days of a zone and clipping each to the span asked
 * for; one function sums seconds, the other spends them to find a moment.
 */
#include "server/console/WorkingDays.h"

#include <algorithm>

namespace server::console {

namespace {

bool weekday(const QDate &d)
{
    return d.dayOfWeek() <= 5;
}

// The day's start in the zone (a day of a clock change is not 24 hours long).
QDateTime dayStart(const QDate &d, const QTimeZone &zone)
{
    // Taken from the zone's own midnight, so a weekday on which the clocks go back counts 25
    // hours.
    return QDateTime(d, QTime(0, 0), zone);
}

} // namespace

qint64 workingSeconds(const QDateTime &from, const QDateTime &to, const QTimeZone &zone)
{
    if (!(from < to))
        return 0;
    qint64 total = 0;
    for (QDate d = from.toTimeZone(zone).date(); d <= to.toTimeZone(zone).date(); d = d.addDays(1)) {
        if (!weekday(d))
            continue;
        const QDateTime start = std::max(dayStart(d, zone), from);
        const QDateTime end = std::min(dayStart(d.addDays(1), zone), to);
        // When `to` is exactly midnight, its own day is still visited but clips to nothing.
        if (start < end)
            total += start.secsTo(end);
    }
    return total;
}

// Friday 18:00 plus 24 hours: Friday gives 6, the weekend none, and the remaining 18 end on Monday
// at 18:00.
QDateTime afterWorkingSeconds(const QDateTime &from, qint64 seconds, const QTimeZone &zone)
{
    QDateTime at = from;
    qint64 left = seconds;
    for (QDate d = from.toTimeZone(zone).date();; d = d.addDays(1)) {
        const QDateTime end = dayStart(d.addDays(1), zone);
        if (weekday(d)) {
            const QDateTime start = std::max(dayStart(d, zone), at);
            const qint64 here = start.secsTo(end);
            if (here >= left)
                return start.addSecs(left);
            left -= std::max<qint64>(here, 0);
        }
        at = end;
    }
}

} // namespace server::console
