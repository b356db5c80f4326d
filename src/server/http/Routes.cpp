/*
 * Adds the routes that watch the server and serve its static files. The health check asks the
 * store on every call, while the metrics page joins the process's own counters with table counts
 * from a cache shared by its scrapes. One scrape at a time refreshes that cache, reading the store
 * with the lock released, so the others are answered at once with what it holds.
 */
#include "server/http/Routes.h"

#include "BuildSettings.h"
#include "server/base/Metrics.h"
#include "server/http/Templates.h"
#include "server/store/Store.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace server::http {

void addBasicRoutes(Router &router, const Services &services)
{
    router.get(QStringLiteral("/healthz"), [&services](const Request &) {
        const auto version = services.read([](Store &s) { return s.schemaVersion(); });
        // Three ways to fail: no answer within the wait, an answer that is a failure, and a schema
        // version that is not above zero.
        if (!version || !*version || **version <= 0)
            return Response::text(QStringLiteral("the store does not answer\n"), 503);
        return Response::text(QStringLiteral("ok\n"));
    });
    // The counts scan whole tables: taken at most once in kCountsEverySecs, by one scrape, while
    // the others (16 scrapers at 20 a second are not unusual) get the last ones.
    struct Counts {
        // Each count carries its own failure, so one that fails leaves only its own metric off the
        // page.
        Stored<std::map<QString, qint64>> applications;
        Stored<Store::OutboxCounts> outbox;
        Stored<QDateTime> oldestConfirmation; // invalid: none waits
    };
    struct CountsCache {
        std::mutex mutex;
        QDateTime takenAt;
        // True while one scrape reads the store; it keeps the others from starting the same scan.
        // The mutex guards this and the two fields beside it.
        bool taking = false;
        std::optional<Counts> counts;
    };
    // Held by shared pointer because a handler is a std::function and may be copied: every copy
    // must see the same cache.
    auto cache = std::make_shared<CountsCache>();
    router.get(QStringLiteral("/metrics"), [&services, cache](const Request &) {
        constexpr qint64 kCountsEverySecs = 10;
        // The build first; the metrics know nothing of the store they count for.
        QString text = QStringLiteral("# HELP zazirod_build_info The server's version and the store schema version it writes.\n"
                                      "# TYPE zazirod_build_info gauge\n"
                                      "zazirod_build_info{version=\"%1\",schema=\"%2\"} 1\n")
                           .arg(QStringLiteral(ZAZ_VERSION))
                           .arg(Store::kSchemaVersion) +
                       metrics().text();
        const QDateTime now = services.clock();
        std::optional<Counts> counts;
        bool take = false;
        {
            std::lock_guard lock(cache->mutex);
            // Counts taken at 12:00:00 still serve at 12:00:09 and are taken anew from 12:00:10. A
            // time later than now, after the clock was set back, counts as stale; otherwise the
            // old counts would stay until the clock caught up.
            const bool fresh = cache->takenAt.isValid() && cache->takenAt <= now &&
                               cache->takenAt.secsTo(now) < kCountsEverySecs;
            take = !fresh && !cache->taking;
            if (take)
                cache->taking = true;
            else
                counts = cache->counts;
        }
        if (take) {
            // The lock is not held during this read, which may last as long as the store wait.
            counts = services.read(
                [](Store &s) { return Counts{s.applicationCounts(), s.outboxCounts(), s.oldestConfirmation()}; });
            std::lock_guard lock(cache->mutex);
            // An unanswered read is kept too: nullopt replaces the older counts, and the store is
            // not asked again for ten seconds. The time kept is the one from before the read.
            cache->counts = counts;
            cache->takenAt = now;
            cache->taking = false;
        }
        text += QStringLiteral("# HELP zazirod_store_up Whether the store answered its last count (taken at most "
                               "every 10 s).\n"
                               "# TYPE zazirod_store_up gauge\n"
                               "zazirod_store_up %1\n")
                    .arg(counts ? 1 : 0);
        if (counts && counts->applications) {
            text += QStringLiteral("# HELP zazirod_applications Applications in the store, by state.\n"
                                   "# TYPE zazirod_applications gauge\n");
            for (const auto &[state, n] : *counts->applications)
                text += QStringLiteral("zazirod_applications{state=\"%1\"} %2\n").arg(state).arg(n);
        }
        if (counts && counts->outbox)
            text += QStringLiteral("# HELP zazirod_outbox_mails Mail in the store's outbox: not yet tried, failing "
                                   "(to be tried again), sent.\n"
                                   "# TYPE zazirod_outbox_mails gauge\n"
                                   "zazirod_outbox_mails{state=\"waiting\"} %1\n"
                                   "zazirod_outbox_mails{state=\"failing\"} %2\n"
                                   "zazirod_outbox_mails{state=\"sent\"} %3\n")
                        .arg(counts->outbox->waiting)
                        .arg(counts->outbox->failing)
                        .arg(counts->outbox->sent);
        // The age grows between counts: the time of the oldest confirmation is what is kept.
        if (counts && counts->oldestConfirmation) {
            // Worked out at each scrape from the kept time: a confirmation at 12:00:00 gives 60 at
            // 12:01:00 and 65 five seconds later, even from the same cached counts. The floor of 0
            // covers a clock that was set back.
            const QDateTime &oldest = *counts->oldestConfirmation;
            text += QStringLiteral("# HELP zazirod_oldest_pending_approval_seconds How long the longest-waiting "
                                   "confirmed application has waited for staff to approve or refuse it (0: none "
                                   "waits).\n"
                                   "# TYPE zazirod_oldest_pending_approval_seconds gauge\n"
                                   "zazirod_oldest_pending_approval_seconds %1\n")
                        .arg(oldest.isValid() ? std::max<qint64>(0, oldest.secsTo(now)) : 0);
        }
        Response r = Response::text(text);
        r.contentType = "text/plain; version=0.0.4; charset=utf-8";
        return r;
    });
    router.addPrefix("GET", QStringLiteral("/static/"), [](const Request &r) {
        // The name is what follows "/static/"; one that staticFile does not know is a 404.
        if (auto file = staticFile(r.rest))
            return *file;
        return Response::error(404);
    });
}

} // namespace server::http
