/*
 * Serves the staff console: sign-in and sign-out, the approval queue, search, a nick's page, the
 * members, the outbox and the forms that act on them. addConsoleRoutes builds one Console that the
 * handlers share, and apart from the two sign-in routes it puts gate() in front of each, so a page
 * function runs only with a session in hand. Pages read through services.read, turn rows into
 * TemplateValues and end in consolePage. Decisions write through services.write and answer with a
 * redirect that carries an outcome code, which outcome() turns into a notice on the queue's, the
 * nick's or the outbox's page.
 */
#include "server/console/ConsoleRoutes.h"

#include "registration/AltCode.h"
#include "server/base/Printable.h"
#include "server/console/Staff.h"
#include "server/console/WorkingDays.h"
#include "server/http/Templates.h"
#include "server/life/NickLife.h"
#include "support/Cp1254.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextStream>
#include <QUrl>

#include <memory>

namespace server::console {

Q_LOGGING_CATEGORY(lcConsole, "zazirod.console")

namespace {

using http::Request;
using http::Response;
using http::TemplateValues;

// The sign-in form's own token, in a cookie and in the form (no session exists yet to hold it).
const QString kSignInCookie = QStringLiteral("zaz_giris");
// The most rows asked of the store for the queue, the search and the members, and also passed to
// the outbox's view. The queue and the members take a full list as a sign that there may be more.
constexpr int kListLimit = 200;

// Nicks, names, cities and versions come from the store as bytes of the code page and pass through
// here to be displayed; mail addresses are read as Latin-1 instead.
QString shown(const QByteArray &cp1254Text)
{
    return cp1254::toUnicode(cp1254Text);
}

// Encoded, for links. The nick becomes Unicode first and is then encoded as one path segment;
// nickPage goes the other way, from the rest of the path to the code page's bytes.
QString nickUrl(const QByteArray &nick)
{
    return QStringLiteral("/konsol/nick/") + QString::fromLatin1(http::urlSegment(shown(nick)));
}

// The nick's page as a decoded path, for the forms that come back to it.
QString nickPath(const QByteArray &nick)
{
    // Left unencoded because backTo() encodes the path when a form sends it back. Encoded here as
    // well, a "ş" would go from %C5%9F to %25C5%259F and the redirect would miss the page.
    return QStringLiteral("/konsol/nick/") + shown(nick);
}

// A nick's values for the templates: as shown, its page, and how it is typed.
TemplateValues nickValues(const QByteArray &nick)
{
    TemplateValues v;
    // The alt codes are made from the code page's bytes, not from the Unicode text. Callers chain
    // their own values on to what is returned.
    v.text(QStringLiteral("nick"), shown(nick))
        .text(QStringLiteral("nickUrl"), nickUrl(nick))
        .text(QStringLiteral("altcodes"), QString::fromLatin1(registration::AltCodeText(nick)));
    return v;
}

// The Turkish label of a state. One that is not in the table comes out as it is, so a state added
// to the store shows up raw rather than blank until it gets its row here.
QString stateText(const QString &state)
{
    // Built at the first call and only read after that; C++ guards the initialization of a local
    // static against threads that arrive together.
    static const QHash<QString, QString> names{
        {QStringLiteral("pending"), QStringLiteral("e-posta onayı bekleniyor")},
        {QStringLiteral("confirmed"), QStringLiteral("onay bekliyor")},
        {QStringLiteral("approved"), QStringLiteral("onaylandı, satın alınması bekleniyor")},
        {QStringLiteral("bought"), QStringLiteral("satın alındı")},
        {QStringLiteral("expired"), QStringLiteral("silindi (e-postası onaylanmadı)")},
        {QStringLiteral("refused"), QStringLiteral("reddedildi")},
        {QStringLiteral("lapsed"), QStringLiteral("silindi (süresinde satın alınmadı)")},
        {QStringLiteral("member"), QStringLiteral("üye")},
    };
    return names.value(state, state);
}

// The phrases are verbs without a subject, since the actor goes to the template as a value of its
// own. An action missing from the table is shown untranslated.
QString actionText(const QString &action)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("registered"), QStringLiteral("başvurdu")},
        {QStringLiteral("confirmed"), QStringLiteral("e-posta adresini onayladı")},
        {QStringLiteral("approved"), QStringLiteral("onayladı")},
        {QStringLiteral("refused"), QStringLiteral("reddetti")},
        {QStringLiteral("lapsed"), QStringLiteral("sildi: süresinde satın alınmadı")},
        {QStringLiteral("expired"), QStringLiteral("sildi: e-posta onaylanmadı")},
        {QStringLiteral("payment notice"), QStringLiteral("ödeme bildirimi gönderdi")},
        {QStringLiteral("payment notice amended"), QStringLiteral("ödeme bildirimini güncelledi")},
        {QStringLiteral("bought"), QStringLiteral("satın alındı olarak işaretledi")},
    };
    return names.value(action, action);
}

// Labels for the fixed actors; any other actor, such as a person's name, is shown unchanged.
QString actorText(const QString &actor)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("applicant"), QStringLiteral("başvuran")},
        {QStringLiteral("member"), QStringLiteral("üye")},
        {QStringLiteral("operator"), QStringLiteral("operatör (terminal)")},
        {QStringLiteral("shop"), QStringLiteral("mağaza")},
        {QStringLiteral("system"), QStringLiteral("sistem")},
    };
    return names.value(actor, actor);
}

// The audit's details, written in English for the terminal, in Turkish; an unknown one as it is.
QString detailText(const QString &detail, const std::function<QString(const QDateTime &)> &when)
{
    static const QRegularExpression deadline(QStringLiteral("^to be bought by (\\S+)$"));
    // The groups are greedy, so a split falls at the last place that fits: "reference a, amount b,
    // amount 50, paid on x, from y" gives the reference "a, amount b" and the amount "50".
    static const QRegularExpression notice(QStringLiteral("^reference (.*), amount (.*), paid on (.*), from (.*)$"));
    static const QRegularExpression reference(QStringLiteral("^reference (.*)$"));
    // A captured time that does not parse becomes an invalid QDateTime, which the nick page's
    // `when` shows as a dash.
    if (const auto m = deadline.match(detail); m.hasMatch())
        return QStringLiteral("satın alma için son: ") + when(QDateTime::fromString(m.captured(1), Qt::ISODateWithMs));
    // Must be tried before `reference`, whose (.*) would match a payment notice too and show its
    // amount, date and sender in English as part of the reference. The four captures go into one
    // arg() call, which fills the places in a single pass: a "%2" inside a typed reference stays
    // text.
    if (const auto m = notice.match(detail); m.hasMatch())
        return QStringLiteral("referans: %1, tutar: %2, ödeme tarihi: %3, gönderen: %4")
            .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
    if (const auto m = reference.match(detail); m.hasMatch())
        return QStringLiteral("referans: ") + m.captured(1);
    if (detail == QLatin1String("not bought in time"))
        return QStringLiteral("süresinde satın alınmadı");
    return detail;
}

