/*
 * Gathers counts from the whole process and renders them as one page of text. request() and
 * httpRequest() add to maps under mutex_, while the single numbers are atomics bumped without it.
 * text() copies the maps under the lock and builds the page from the copies, so threads that count
 * wait only for the copying. Series that come from the maps appear once something has been
 * counted; those of the atomics are there from the start, at zero.
 */
#include "server/base/Metrics.h"

#include "protocol/Wire.h"

namespace server {

namespace {

QString commandName(quint8 command)
{
    switch (command) {
    case protocol::CommandRegister: return QStringLiteral("registration");
    case protocol::CommandConfirm: return QStringLiteral("confirmation");
    case protocol::CommandTransfer: return QStringLiteral("transfer");
    // A code without a name here still gets its own series, labelled with its number.
    default: return QString::number(command);
    }
}

QString number(double v)
{
    // At most twelve significant digits, without padding: the bound 0.005 comes out as "0.005" and
    // 10 as "10".
    return QString::number(v, 'g', 12);
}

// A counter of each store lane.
QString byLane(const QString &name, const QString &help, const std::atomic<quint64> &writer,
               const std::atomic<quint64> &reader)
{
    // %1 stands in four places and arg() fills them all; the later calls then take the lowest
    // markers left, %3 and %4.
    return QStringLiteral("# HELP %1 %2, by store lane.\n"
                          "# TYPE %1 counter\n"
                          "%1{lane=\"writer\"} %3\n"
                          "%1{lane=\"reader\"} %4\n")
        .arg(name, help)
        .arg(writer.load())
        .arg(reader.load());
}

// A label's value as the text format writes it.
QString labelValue(QString v)
{
    // Backslashes go first: done later, this step would double the ones put in before quotes and
    // line breaks.
    return v.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

} // namespace

Metrics &metrics()
{
    // Built on the first call, and only once even when several threads arrive together.
    static Metrics m;
    return m;
}

void Metrics::request(quint8 command, quint8 code, qint64 ms)
{
    const double secs = double(ms) / 1000.0;
    std::lock_guard lock(mutex_);
    ++requests_[{command, code}];
    Latency &latency = latency_[command];
    std::size_t i = 0;
    // Finds the first bound not below the time, so a bound belongs to its own bucket: 25 ms stops
    // at 0.025 (index 2), 30 ms goes on to 0.05 (index 3).
    while (i < kBuckets.size() && secs > kBuckets[i])
        ++i;
    // Longer than the last bound, 10 s, means no bucket at all; such a request shows only in count
    // and sum.
    if (i < kBuckets.size())
        ++latency.buckets[i];
    ++latency.count;
    latency.sum += secs;
}

void Metrics::httpRequest(const QString &route, int status)
{
    std::lock_guard lock(mutex_);
    ++httpRequests_[{route, status}];
}

QString Metrics::text() const
{
    QString s;
    std::map<std::pair<quint8, quint8>, quint64> requests;
    std::map<quint8, Latency> latencies;
    std::map<std::pair<QString, int>, quint64> httpRequests;
    int hashQueue = 0;
    {
        std::lock_guard lock(mutex_);
        requests = requests_;
        latencies = latency_;
        httpRequests = httpRequests_;
        // The callback runs with mutex_ held, and the mutex is not recursive: it must not call
        // request(), httpRequest(), setHashQueue() or text().
        hashQueue = hashQueue_ ? hashQueue_() : 0;
    }
    s += QStringLiteral("# HELP zazirod_requests_total Requests of the wizard's port answered, by command and reply code.\n"
                        "# TYPE zazirod_requests_total counter\n");
    for (const auto &[key, n] : requests)
        s += QStringLiteral("zazirod_requests_total{command=\"%1\",code=\"%2\"} %3\n")
                 .arg(commandName(key.first))
                 .arg(key.second)
                 .arg(n);
    s += QStringLiteral("# HELP zazirod_request_duration_seconds Time from a connection's opening to its reply, by "
                        "the wizard's request code.\n"
                        "# TYPE zazirod_request_duration_seconds histogram\n");
    for (const auto &[command, latency] : latencies) {
        quint64 cumulative = 0;
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            // The format wants each bucket to include the smaller ones: stored 2, 0, 3 is written
            // as 2, 2, 5.
            cumulative += latency.buckets[i];
            s += QStringLiteral("zazirod_request_duration_seconds_bucket{command=\"%1\",le=\"%2\"} %3\n")
                     .arg(command)
                     .arg(number(kBuckets[i]))
                     .arg(cumulative);
        }
        // Taken from count rather than the running total, so that requests slower than the last
        // bound are included.
        s += QStringLiteral("zazirod_request_duration_seconds_bucket{command=\"%1\",le=\"+Inf\"} %2\n")
                 .arg(command)
                 .arg(latency.count);
        s += QStringLiteral("zazirod_request_duration_seconds_sum{command=\"%1\"} %2\n").arg(command).arg(number(latency.sum));
        s += QStringLiteral("zazirod_request_duration_seconds_count{command=\"%1\"} %2\n").arg(command).arg(latency.count);
    }
    s += QStringLiteral("# HELP zazirod_http_requests_total HTTP requests answered, by route and status code.\n"
                        "# TYPE zazirod_http_requests_total counter\n");
    for (const auto &[key, n] : httpRequests)
        s += QStringLiteral("zazirod_http_requests_total{route=\"%1\",code=\"%2\"} %3\n")
                 .arg(labelValue(key.first))
                 .arg(key.second)
                 .arg(n);
    // From here on the atomics are read one by one without the lock, so they may be slightly newer
    // than the copied maps.
    s += byLane(QStringLiteral("zazirod_store_jobs_total"), QStringLiteral("Pieces of work run"), writerJobs_, readerJobs_);
    s += byLane(QStringLiteral("zazirod_store_failures_total"), QStringLiteral("Statements that failed"),
                writerFailures_, readerFailures_);
    s += QStringLiteral("# HELP zazirod_hash_refused_total Hashing refused because its queue was full.\n"
                        "# TYPE zazirod_hash_refused_total counter\n"
                        "zazirod_hash_refused_total %1\n")
             .arg(hashRefused_.load());
    s += QStringLiteral("# HELP zazirod_hash_busy_total Requests answered \"server fault\" at once or at their turn to "
                        "hash: their hashing would have ended after the wizard stops waiting.\n"
                        "# TYPE zazirod_hash_busy_total counter\n"
                        "zazirod_hash_busy_total %1\n")
             .arg(hashBusy_.load());
    s += QStringLiteral("# HELP zazirod_mail_sendings_total Mail sendings of this process, by outcome.\n"
                        "# TYPE zazirod_mail_sendings_total counter\n"
                        "zazirod_mail_sendings_total{outcome=\"delivered\"} %1\n"
                        "zazirod_mail_sendings_total{outcome=\"failed\"} %2\n")
             .arg(mailDelivered_.load())
             .arg(mailFailed_.load());
    s += QStringLiteral("# HELP zazirod_connections_open Connections open now, by port.\n"
                        "# TYPE zazirod_connections_open gauge\n"
                        "zazirod_connections_open{port=\"wizard\"} %1\n"
                        "zazirod_connections_open{port=\"http\"} %2\n")
             .arg(wizardConnections_.load())
             .arg(httpConnections_.load());
    s += QStringLiteral("# HELP zazirod_hash_queue_depth Hashing work waiting for a thread.\n"
                        "# TYPE zazirod_hash_queue_depth gauge\n"
                        "zazirod_hash_queue_depth %1\n")
             .arg(hashQueue);
    return s;
}

} // namespace server