QString genderText(int gender)
{
    // Only 1 reads as "Bayan"; any other number, 0 included, reads as "Erkek".
    return gender == 1 ? QStringLiteral("Bayan") : QStringLiteral("Erkek");
}

// A path of this console (decoded) to go back to, or `fallback`: only /konsol's own pages,
// percent-encoded, so that nothing in it can lead off the site.
QString backTo(const QString &path, const QString &fallback)
{
    // The slash belongs to the prefix: "/konsol/posta" passes, while "/konsolx", "//host" and an
    // empty path give the fallback. The fallback is returned as it came, so callers pass one that
    // needs no encoding.
    if (path != QLatin1String(kConsolePath) && !path.startsWith(QLatin1String(kConsolePath) + QLatin1Char('/')))
        return fallback;
    // Takes a decoded path; "/konsol/nick/şen" becomes "/konsol/nick/%C5%9Fen". The slash has to
    // be exempt or the path would turn into one segment. A "?" or "#" in the path is encoded, so
    // the query that withQuery() adds afterwards is the only one.
    return QString::fromLatin1(path.toUtf8().toPercentEncoding("/-._~"));
}

// A location with its query, every value percent-encoded.
QString withQuery(const QString &path, const QList<std::pair<QString, QString>> &query)
{
    // The path must be encoded already and the names must be plain literals, since neither is
    // encoded here. "/konsol" with sonuc=durum and nick=şen gives
    // "/konsol?sonuc=durum&nick=%C5%9Fen".
    QString out = path;
    for (const auto &[name, value] : query)
        out += (out.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + name + QLatin1Char('=') +
               QString::fromLatin1(value.toUtf8().toPercentEncoding());
    return out;
}

// A finished sentence for the page; `good` becomes the kind "good" or "bad" in noticeItems().
struct Notice {
    bool good = false;
    QString text;
};

// The page's notice, none or one (staff-notice.html).
std::vector<TemplateValues> noticeItems(const std::optional<Notice> &n)
{
    // Optional parts of a page go to the templates as lists of no or one item; the payment, the
    // member and the decision forms of the nick page follow the same pattern.
    if (!n)
        return {};
    return {TemplateValues()
                .text(QStringLiteral("kind"), n->good ? QStringLiteral("good") : QStringLiteral("bad"))
                .text(QStringLiteral("text"), n->text)};
}

// The outcome a decision's redirect carries to the page it lands on.
std::optional<Notice> outcome(const Request &r)
{
    // The query brings only a code, and the sentence comes from the table below, so a link cannot
    // put a sentence of its own on the page. The nick is the one free part of the notice.
    const QString code = r.query.value(QStringLiteral("sonuc"));
    const QString nick = r.query.value(QStringLiteral("nick"));
    struct Text {
        bool good;
        const char *text;
    };
    // The keys are the codes that stepCode(), formReason() and the decision routes send. A new
    // code needs a row here, or the redirect lands on a page that says nothing about what
    // happened.
    static const QHash<QString, Text> texts{
        {QStringLiteral("onaylandi"), {true, "%1 onaylandı; başvurana onay e-postası gönderilecek."}},
        {QStringLiteral("reddedildi"), {true, "%1 reddedildi; sebebi başvurana e-postayla bildirilecek."}},
        {QStringLiteral("satin-alindi"), {true, "%1 satın alındı olarak işaretlendi; hoş geldin e-postası gönderilecek."}},
        {QStringLiteral("zaten-alindi"), {true, "%1 bu referansla zaten satın alınmıştı; bir şey değişmedi."}},
        {QStringLiteral("yeniden"), {true, "E-posta şimdi yeniden gönderilecek."}},
        {QStringLiteral("gonderilmis"), {false, "Bu e-posta gönderilmiş ya da artık yok."}},
        {QStringLiteral("durum"), {false, "%1 bu işlem için uygun durumda değil (başka biri önce davranmış olabilir)."}},
        {QStringLiteral("yok"), {false, "%1 için bir başvuru bulunamadı."}},
        {QStringLiteral("sebep"), {false, "Reddetmek için bir sebep seçin ya da yazın."}},
        {QStringLiteral("sebep-degisti"),
         {false, "Bu sebep artık sebepler listesinde yok (liste değişmiş olabilir); %1 reddedilmedi. Yeniden seçin."}},
    };
    // An unknown code and no code at all end alike, without a notice, which is also what a plain
    // visit to the page gives.
    const auto t = texts.constFind(code);
    if (t == texts.constEnd())
        return std::nullopt;
    QString text = QString::fromUtf8(t->text);
    // replace() and not arg(), because the texts about resending have no %1, and arg() prints a
    // warning when it finds no place to fill.
    return Notice{t->good, text.replace(QLatin1String("%1"), nick)};
}

// What the handlers share: the services, the path of the refusal reasons and the staff sessions.
// It keeps no per-request state, so a handler passes on what it needs as arguments.
class Console {
public:
    Console(const http::Services &services, const SessionSettings &staff, const QString &reasonsFile)
        : services(services)
        , reasonsFile(reasonsFile)
        , sessions(staff, services.clock, services.failures)
    {
    }

    // A reference, not a copy: the object given to addConsoleRoutes has to live as long as the
    // routes do.
    const http::Services &services;
    const QString reasonsFile; // --refusal-reasons
    StaffSessions sessions;

    // The sessions' store calls, on the writing lane as every route's are.
    StoreAccess writing() const
    {
        // services.write hands back the job's result as an optional. The job returns true just to
        // have a result, so that has_value() tells StaffSessions whether the write was answered.
        return [this](const std::function<void(Store &)> &job) {
            return services.write([&job](Store &st) {
                job(st);
                return true;
            }).has_value();
        };
    }
    // The one source of time for the pages and the decisions; a clock set in the services replaces
    // the system's for them, and the sessions are given the same one.
    QDateTime now() const { return services.clock ? services.clock() : QDateTime::currentDateTimeUtc(); }
    QTimeZone zone() const { return QTimeZone(services.life.timeZone); }
    QString when(const QDateTime &t) const
    {
        // Times are kept as instants and turned into the site's zone only here. An invalid one
        // becomes a dash; a caller that wants an empty text or another word instead tests
        // isValid() first.
        return t.isValid() ? t.toTimeZone(zone()).toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QStringLiteral("—");
    }
    QStringList reasons() const
    {
        // Asks for the list anew at each call, so a changed list counts from the next request on.
        // When it cannot be had, the cause is logged and the list is empty: no listed reason
        // passes formReason() then, but typed ones still do.
        QString why;
        QTextStream err(&why);
        const auto list = refusalReasons(reasonsFile, err);
        if (!list)
            qCWarning(lcConsole).noquote() << why.trimmed();
        return list.value_or(QStringList());
    }
    // The cookie's Secure: over TLS, here or at the proxy in front (a header that only withholds
    // the cookie from plain HTTP, so nobody gains by forging it).
    static bool secure(const Request &r)
    {
        return r.secure || r.header("x-forwarded-proto").trimmed().toLower() == "https";
    }
};

// Every console page: the navigation with the sign-out form, and the session's CSRF token for
// the page's own forms.
Response consolePage(const QString &title, const QString &name, TemplateValues values, const StaffSession &s,
                     int status = 200)
{
    // The page's own forms and the sign-out form in the navigation need the same token. It is set
    // twice because the navigation is rendered apart, from its own values.
    const QString csrf = QString::fromLatin1(s.csrfToken);
    values.text(QStringLiteral("csrf"), csrf);
    // The navigation is markup by now, hence html(); text() is for values that are plain text.
    values.html(QStringLiteral("nav"), http::renderTemplate(QStringLiteral("staff-nav"),
                                                            TemplateValues()
                                                                .text(QStringLiteral("csrf"), csrf)
                                                                .text(QStringLiteral("staff"), s.name)));
    return http::page(title, name, values, status);
}

// The listed reasons of the decision forms (staff-decide.html). A listed reason is sent as its
// text, so that what is asked is what the button said even when the file changes in between.
std::vector<TemplateValues> reasonItems(const QStringList &reasons)
{
    std::vector<TemplateValues> out;
    for (const QString &reason : reasons)
        out.push_back(TemplateValues().text(QStringLiteral("reason"), reason));
    return out;
}

// A text the templates show only when it is there: blanks alone are nothing.
QString orNothing(const QString &text)
{
    // The full name is joined with a blank, so an entry with neither name arrives as " " and
    // counts as nothing. A text that has more than blanks is returned untrimmed.
    return text.trimmed().isEmpty() ? QString() : text;
}

// Takes working seconds, with 86400 of them to a working day. 100000 gives 1 day and 13600 seconds
// over, so "1 iş günü 3 saat"; 5400 gives "1 saat 30 dakika". Once there is a full day the minutes
// are dropped.
QString agePhrase(qint64 seconds)
{
    const qint64 days = seconds / 86400;
    const qint64 hours = (seconds % 86400) / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    if (days > 0)
        return QStringLiteral("%1 iş günü %2 saat").arg(days).arg(hours);
    return QStringLiteral("%1 saat %2 dakika").arg(hours).arg(minutes);
}

TemplateValues queueEntry(const Console &c, const QueueEntry &e, const QDateTime &now)
{
    // Counted from the confirmation of the e-mail address, not from the registration, and in
    // working time, as the promise is.
    const qint64 waited = workingSeconds(e.confirmedAt, now, c.zone());
    std::vector<TemplateValues> alikes;
    // `what` goes through the state table, which knows "member" besides the states of an
    // application.
    for (const AlikeNick &a : e.alikes)
        alikes.push_back(nickValues(a.nick).text(QStringLiteral("state"), stateText(a.what)));
    TemplateValues v = nickValues(e.nick);
    // Overdue begins one second past the promise: a wait of exactly kPromisedWorkingSecs is still
    // in time. queuePage counts with the same test, and the two must change together, or the
    // summary would disagree with the marked entries. `approve` is constant here, while the nick
    // page sets it by the application's state.
    v.flag(QStringLiteral("overdue"), waited > kPromisedWorkingSecs)
        .flag(QStringLiteral("approve"), true)
        .text(QStringLiteral("waited"), agePhrase(waited))
        .text(QStringLiteral("due"), c.when(afterWorkingSeconds(e.confirmedAt, kPromisedWorkingSecs, c.zone())))
        .text(QStringLiteral("mail"), orNothing(QString::fromLatin1(e.mail)))
        .text(QStringLiteral("fullName"), orNothing(shown(e.firstName) + QLatin1Char(' ') + shown(e.surname)))
        .text(QStringLiteral("gender"), genderText(e.gender))
        .text(QStringLiteral("age"), QString::number(e.age))
        .text(QStringLiteral("city"), orNothing(shown(e.city)))
        .text(QStringLiteral("registered"), c.when(e.registeredAt))
        .text(QStringLiteral("confirmed"), c.when(e.confirmedAt))
        .text(QStringLiteral("version"), orNothing(shown(e.version)))
        .flag(QStringLiteral("hasAlikes"), !alikes.empty())
        .list(QStringLiteral("alikes"), std::move(alikes));
    return v;
}

QString mailState(const Console &c, const MailView &m)
{
    // Delivery is tested first, so a mail that got through after failed attempts reads as sent and
    // its last error is not shown.
    if (m.deliveredAt.isValid())
        return QStringLiteral("gönderildi: %1").arg(c.when(m.deliveredAt));
    if (m.attempts == 0)
        return QStringLiteral("gönderilmeyi bekliyor");
    // The error text goes in with the two-string arg(), after the number: a "%3" inside a mail
    // server's answer is then left alone and does not take the place of the next attempt's time.
    // No valid next time means at once, "hemen".
    return QStringLiteral("%1 kez gönderilemedi; son hata: %2; sonraki deneme: %3")
        .arg(m.attempts)
        .arg(m.lastError.isEmpty() ? QStringLiteral("—") : m.lastError,
             m.nextAttemptAt.isValid() ? c.when(m.nextAttemptAt) : QStringLiteral("hemen"));
}

// Mail rows for staff-mails.html; undelivered ones with "send again now". Every name a row's
// markup uses is set on it, so that none is taken from the page around it.
TemplateValues mailBox(const Console &c, const std::vector<MailView> &mails, bool withNick)
{
    std::vector<TemplateValues> rows;
    for (const MailView &m : mails) {
        TemplateValues row = m.nick.isEmpty() ? TemplateValues().text(QStringLiteral("nick"), QString()) : nickValues(m.nick);
        // The same tests in the same order as mailState(), so that a row's class and its text
        // agree: delivered, then failed at least once, then not yet tried.
        row.text(QStringLiteral("rowClass"), m.deliveredAt.isValid() ? QStringLiteral("sent")
                                             : m.attempts           ? QStringLiteral("failing")
                                                                    : QStringLiteral("waiting"))
            .text(QStringLiteral("subject"), m.subject.isEmpty() ? QStringLiteral("(konusuz)") : m.subject)
            .text(QStringLiteral("recipient"), QString::fromLatin1(m.recipient))
            .text(QStringLiteral("created"), c.when(m.createdAt))
            .text(QStringLiteral("state"), mailState(c, m))
            .flag(QStringLiteral("undelivered"), !m.deliveredAt.isValid())
            .text(QStringLiteral("id"), QString::number(m.id));
        rows.push_back(std::move(row));
    }
    TemplateValues box;
    // hasMails has to be set before the list, because std::move leaves `rows` empty. The chained
    // calls run from left to right, so the order written is the order that counts.
    box.flag(QStringLiteral("withNick"), withNick)
        .flag(QStringLiteral("hasMails"), !rows.empty())
        .text(QStringLiteral("count"), QString::number(mails.size()))
        .list(QStringLiteral("mails"), std::move(rows));
    return box;
}

// For the member part of a nick's page, with one item per game. membersPage writes its rows
// itself, with the points joined in one line.
TemplateValues memberValues(const MemberRow &m)
{
    std::vector<TemplateValues> points;
    for (const auto &[game, n] : m.points)
        points.push_back(TemplateValues().text(QStringLiteral("game"), game).text(QStringLiteral("n"), QString::number(n)));
    TemplateValues v;
    v.list(QStringLiteral("points"), std::move(points))
        .text(QStringLiteral("transfer"), m.transfer.isEmpty() ? QStringLiteral("yok") : m.transfer);
    return v;
}

// One of the two is set: gate() gives either a session or an answer. guarded() therefore tests
// `answer` before it opens `session`.
struct Gate {
    std::optional<StaffSession> session;
    std::optional<Response> answer; // instead of the page
};

// The request's session, or where it goes instead: the sign-in (no session, or it ended), 403 (a
// POST without the session's CSRF token), 503 (the store did not answer).
Gate gate(Console &c, const Request &r, bool post)
{
    const QByteArray token = r.cookie(QString::fromLatin1(kSessionCookie)).toLatin1();
    bool fault = false;
    std::optional<StaffSession> s;
    // Without a cookie the store is not asked at all, and `fault` stays false.
    if (!token.isEmpty())
        s = c.sessions.session(c.writing(), token, &fault);
    // A fault is kept apart from a missing session: the cookie stays in the browser, so staff are
    // still signed in once the store answers again.
    if (fault)
        return {std::nullopt, Response::error(503)};
    if (!s) {
        QList<std::pair<QString, QString>> query;
        // Only a request that brought a cookie is told that its session ended; a first visit gets
        // the sign-in page without that notice.
        if (!token.isEmpty())
            query.append({QStringLiteral("oturum"), QStringLiteral("bitti")});
        // The way back after signing in. A POST is left out, since the redirect could only open
        // its path as a GET, and the console's front page is where signing in leads anyway. A GET
        // of /konsol/posta goes on with sonra=%2Fkonsol%2Fposta.
        if (!post && r.path != QLatin1String(kConsolePath))
            query.append({QStringLiteral("sonra"), r.path});
        Response to = Response::redirect(withQuery(QString::fromLatin1(kSignInPath), query));
        // Removes the cookie that no longer names a session, or each later visit would be told
        // again that the session ended. The path is left at the default, as in signIn() where the
        // cookie is set, because a browser deletes a cookie only when name and path match.
        if (!token.isEmpty()) {
            http::CookieOptions gone;
            gone.maxAgeSecs = 0;
            gone.secure = Console::secure(r);
            to.setCookie(QString::fromLatin1(kSessionCookie), QString(), gone);
        }
        return {std::nullopt, to};
    }
    // Comes after the session is found, because the token to compare with is the session's own. A
    // route registered with post = false gets no such test, so its page must not change anything.
    if (post && !sameToken(r.field(QStringLiteral("csrf")).toLatin1(), s->csrfToken))
        return {std::nullopt, Response::error(403, QStringLiteral("Bu form bu oturumdan gelmiyor ya da eskidi. Sayfayı "
                                                                  "yeniden açıp tekrar deneyin."))};
    return {s, std::nullopt};
}

using Page = std::function<Response(Console &, const Request &, const StaffSession &)>;

// Wraps a page function as the router's handler. `post` must fit the method the route is
// registered for, since it decides whether the CSRF token is asked for. The copied pointer keeps
// the Console alive as long as the handler.
http::Handler guarded(const std::shared_ptr<Console> &c, bool post, Page page)
{
    return [c, post, page = std::move(page)](const Request &r) {
        Gate g = gate(*c, r, post);
        if (g.answer)
            return *g.answer;
        return page(*c, r, *g.session);
    };
}

// Shows the form for the first time and again after a failed attempt. The caller picks the token:
// a new one for a fresh form, the posted one when the form is shown again. `sonra` is looked for
// in the query first, then in the posted form, so the way back survives a mistyped password.
Response signInPage(const Request &r, const QString &token, const std::optional<Notice> &said, const QString &name,
                    int status = 200)
{
    // Decoded, as the form sends it back; encoded when the sign-in redirects to it.
    QString after = r.query.value(QStringLiteral("sonra"), r.field(QStringLiteral("sonra")));
    // backTo() serves as a test here: with an empty fallback it returns nothing for a path outside
    // the console, and a missing `sonra` ends the same way. Its encoded result is thrown away, as
    // the form needs the decoded path.
    if (backTo(after, QString()).isEmpty())
        after = QString::fromLatin1(kConsolePath);
    Response page = http::page(QStringLiteral("Personel girişi"), QStringLiteral("staff-signin"),
                               TemplateValues()
                                   .list(QStringLiteral("notice"), noticeItems(said))
                                   .text(QStringLiteral("csrf"), token)
                                   .text(QStringLiteral("name"), name)
                                   .text(QStringLiteral("after"), after),
                               status);
    // Bound to the sign-in path, so the browser sends this cookie nowhere else in the console.
    // signIn() has to name the same path to delete it.
    http::CookieOptions o;
    o.path = QString::fromLatin1(kSignInPath);
    o.secure = Console::secure(r);
    page.setCookie(kSignInCookie, token, o);
    return page;
}

// A typed account name in the log: longer ones are cut.
constexpr int kMaxShownName = 40;

// A client's address as fail2ban bans it: IPv4 also when it came IPv6-mapped.
QString shownAddress(const QHostAddress &peer)
{
    return plainAddress(peer).toString();
}

Response signIn(Console &c, const Request &r)
{
    const QString formToken = r.field(QStringLiteral("csrf"));
    // Compared before sessions.signIn() is called: a form posted without the cookie that belongs
    // to it never reaches the password check.
    if (!sameToken(r.cookie(kSignInCookie).toLatin1(), formToken.toLatin1()))
        return Response::error(403, QStringLiteral("Giriş formu eskidi. Giriş sayfasını yeniden açın."));
    const QString name = r.field(QStringLiteral("ad"));
    const auto in = c.sessions.signIn(c.writing(), name, r.field(QStringLiteral("parola")).toUtf8(), r.peer);
    // The client as clientKey() groups it, for the line about a success; the refused and throttled
    // lines carry the address itself.
    const QString who = clientKey(r.peer);
    switch (in.result) {
    case StaffSessions::SignIn::Opened: {
        qCInfo(lcConsole).noquote() << QStringLiteral("%1 signed in to the console from %2").arg(in.session.name, who);
        // `sonra` comes back from the browser, so it is checked again here, although signInPage()
        // already checked it when it wrote the form.
        Response to = Response::redirect(backTo(r.field(QStringLiteral("sonra")), QString::fromLatin1(kConsolePath)));
        http::CookieOptions session;
        session.secure = Console::secure(r);
        to.setCookie(QString::fromLatin1(kSessionCookie), QString::fromLatin1(in.token), session);
        // The form's token has done its work. The path repeats the one signInPage() set, without
        // which the browser would keep the cookie.
        http::CookieOptions used;
        used.path = QString::fromLatin1(kSignInPath);
        used.maxAgeSecs = 0;
        used.secure = session.secure;
        to.setCookie(kSignInCookie, QString(), used);
        return to;
    }
    case StaffSessions::SignIn::Refused:
        // A warning with the name and the address itself (not its /64), for fail2ban; the name as
        // typed, escaped and cut, so that it cannot forge a line or hide the address at the end.
        qCWarning(lcConsole).noquote() << QStringLiteral("console sign-in refused for the account \"%1\" from %2")
                                              .arg(printable(name.left(kMaxShownName)), shownAddress(r.peer));
        // The notice does not say which of the two was wrong, so it does not tell whether the
        // account exists. The name is filled in again, the password is not.
        return signInPage(r, formToken, Notice{false, QStringLiteral("Ad ya da parola yanlış.")}, name);
    case StaffSessions::SignIn::Throttled:
        qCWarning(lcConsole).noquote() << QStringLiteral("console sign-in throttled for the account \"%1\" from %2")
                                              .arg(printable(name.left(kMaxShownName)), shownAddress(r.peer));
        return signInPage(r, formToken,
                          Notice{false, QStringLiteral("Çok fazla hatalı giriş denemesi. Lütfen biraz sonra yeniden deneyin.")},
                          name, 429);
    // Too many sign-ins are under way at once, as the notice says. Nothing is logged, so this
    // client leaves no line for fail2ban to count.
    case StaffSessions::SignIn::Busy:
        return signInPage(r, formToken,
                          Notice{false, QStringLiteral("Şu anda çok sayıda giriş deneniyor. Lütfen biraz sonra yeniden deneyin.")},
                          name, 503);
    case StaffSessions::SignIn::Fault:
        break;
    }
    // Fault alone leaves the switch. The answer is a plain error and not the form, since nothing
    // was found out about the name or the password.
    return Response::error(503);
}

// The nick a decision's form names, in the wizard's code page.
std::optional<QByteArray> formNick(const Request &r)
{
    // A text with a character outside the code page counts as no nick, just like an empty field;
    // the decisions then answer with the code "yok".
    const auto nick = cp1254::fromUnicode(r.field(QStringLiteral("nick")));
    if (!nick || nick->isEmpty())
        return std::nullopt;
    return nick;
}

// A refusal's reason as a form sends it: typed (sebep-metni), or the text of a listed reason
// (sebep), which must still be on the list. Empty, with the outcome's code, when neither.
struct FormReason {
    QString text;
    // Passed to the confirmation page as a flag. Its form is read by formReason() again, where a
    // typed text sent as `sebep` would be looked up in the list and turned down.
    bool typed = false;
    QString refusal; // the outcome's code when there is no reason
};

FormReason formReason(const Console &c, const Request &r)
{
    // Line breaks and runs of blanks become single blanks before the cut at 300 characters, so
    // blanks alone count as nothing typed. A typed reason wins when a listed one is sent along
    // with it.
    const QString typed = r.field(QStringLiteral("sebep-metni")).simplified().left(300);
    if (!typed.isEmpty())
        return {typed, true, {}};
    const QString listed = r.field(QStringLiteral("sebep"));
    if (listed.isEmpty())
        return {{}, false, QStringLiteral("sebep")};
    // The text has to match an entry exactly. The list is asked for now, not remembered from when
    // the form was shown.
    if (!c.reasons().contains(listed))
        return {{}, false, QStringLiteral("sebep-degisti")};
    return {listed, false, {}};
}

// Where a decision lands: the page it came from, with its outcome.
Response decided(const Request &r, const QString &code)
{
    // A redirect after the POST means that reloading the page repeats the notice and not the
    // decision. The nick goes back as it was posted, so the notice can name it even when no
    // application was found.
    return Response::redirect(withQuery(backTo(r.field(QStringLiteral("geri")), QString::fromLatin1(kConsolePath)),
                                        {{QStringLiteral("sonuc"), code}, {QStringLiteral("nick"), r.field(QStringLiteral("nick"))}}));
}

// Turns a step's result into the code for outcome(); `done` is the code of success, which differs
// from decision to decision. Empty means that the store failed, and callers answer that with a
// 503.
QString stepCode(const Stored<Store::StepResult> &result, const char *done)
{
    if (!result)
        return {};
    // There is no default, so that a compiler can warn when StepResult gains a value. WrongState
    // leaves the switch for the "durum" below.
    switch (*result) {
    case Store::StepResult::Done:
        return QString::fromLatin1(done);
    case Store::StepResult::UnknownNick:
        return QStringLiteral("yok");
    case Store::StepResult::WrongState:
        break;
    }
    return QStringLiteral("durum");
}

Response queuePage(Console &c, const Request &r, const StaffSession &s)
{
    const auto queue = c.services.read([](Store &st) { return st.approvalQueue(kListLimit); });
    // Two failures in one test: the outer value is missing when the read brought nothing back, the
    // inner one when the store's own call failed. An empty queue is neither and gets its page.
    if (!queue || !*queue)
        return Response::error(503);
    const QStringList reasons = c.reasons();
    // Taken once, so that all entries and the overdue count are measured at the same instant.
    const QDateTime now = c.now();
    std::vector<TemplateValues> entries;
    int overdue = 0;
    for (const QueueEntry &e : **queue) {
        entries.push_back(queueEntry(c, e, now));
        // The comparison adds 0 or 1. Only the entries fetched are counted, so with a full list
        // the number is that of the shown ones.
        overdue += workingSeconds(e.confirmedAt, now, c.zone()) > kPromisedWorkingSecs;
    }
    // With 199 entries the summary gives their number. With 200 there may be more behind them, so
    // it states the limit instead of a total.
    QString summary = (*queue)->empty()                             ? QStringLiteral("Onay bekleyen başvuru yok.")
                      : (*queue)->size() >= std::size_t(kListLimit) ? QStringLiteral("En eski %1 başvuru gösteriliyor.").arg(kListLimit)
                                                                    : QStringLiteral("%1 başvuru onay bekliyor, en eskisi önce.").arg((*queue)->size());
    if (overdue > 0)
        summary += QStringLiteral(" %1 tanesi bir iş gününü geçti.").arg(overdue);
    // `geri` is the way back that decided() reads from a posted form; decisions taken here return
    // to the queue.
    return consolePage(QStringLiteral("Onay kuyruğu"), QStringLiteral("staff-queue"),
                       TemplateValues()
                           .list(QStringLiteral("notice"), noticeItems(outcome(r)))
                           .text(QStringLiteral("summary"), summary)
                           .text(QStringLiteral("geri"), QString::fromLatin1(kConsolePath))
                           .list(QStringLiteral("reasons"), reasonItems(reasons))
                           .list(QStringLiteral("entries"), std::move(entries)),
                       s);
}

// Search and members take their text from a POST (with its CSRF token) and show it as a GET.
Response searchForm(Console &, const Request &r, const StaffSession &)
{
    // Serves both /ara and /uyeler: r.path is the route that was posted to, and the GET of the
    // same path shows the results.
    return Response::redirect(withQuery(r.path, {{QStringLiteral("q"), r.field(QStringLiteral("q")).trimmed()}}));
}

Response searchPage(Console &c, const Request &r, const StaffSession &s)
{
    // Cut here and not in searchForm(), because the address can also be opened directly with a
    // query of any length.
    const QString text = r.query.value(QStringLiteral("q")).trimmed().left(100);
    std::vector<TemplateValues> results;
    // Without a text the store is not asked and `searched` stays an empty list. With a text it
    // gets one item even when nothing was found, which lets the template tell "not searched" from
    // "no results".
    if (!text.isEmpty()) {
        // A character outside the code page matches nothing; the rest of the text still may.
        const QByteArray bytes = cp1254::fromUnicodeLossy(text);
        const auto found = c.services.read([bytes](Store &st) { return st.searchNicks(bytes, kListLimit); });
        if (!found || !*found)
            return Response::error(503);
        std::vector<TemplateValues> rows;
        for (const FoundNick &n : **found)
            rows.push_back(nickValues(n.nick)
                               .text(QStringLiteral("mail"), QString::fromLatin1(n.mail))
                               .text(QStringLiteral("state"), stateText(n.state))
                               .text(QStringLiteral("changed"), c.when(n.changedAt)));
        TemplateValues searched;
        searched.flag(QStringLiteral("hasResults"), !rows.empty()).list(QStringLiteral("results"), std::move(rows));
        results.push_back(std::move(searched));
    }
    return consolePage(QStringLiteral("Ara"), QStringLiteral("staff-search"),
                       TemplateValues()
                           .text(QStringLiteral("q"), text)
                           .list(QStringLiteral("searched"), std::move(results)),
                       s);
}

Response nickPage(Console &c, const Request &r, const StaffSession &s)
{
    // r.rest is what follows the "/nick/" prefix of the route. A nick that the code page cannot
    // hold is answered with 404 before the store is asked.
    const auto nick = cp1254::fromUnicode(r.rest);
    if (!nick || nick->isEmpty())
        return Response::error(404, QStringLiteral("Bu nick bulunamadı."));
    // All that the page needs from the store, gathered in one job. When `ok` is true the three
    // lists are set, while `notice` and `member` may still be empty, which then means that there
    // is none.
    struct Life {
        std::optional<std::vector<ApplicationDetail>> applications;
        std::optional<std::vector<AuditRow>> audit;
        std::optional<std::vector<MailView>> mails;
        std::optional<PaymentNotice> notice;
        std::optional<MemberRow> member;
        bool ok = true;
    };
    const auto life = c.services.read([nick = *nick](Store &st) {
        Life l;
        const auto applications = st.applicationsOf(nick);
        const auto audit = st.audit(nick);
        const auto mails = st.mailsOf(nick);
        const auto notice = st.paymentNoticeOf(nick);
        const auto member = st.member(nick);
        // Asks whether the store answered each of the five calls, not whether anything was found.
        // One failure is enough for a 503, so the page never shows a part as empty just because
        // its call failed.
        l.ok = applications && audit && mails && notice && member;
        if (l.ok) {
            l.applications = *applications;
            l.audit = *audit;
            l.mails = *mails;
            l.notice = *notice;
            l.member = *member;
        }
        return l;
    });
    if (!life || !life->ok)
        return Response::error(503);
    // An application or a membership is what makes the page; audit rows or mails alone still give
    // a 404.
    if (life->applications->empty() && !life->member)
        return Response::error(404, QStringLiteral("Bu nickle bir başvuru ya da üye yok."));
    // The spelling of the store, not that of the address, heads the page and makes its links. The
    // test above leaves an application or a member to take it from.
    const QByteArray stored = life->applications->empty() ? life->member->nick : life->applications->front().nick;
    const QString here = nickPath(stored);

    std::vector<TemplateValues> applications;
    for (const ApplicationDetail &a : *life->applications) {
        TemplateValues v;
        // A missing approval gives an empty text here, where c.when() alone would give a dash. The
        // deadline is filled in only while the application is approved, so a bought or lapsed one
        // shows none even if the date is still stored. `wiped` is set when both names are empty.
        v.text(QStringLiteral("state"), stateText(a.state))
            .text(QStringLiteral("mail"), QString::fromLatin1(a.mail))
            .flag(QStringLiteral("wiped"), a.firstName.isEmpty() && a.surname.isEmpty())
            .text(QStringLiteral("fullName"), shown(a.firstName) + QLatin1Char(' ') + shown(a.surname))
            .text(QStringLiteral("gender"), genderText(a.gender))
            .text(QStringLiteral("age"), QString::number(a.age))
            .text(QStringLiteral("city"), shown(a.city))
            .text(QStringLiteral("created"), c.when(a.createdAt))
            .text(QStringLiteral("changed"), c.when(a.changedAt))
            .text(QStringLiteral("approved"), a.approvedAt.isValid() ? c.when(a.approvedAt) : QString())
            .text(QStringLiteral("deadline"), a.purchaseDeadline.isValid() && a.state == QLatin1String(state::kApproved)
                                                  ? c.when(a.purchaseDeadline)
                                                  : QString())
            .text(QStringLiteral("reason"), a.refusalReason)
            .text(QStringLiteral("reference"), a.boughtReference);
        applications.push_back(std::move(v));
    }
    // What staff may do now, by the live application's state.
    const auto live = std::find_if(life->applications->begin(), life->applications->end(), [](const ApplicationDetail &a) {
        // A bought application counts as live too: it gives the page its state, though neither
        // form below is offered for it.
        return a.state != QLatin1String(state::kExpired) && a.state != QLatin1String(state::kRefused) &&
               a.state != QLatin1String(state::kLapsed);
    });
    std::vector<TemplateValues> decide, bought;
    QString stateShown, deadline;
    if (live != life->applications->end()) {
        const auto form = [&] {
            TemplateValues v;
            v.text(QStringLiteral("nick"), shown(live->nick)).text(QStringLiteral("geri"), here);
            return v;
        };
        const bool confirmed = live->state == QLatin1String(state::kConfirmed);
        const bool approved = live->state == QLatin1String(state::kApproved);
        // Confirmed gives the decision form with `approve` set. Approved gives it without, and
        // adds the form that marks the nick as bought. Pending and bought give no form.
        if (confirmed || approved)
            decide.push_back(form().flag(QStringLiteral("approve"), confirmed));
        if (approved)
            bought.push_back(form());
        stateShown = stateText(live->state);
        if (approved && live->purchaseDeadline.isValid())
            deadline = c.when(live->purchaseDeadline);
    } else {
        // Here no application is live. A nick without a member row has at least one application,
        // thanks to the 404 test further up, so front() has something to return.
        stateShown = life->member ? QStringLiteral("üye") : stateText(life->applications->front().state);
    }

    std::vector<TemplateValues> audit;
    for (const AuditRow &a : *life->audit)
        audit.push_back(TemplateValues()
                            .text(QStringLiteral("at"), c.when(a.at))
                            .text(QStringLiteral("actor"), actorText(a.actor))
                            .text(QStringLiteral("action"), actionText(a.action))
                            .text(QStringLiteral("detail"), detailText(a.detail, [&c](const QDateTime &t) { return c.when(t); })));
    std::vector<TemplateValues> payment;
    if (life->notice)
        payment.push_back(TemplateValues()
                              .text(QStringLiteral("reference"), life->notice->reference)
                              .text(QStringLiteral("amount"), life->notice->amount)
                              .text(QStringLiteral("paidOn"), life->notice->paidOn)
                              .text(QStringLiteral("note"), life->notice->note)
                              .text(QStringLiteral("sender"), life->notice->sender));
    std::vector<TemplateValues> member;
    if (life->member)
        member.push_back(memberValues(*life->member));
    TemplateValues v = nickValues(stored);
    // The order matters: `decide` and `audit` are asked whether they are empty before std::move
    // takes their contents. The reasons are fetched only when there is a decision form to show
    // them in.
    v.list(QStringLiteral("notice"), noticeItems(outcome(r)))
        .text(QStringLiteral("state"), stateShown)
        .text(QStringLiteral("deadline"), deadline)
        .list(QStringLiteral("reasons"), reasonItems(decide.empty() ? QStringList() : c.reasons()))
        .list(QStringLiteral("decide"), std::move(decide))
        .list(QStringLiteral("bought"), std::move(bought))
        .list(QStringLiteral("applications"), std::move(applications))
        .flag(QStringLiteral("hasAudit"), !audit.empty())
        .list(QStringLiteral("audit"), std::move(audit))
        .list(QStringLiteral("mailBox"), {mailBox(c, *life->mails, false).text(QStringLiteral("geri"), here)})
        .list(QStringLiteral("payment"), std::move(payment))
        .list(QStringLiteral("member"), std::move(member));
    return consolePage(shown(stored), QStringLiteral("staff-nick"), v, s);
}

Response membersPage(Console &c, const Request &r, const StaffSession &s)
{
    const QString text = r.query.value(QStringLiteral("q")).trimmed().left(100);
    // Unlike searchPage(), an empty text is passed to the store as well, so opening the page
    // without a search still lists members. Characters outside the code page are handled as in the
    // search.
    const QByteArray bytes = cp1254::fromUnicodeLossy(text);
    const auto members = c.services.read([bytes](Store &st) { return st.members(bytes, kListLimit); });
    if (!members || !*members)
        return Response::error(503);
    std::vector<TemplateValues> rows;
    for (const MemberRow &m : **members) {
        // One line per member, such as "a: 12, b: 3"; no points at all become a dash.
        QStringList points;
        for (const auto &[game, n] : m.points)
            points << QStringLiteral("%1: %2").arg(game).arg(n);
        rows.push_back(nickValues(m.nick)
                           .flag(QStringLiteral("decorated"), m.kind == QLatin1String("decorated"))
                           .text(QStringLiteral("points"), points.isEmpty() ? QStringLiteral("—") : points.join(QStringLiteral(", ")))
                           .text(QStringLiteral("transfer"), m.transfer.isEmpty() ? QStringLiteral("—") : m.transfer)
                           .text(QStringLiteral("since"), c.when(m.createdAt)));
    }
    return consolePage(QStringLiteral("Üyeler"), QStringLiteral("staff-members"),
                       TemplateValues()
                           .text(QStringLiteral("q"), text)
                           .text(QStringLiteral("summary"),
                                 (*members)->size() >= std::size_t(kListLimit)
                                     ? QStringLiteral("İlk %1 üye gösteriliyor; aramayı daraltın.").arg(kListLimit)
                                     : QStringLiteral("%1 üye.").arg((*members)->size()))
                           .list(QStringLiteral("members"), std::move(rows)),
                       s);
}

Response outboxPage(Console &c, const Request &r, const StaffSession &s)
{
    // Today begins at midnight in the site's zone, so the conversion must come before date(). In a
    // zone three hours ahead of UTC, 22:30 UTC is already 01:30 of the next day, and `since` is
    // then 21:00 UTC of the same evening.
    const QDate today = c.now().toTimeZone(c.zone()).date();
    const QDateTime since(today, QTime(0, 0), c.zone());
    const auto view = c.services.read([since](Store &st) { return st.outboxView(since, kListLimit); });
    if (!view || !*view)
        return Response::error(503);
    const QString here = QStringLiteral("/konsol/posta");
    // Each box is a list of one item. The three use the same names, such as `mails` and `count`,
    // and as separate items they keep their values apart.
    return consolePage(QStringLiteral("Posta kutusu"), QStringLiteral("staff-outbox"),
                       TemplateValues()
                           .list(QStringLiteral("notice"), noticeItems(outcome(r)))
                           .text(QStringLiteral("geri"), here)
                           .list(QStringLiteral("waiting"), {mailBox(c, (*view)->waiting, true)})
                           .list(QStringLiteral("failing"), {mailBox(c, (*view)->failing, true)})
                           .list(QStringLiteral("sent"), {mailBox(c, (*view)->sent, true)}),
                       s);
}

} // namespace

void addConsoleRoutes(http::Router &router, const http::Services &services, const SessionSettings &staff,
                      const QString &refusalReasonsFile)
{
    // Each handler keeps a copy of this pointer, so no one else has to hold the Console.
    auto c = std::make_shared<Console>(services, staff, refusalReasonsFile);
    const QString base = QString::fromLatin1(kConsolePath);

    // Not behind guarded(), which would redirect a visitor without a session to this very page.
    router.get(QString::fromLatin1(kSignInPath), [c](const Request &r) {
        bool fault = false;
        const QByteArray token = r.cookie(QString::fromLatin1(kSessionCookie)).toLatin1();
        // Someone already signed in goes straight to the console. `fault` is not looked at: when
        // the store does not answer, the form is shown.
        if (!token.isEmpty() && c->sessions.session(c->writing(), token, &fault))
            return Response::redirect(QString::fromLatin1(kConsolePath));
        std::optional<Notice> said;
        // oturum=bitti comes from gate(), cikis=1 from the sign-out route. The notice's text is
        // fixed here, and any other value shows none.
        if (r.query.value(QStringLiteral("oturum")) == QLatin1String("bitti"))
            said = Notice{false, QStringLiteral("Oturumunuz sona erdi. Yeniden giriş yapın.")};
        else if (r.query.value(QStringLiteral("cikis")) == QLatin1String("1"))
            said = Notice{true, QStringLiteral("Çıkış yaptınız.")};
        // A new token at each opening, which also replaces the cookie. With the page open in two
        // tabs, the form opened first no longer matches and gets the 403 of signIn().
        return signInPage(r, QString::fromLatin1(newToken()), said, QString());
    });
    router.post(QString::fromLatin1(kSignInPath), [c](const Request &r) { return signIn(*c, r); });
    // A POST with the session's token, so that a mere link cannot sign anyone out. The session is
    // ended on the server, and the cookie is removed from the browser as well.
    router.post(base + QStringLiteral("/cikis"), guarded(c, true, [](Console &c, const Request &r, const StaffSession &s) {
                    c.sessions.signOut(c.writing(), r.cookie(QString::fromLatin1(kSessionCookie)).toLatin1());
                    qCInfo(lcConsole).noquote() << QStringLiteral("%1 signed out of the console").arg(s.name);
                    Response to = Response::redirect(QString::fromLatin1(kSignInPath) + QStringLiteral("?cikis=1"));
                    http::CookieOptions gone;
                    gone.maxAgeSecs = 0;
                    gone.secure = Console::secure(r);
                    to.setCookie(QString::fromLatin1(kSessionCookie), QString(), gone);
                    return to;
                }));

    router.get(base, guarded(c, false, queuePage));
    router.post(base + QStringLiteral("/onayla"), guarded(c, true, [](Console &c, const Request &r, const StaffSession &s) {
                    const auto nick = formNick(r);
                    if (!nick)
                        return decided(r, QStringLiteral("yok"));
                    // Copies: a job that starts after the wait gave up must find its values.
                    const auto result = c.services.write([&life = c.services.life, nick = *nick, now = c.now(),
                                                          who = s.name](Store &st) {
                        // `life` can be held by reference where the rest is copied, because it
                        // belongs to the services, which outlive the routes. `now` is the time of
                        // the request, not the time at which the job gets its turn.
                        return NickLife(st, life).approve(nick, now, who);
                    });
                    // No result means that the wait ended without an answer. The job may still run
                    // afterwards, so this 503 does not say that nothing was changed; a repeated
                    // approval that comes too late is answered by the state check.
                    const QString code = result ? stepCode(*result, "onaylandi") : QString();
                    return code.isEmpty() ? Response::error(503) : decided(r, code);
                }));
    // A refusal asks once more: this page refuses nothing, its form posts to /reddet/onay.
    router.post(base + QStringLiteral("/reddet"), guarded(c, true, [](Console &c, const Request &r, const StaffSession &s) {
                    const auto nick = formNick(r);
                    if (!nick)
                        return decided(r, QStringLiteral("yok"));
                    const FormReason reason = formReason(c, r);
                    if (reason.text.isEmpty())
                        return decided(r, reason.refusal);
                    // Checked and encoded for use as a link, while the `geri` sent on in the form
                    // stays decoded, since decided() encodes it later.
                    const QString back = backTo(r.field(QStringLiteral("geri")), QString::fromLatin1(kConsolePath));
                    // The form's own nick and way back go on as they came; the link back is checked.
                    TemplateValues v = nickValues(*nick);
                    v.text(QStringLiteral("nick"), r.field(QStringLiteral("nick")))
                        .text(QStringLiteral("geri"), r.field(QStringLiteral("geri")))
                        .text(QStringLiteral("reason"), reason.text)
                        .flag(QStringLiteral("typed"), reason.typed)
                        .text(QStringLiteral("back"), back);
                    return consolePage(QStringLiteral("Reddetmeyi onaylayın"), QStringLiteral("staff-refuse"), v, s);
                }));
    router.post(base + QStringLiteral("/reddet/onay"),
                guarded(c, true, [](Console &c, const Request &r, const StaffSession &s) {
                    const auto nick = formNick(r);
                    if (!nick)
                        return decided(r, QStringLiteral("yok"));
                    // Read and checked anew from the second form. A listed reason that was dropped
                    // from the list after the question was shown ends in "sebep-degisti", and
                    // nothing is refused.
                    const FormReason chosen = formReason(c, r);
                    if (chosen.text.isEmpty())
                        return decided(r, chosen.refusal);
                    const QString reason = chosen.text;
                    const auto result = c.services.write([&life = c.services.life, nick = *nick, reason, now = c.now(),
                                                          who = s.name](Store &st) {
                        return NickLife(st, life).refuse(nick, reason, now, who);
                    });
                    const QString code = result ? stepCode(*result, "reddedildi") : QString();
                    return code.isEmpty() ? Response::error(503) : decided(r, code);
                }));
    router.post(base + QStringLiteral("/satin-alindi"),
                guarded(c, true, [](Console &c, const Request &r, const StaffSession &s) {
                    const auto nick = formNick(r);
                    if (!nick)
                        return decided(r, QStringLiteral("yok"));
                    const QString reference = r.field(QStringLiteral("referans")).simplified().left(100);
                    const auto result = c.services.write([&life = c.services.life, nick = *nick, reference,
                                                          now = c.now(), who = s.name](Store &st) {
                        bool again = false;
                        // `again` tells a repeated marking with the same reference from a first
                        // one, so a form sent twice gets its own friendly notice. It leaves the
                        // job as part of the result and not through a captured variable, which
                        // might be gone if the job runs late.
                        const auto step = NickLife(st, life).markBought(nick, reference, now, who, &again);
                        return std::pair{step, again};
                    });
                    // stepCode() uses the code of success only for Done, so `again` makes no
                    // difference to an unknown nick or a wrong state.
                    const QString code =
                        result ? stepCode(result->first, result->second ? "zaten-alindi" : "satin-alindi") : QString();
                    return code.isEmpty() ? Response::error(503) : decided(r, code);
                }));

    router.get(base + QStringLiteral("/ara"), guarded(c, false, searchPage));
    router.post(base + QStringLiteral("/ara"), guarded(c, true, searchForm));
    // A prefix route, because the nick is part of the path; nickPage() finds it in r.rest.
    router.addPrefix("GET", base + QStringLiteral("/nick/"), guarded(c, false, nickPage));
    router.get(base + QStringLiteral("/uyeler"), guarded(c, false, membersPage));
    router.post(base + QStringLiteral("/uyeler"), guarded(c, true, searchForm));
    router.get(base + QStringLiteral("/posta"), guarded(c, false, outboxPage));
    router.post(base + QStringLiteral("/posta/yeniden"),
                guarded(c, true, [](Console &c, const Request &r, const StaffSession &) {
                    // A field that is not a number becomes 0 and is handed on like any other id.
                    const qint64 id = r.field(QStringLiteral("posta")).toLongLong();
                    const auto again = c.services.write([id](Store &st) { return st.sendAgainNow(id); });
                    // Three answers lie inside each other: whether the write came back, whether
                    // the store's call worked, and whether there was still a mail to send. The
                    // first two give a 503, the last one picks the notice.
                    if (!again || !*again)
                        return Response::error(503);
                    // Not through decided(), since there is no nick to name and the way back
                    // without a valid `geri` is the outbox, not the queue.
                    return Response::redirect(withQuery(backTo(r.field(QStringLiteral("geri")), QStringLiteral("/konsol/posta")),
                                                        {{QStringLiteral("sonuc"),
                                                          **again ? QStringLiteral("yeniden") : QStringLiteral("gonderilmis")}}));
                }));
}

} // namespace server::console
