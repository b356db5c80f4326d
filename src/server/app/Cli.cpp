/*
 * Runs one command of the server's command line and returns its exit status. runCommand() parses
 * the options, looks the command up in the table of commands(), checks its arguments, starts the
 * hasher, opens the store as the table row asks and passes everything to the row's function as a
 * Run; serve alone gets just the options and opens its own store. Steps in a nick's life go
 * through the NickLife that life() makes, and those answering with a StepResult are reported by
 * stepResult(). Results go to the output stream and complaints to the error stream. The table also
 * supplies the help, so a new row is both runnable and documented.
 */
#include "server/app/Cli.h"

#include "BuildSettings.h"
#include "server/app/MembersCsv.h"
#include "server/app/OptionDocs.h"
#include "server/app/Options.h"
#include "server/app/Serve.h"
#include "server/base/Hasher.h"
#include "server/console/Staff.h"
#include "server/life/NickLife.h"
#include "server/life/Policy.h"
#include "server/port/RequestHandler.h"
#include "server/store/Backup.h"
#include "server/store/Store.h"
#include "support/Cp1254.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>

#include <cstring>
#include <unistd.h>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <termios.h>
#endif

namespace server {

namespace {

// What a command works with.
struct Run {
    // Both references are to locals of runCommand(), so a Run is good for that one call and must
    // not be kept.
    const Options &o;
    Store &store;
    Printer out; // every command's output goes through printable()
    Printer err;
    // Read once, in UTC, before the command starts: every step of one command works with the same
    // moment, however long it takes.
    QDateTime now;

    // The argument at `i` as a nick, in the wizard's code page (checked before the command runs).
    QByteArray nick(int i) const { return *cp1254::fromUnicode(o.positional.value(i)); }
    // The argument as typed, for messages; an empty text when there is no argument at `i`.
    QString nickText(int i) const { return o.positional.value(i); }
    // Reports whatever lastError() holds at that moment, so return it directly after the store
    // call that failed, with no other store call between.
    int storeFailure() const
    {
        err << "zazirod-server: store failure: " << store.lastError() << "\n";
        return ExitFailure;
    }
};

// One row of the table in commands(). The fields are filled by position there, so their order here
// matters.
struct Command {
    enum StoreUse {
        OwnStore,      // opens what it needs itself (serve)
        NewStore,      // creates the store when there is none
        ExistingStore, // fails when there is none
    };
    // Compared exactly, case included, with the command word that was typed.
    const char *name;
    // Its arguments: NICK (checked as a nick), FILE, ...; in [brackets] when they may be left out.
    const char *arguments;
    const char *help;
    // Decides in runCommand() whether a store is opened before `run`, and in openStore() whether a
    // missing one may be created.
    StoreUse store;
    std::function<int(Run &)> run; // empty for serve, which runCommand() hands the options
    // checkArguments() does not look at these: a command that cannot do without one of its options
    // checks for it itself, as refuse and copy-store do.
    const char *options = ""; // its own options, for the help
};

// Turns the outcome of a step on an application into a message and an exit status. `needed` ends
// the sentence "the application of X is not ...", so it names the state the step asks for. The
// messages take the nick from argument 0.
int stepResult(const Stored<Store::StepResult> &r, const Run &run, const char *needed)
{
    // An empty result means that the store itself failed; a step that the store answered but did
    // not carry out is ExitRefused instead, so that scripts can tell the two apart.
    if (!r)
        return run.storeFailure();
    switch (*r) {
    case Store::StepResult::Done:
        run.out << "done\n";
        return ExitOk;
    case Store::StepResult::UnknownNick:
        run.err << "zazirod-server: no application for the nick " << run.nickText(0) << "\n";
        return ExitRefused;
    case Store::StepResult::WrongState:
        break;
    }
    run.err << "zazirod-server: the application of " << run.nickText(0) << " is not " << needed << "\n";
    return ExitRefused;
}

// Prints the applications as tab-separated lines under a heading, limited to --state when it was
// given.
int list(Run &r)
{
    const auto rows = r.store.applications(r.o.state);
    if (!rows)
        return r.storeFailure();
    // Finding nothing is a success; the heading is left out and a sentence stands in its place.
    if (rows->empty()) {
        r.out << (r.o.state.isEmpty() ? QStringLiteral("no applications")
                                      : QStringLiteral("no applications in the state ") + r.o.state)
              << '\n';
        return ExitOk;
    }
    r.out << "id\tstate\tnick\te-mail\tregistered\tchanged\n";
    for (const ApplicationRow &a : *rows)
        r.out << a.id << '\t' << a.state << '\t' << a.nick << '\t' << a.mail << '\t'
              << storedTime(a.createdAt) << '\t' << storedTime(a.changedAt) << '\n';
    return ExitOk;
}

// Two layers are taken apart here: the outer result is empty when the store failed, the inner one
// when the store answered that there is no such member.
int showMember(Run &r)
{
    const auto found = r.store.member(r.nick(0));
    if (!found)
        return r.storeFailure();
    const std::optional<MemberRow> &m = *found;
    if (!m) {
        r.err << "zazirod-server: no member with the nick " << r.nickText(0) << "\n";
        return ExitRefused;
    }
    r.out << "nick: " << m->nick << "\nkind: " << m->kind << "\n";
    if (!m->mail.isEmpty())
        r.out << "e-mail: " << m->mail << "\n";
    r.out << "member since: " << storedTime(m->createdAt) << "\n";
    for (const auto &[game, points] : m->points)
        r.out << "points " << game << ": " << points << "\n";
    r.out << "transfer: " << (m->transfer.isEmpty() ? QStringLiteral("none") : m->transfer) << "\n";
    return ExitOk;
}

// Serves both import-members and add-member. The second always passes "-" and `oneMember`, which
// leaves it to importMembers() to hold the input to one line.
int importFrom(Run &r, const QString &path, bool oneMember)
{
    QFile in;
    const bool fromStdin = path == QLatin1String("-");
    // Standard input is already open, so QFile gets the C stream and does not close it afterwards.
    // For a file the comma expression sets the name first, and its value is that of open().
    const bool opened = fromStdin ? in.open(stdin, QIODevice::ReadOnly)
                                  : (in.setFileName(path), in.open(QIODevice::ReadOnly));
    if (!opened) {
        r.err << "zazirod-server: cannot read " << (fromStdin ? QStringLiteral("standard input") : path) << "\n";
        return ExitFailure;
    }
    Hasher hasher(r.o.cost);
    return importMembers(r.store, hasher, r.o.hashing.threads, in, fromStdin ? QStringLiteral("<stdin>") : path,
                         oneMember, r.out, r.err);
}

// Copies the store either to the FILE given or into the folder of --dir, where backupIntoFolder()
// chooses the name.
int backup(Run &r)
{
    const QString dir = r.o.backupDir.trimmed();
    // Equal in the two wrong cases: with neither FILE nor --dir both sides are true, with both
    // given both are false. Exactly one of them passes.
    if (dir.isEmpty() == r.o.positional.isEmpty()) {
        r.err << "zazirod-server: backup takes FILE or --dir DIR\n";
        return ExitUsage;
    }
    // With --dir this starts empty and backupIntoFolder() gets its address, so that the last
    // message can name the file that was made.
    QString error, path = dir.isEmpty() ? r.o.positional[0] : QString();
    const bool done = dir.isEmpty()
                          ? backupStore(r.store, r.o.store.database, path, &error) == Written::Done
                          : backupIntoFolder(r.store, r.o.store.database, dir, r.now, &path, &error);
    if (!done) {
        r.err << "zazirod-server: " << error << "\n";
        return ExitFailure;
    }
    r.out << "the store is copied to " << QFileInfo(path).absoluteFilePath() << "\n";
    return ExitOk;
}

// Opens the second store itself, next to the one runCommand() opened, and leaves the copying to
// Store::copyInto().
int copyStore(Run &r)
{
    const QString to = r.o.copyTo.trimmed();
    if (to.isEmpty()) {
        r.err << "zazirod-server: copy-store needs --to PATH|URL, the store to copy into\n";
        return ExitUsage;
    }
    const bool toUrl = Store::isUrl(to);
    // The form for messages: a URL may carry a password, also in its query, so both are taken out
    // before it is printed.
    const QString shown = toUrl ? QUrl(to).toString(QUrl::RemovePassword | QUrl::RemoveQuery)
                                : QFileInfo(to).absoluteFilePath();
    // Files are compared by canonical path, so a link or a ".." leading back to the store is
    // noticed. That path is empty for a file that does not exist: with a URL as the source and a
    // new file as the target both sides would be empty and so equal, which is why the target must
    // also exist to count as the same.
    if (toUrl ? to == r.o.store.database
              : QFileInfo(to).canonicalFilePath() == QFileInfo(r.o.store.database).canonicalFilePath() &&
                    QFileInfo::exists(to)) {
        r.err << "zazirod-server: --to names the store itself\n";
        return ExitUsage;
    }
    Store target;
    QString error;
    // Opened as it is: it is brought up to date only once it is found empty.
    if (!target.open(to, r.o.store.busyTimeoutMs, &error, false, -1)) {
        r.err << "zazirod-server: " << error << "\n";
        return ExitFailure;
    }
    // Set by copyInto() when it declines the target, as opposed to failing at the work; it only
    // picks the exit status, the text is in `error` either way.
    bool refused = false;
    const auto copied = r.store.copyInto(target, &error, &refused);
    if (!copied) {
        r.err << "zazirod-server: " << shown << ": " << error << "\n";
        return refused ? ExitRefused : ExitFailure;
    }
    for (const Store::CopiedTable &t : *copied)
        r.out << t.table << '\t' << t.rows << " row(s)\n";
    r.out << "the store is copied to " << shown << "\n";
    return ExitOk;
}

// The actor handed to NickLife with every step taken from the command line.
const QString kOperator = QStringLiteral("operator");

// Made anew for each use, on the run's store and with the life settings of the options, so that
// deadlines follow the configuration here too.
NickLife life(Run &r)
{
    return NickLife(r.store, r.o.handler.life);
}

// refusalReasons(), its complaint shown as any other output.
std::optional<QStringList> refusalReasons(Run &r)
{
    // The function called below writes to a QTextStream while the commands write through a
    // Printer; collecting the text first lets it pass through the Printer as well.
    QString said;
    QTextStream err(&said);
    // The qualifier is needed: a bare name would find the function in this unnamed namespace,
    // which takes a Run.
    auto reasons = server::refusalReasons(r.o.refusalReasons, err);
    err.flush();
    // Shown whether or not reasons came back.
    if (!said.isEmpty())
        r.err << said.trimmed() << "\n";
    return reasons;
}

// The numbers printed are the ones refuse --reason takes: both sides count from 1, so the reason
// at index 0 is shown as 1 and refuse turns 1 back into index 0.
int listReasons(Run &r)
{
    const auto reasons = refusalReasons(r);
    if (!reasons)
        return ExitFailure;
    for (qsizetype i = 0; i < reasons->size(); ++i)
        r.out << i + 1 << '\t' << (*reasons)[i] << '\n';
    return ExitOk;
}

// --reason: a text, or the number of a line of the reasons file.
int refuse(Run &r)
{
    QString reason = r.o.reason.trimmed();
    if (reason.isEmpty()) {
        r.err << "zazirod-server: refuse needs --reason TEXT or --reason NUMBER (see refusal-reasons)\n";
        return ExitUsage;
    }
    bool isNumber = false;
    // Succeeds only when the whole text is a number: "3" picks the third reason, "3 documents are
    // missing" is taken as the reason itself.
    const int n = reason.toInt(&isNumber);
    if (isNumber) {
        // The reasons are read only for a number, so a reason given as text works without them.
        const auto reasons = refusalReasons(r);
        if (!reasons)
            return ExitFailure;
        // With four reasons 1 to 4 pass; 0 and 5 are refused here, before they could index outside
        // the list.
        if (n < 1 || n > reasons->size()) {
            r.err << "zazirod-server: there is no refusal reason " << n << " (see refusal-reasons)\n";
            return ExitUsage;
        }
        reason = (*reasons)[n - 1];
    }
    return stepResult(life(r).refuse(r.nick(0), reason, r.now, kOperator), r, "confirmed or approved");
}

// Passes on the reference, which may be empty, and tells a repeated purchase from a new one.
int markBought(Run &r)
{
    // Set by the step when this purchase was recorded before. The status still comes from
    // stepResult(), so repeating the command is no error; the extra line below follows the usual
    // one.
    bool again = false;
    const int rc = stepResult(life(r).markBought(r.nick(0), r.o.reference.trimmed(), r.now, kOperator, &again), r,
                              "approved (or bought with this reference)");
    if (again)
        r.out << "bought before with this reference: nothing changed\n";
    return rc;
}

// Works in two stages: the fields are checked without the store, giving ExitUsage, and only then
// does NickLife judge the nick and the key, giving ExitRefused.
int paymentNotice(Run &r)
{
    const Options &o = r.o;
    // The form's check: what the form refuses, the command refuses too.
    const NoticeFields fields{r.nickText(0).trimmed(), o.key.trimmed(),    o.reference.trimmed(),
                              o.amount.trimmed(),      o.paidOn.trimmed(), o.note.trimmed()};
    QDate paidOn;
    // "Today" is taken in the configured time zone, because `now` is in UTC and its date can
    // differ: at 22:30 UTC it is already the next day in a zone three hours ahead, and a payment
    // made that day must not count as one in the future.
    switch (checkNoticeFields(fields, r.now.toTimeZone(QTimeZone(o.handler.life.timeZone)).date(), &paidOn)) {
    case NoticeFault::None:
        break;
    case NoticeFault::Missing:
        r.err << "zazirod-server: payment-notice needs --key, --reference, --amount and --date\n";
        return ExitUsage;
    case NoticeFault::TooLong:
        r.err << "zazirod-server: payment-notice takes a nick and a key of at most 40 characters, a reference of "
                 "at most 100 and a note of at most 500\n";
        return ExitUsage;
    case NoticeFault::Amount:
        r.err << "zazirod-server: --amount takes digits with at most two decimals, e.g. 150 or 150,50\n";
        return ExitUsage;
    case NoticeFault::Control:
        r.err << "zazirod-server: payment-notice takes no control characters (a note may hold line breaks)\n";
        return ExitUsage;
    case NoticeFault::Date:
        r.err << "zazirod-server: --date takes a day within the last year, as 2026-12-15 or 15.12.2026\n";
        return ExitUsage;
    }
    // The date goes on in one form however it was typed: 15.12.2026 becomes 2026-12-15. The other
    // fields are the trimmed ones that were checked.
    const PaymentNotice notice{fields.reference, fields.amount, paidOn.toString(Qt::ISODate), fields.note, kOperator};
    const QString nick = r.nickText(0);
    using R = Store::NoticeResult;
    const auto said = life(r).paymentNotice(r.nick(0), o.key.toLatin1(), notice, r.now, kOperator);
    if (!said)
        return r.storeFailure();
    // Amended counts as success like Stored: a notice may be given again. Each other answer has
    // its own message, as the operator has to do something different about each.
    switch (*said) {
    case R::Stored:
        r.out << "payment notice stored\n";
        return ExitOk;
    case R::Amended:
        r.out << "payment notice amended\n";
        return ExitOk;
    case R::UnknownNick:
        r.err << "zazirod-server: no application for the nick " << nick << "\n";
        return ExitRefused;
    case R::NotApproved:
        r.err << "zazirod-server: the nick " << nick << " is not approved\n";
        return ExitRefused;
    case R::Lapsed:
        r.err << "zazirod-server: the nick " << nick << " lapsed: it was not bought in time\n";
        return ExitRefused;
    case R::Bought:
        r.err << "zazirod-server: the nick " << nick << " is bought already\n";
        return ExitRefused;
    case R::WrongKey:
        r.err << "zazirod-server: wrong payment key\n";
        return ExitRefused;
    case R::Throttled:
        break;
    }
    r.err << "zazirod-server: too many wrong payment keys; try again later\n";
    return ExitRefused;
}

// Prints one tab-separated line for each step recorded.
int audit(Run &r)
{
    // An empty nick asks for the steps of all nicks. It can only come from leaving the argument
    // out, since checkArguments() turns down a nick typed as "".
    const auto rows = r.store.audit(r.o.positional.isEmpty() ? QByteArray() : r.nick(0));
    if (!rows)
        return r.storeFailure();
    for (const AuditRow &a : *rows) {
        r.out << storedTime(a.at) << '\t' << a.nick << '\t' << a.actor << '\t' << a.action;
        // The last column is left out, not left empty, so a line has four or five columns.
        if (!a.detail.isEmpty())
            r.out << '\t' << a.detail;
        r.out << '\n';
    }
    return ExitOk;
}

#ifdef Q_OS_UNIX
// The terminal as it was before echo went off, put back also when the typing is broken off.
termios savedTerminal;
// Handler for SIGINT and SIGTERM while echo is off. It gets only the signal's number, hence the
// global settings. After putting the terminal back it restores the default action and raises the
// signal again, so that the process still ends by that signal. Keep to calls that POSIX allows in
// a handler, as these are.
void restoreTerminal(int signal)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
#endif

// One line of standard input, without its line end (blanks are kept: they may be part of it);
// nullopt at once at the end of the input.
std::optional<QByteArray> readLine()
{
    // Grows to one byte more than kMaxPasswordBytes and no further: enough for a length check to
    // see that it is too long, while endless input takes no more memory.
    QByteArray line;
    char c = 0;
    // Tells an empty line from the end of the input: a lone line end gives an empty array, no byte
    // at all gives nullopt.
    bool any = false;
    // Byte by byte: nothing after the line is taken from the input.
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        any = true;
        if (c == '\n')
            break;
        // Read on past the cap, so that a too long password is told so rather than cut.
        if (line.size() <= console::kMaxPasswordBytes)
            line.append(c);
    }
    if (!any)
        return std::nullopt;
    // Input with CR LF line ends would otherwise leave the CR in the password.
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The new password: typed twice without echo on a terminal, else one line of standard input.
std::optional<QByteArray> readNewPassword(const Printer &err)
{
#ifdef Q_OS_UNIX
    // Reading the settings must succeed too, since they are what gets restored; when it does not,
    // the password is read as from a pipe, below.
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // The Enter key still shows as a line break, so the next prompt or message starts on a
        // line of its own.
        quiet.c_lflag |= ECHONL;
        const auto ask = [&](const char *prompt) {
            // Both handlers are in place before echo goes off, and savedTerminal is filled by
            // then, so that breaking off at any point of the typing does not leave a silent
            // terminal.
            const auto oldInt = std::signal(SIGINT, restoreTerminal);
            const auto oldTerm = std::signal(SIGTERM, restoreTerminal);
            // Quiet before the prompt: nothing typed after it is echoed.
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
            // To the terminal itself: the command's own output may go elsewhere.
            const int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
            // Without a terminal device to open, the prompt goes to the error stream, which keeps
            // it out of the command's output.
            const int to = tty >= 0 ? tty : STDERR_FILENO;
            // The result is kept only to satisfy compilers that warn when it is dropped; a prompt
            // that could not be written does not stop the reading.
            [[maybe_unused]] const auto written = ::write(to, prompt, std::strlen(prompt));
            if (tty >= 0)
                ::close(tty);
            auto line = readLine();
            // Echo comes back before the old handlers do, the reverse of the order above.
            // TCSAFLUSH also drops input typed but not yet read, so each answer has to be typed
            // after its own prompt.
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
            std::signal(SIGINT, oldInt);
            std::signal(SIGTERM, oldTerm);
            return line;
        };
        const auto first = ask("Password: ");
        if (!first)
            return std::nullopt;
        const auto again = ask("The same password again: ");
        // Input that ends at the second prompt is treated as a password that differs.
        if (!again || *again != *first) {
            err << "zazirod-server: the two passwords differ\n";
            return std::nullopt;
        }
        return first;
    }
#endif
    // Reached when standard input is no terminal: one line is taken and not asked for twice, so a
    // script can pipe it in.
    const auto line = readLine();
    if (!line)
        err << "zazirod-server: add-staff reads the password from standard input, and it gave none\n";
    return line;
}

// The staff name the command was given; nullopt, said on the error stream, when it cannot be one.
std::optional<QString> staffNameArgument(Run &r)
{
    // The name handed back is the one console::staffName() returns; callers use that and not the
    // argument as typed.
    QString why;
    const auto name = console::staffName(r.o.positional[0], &why);
    if (!name)
        r.err << "zazirod-server: " << why << "\n";
    return name;
}

// Goes from the cheap checks to the costly ones: the name, whether it is taken, the password, its
// hash, and last the store. Nothing is written before the last step.
int addStaff(Run &r)
{
    const auto name = staffNameArgument(r);
    if (!name)
        return ExitUsage;
    QString why;
    // Taken names are told before the password is asked for.
    const auto existing = r.store.staff(*name);
    if (!existing)
        return r.storeFailure();
    // The comma operator prints the message and then makes ExitRefused the value returned.
    if (*existing)
        return r.err << "zazirod-server: there is a staff account " << *name << " already\n", ExitRefused;
    const auto password = readNewPassword(r.err);
    if (!password)
        return ExitBadInput;
    why = console::passwordProblem(*name, *password);
    if (!why.isEmpty()) {
        r.err << "zazirod-server: " << why << "\n";
        return ExitBadInput;
    }
    const auto hash = Hasher(r.o.cost).hash(*password);
    if (!hash) {
        r.err << "zazirod-server: the password could not be hashed (out of memory)\n";
        return ExitFailure;
    }
    // `now` dates from before the password was typed, so the account carries the time at which the
    // command started.
    const auto added = r.store.addStaff(*name, *hash, r.now);
    if (!added)
        return r.storeFailure();
    switch (*added) {
    case Store::StaffResult::Done:
        r.out << "staff account " << *name << " added\n";
        return ExitOk;
    // Possible in spite of the check above: another process may have added the same name while the
    // password was being typed.
    case Store::StaffResult::Exists:
        r.err << "zazirod-server: there is a staff account " << *name << " already\n";
        return ExitRefused;
    default:
        return r.storeFailure();
    }
}

int removeStaff(Run &r)
{
    // Only trimmed and put in lower case, without the check of staffNameArgument(): a name that
    // could not be an account's goes to the store like any other.
    const QString name = r.o.positional[0].trimmed().toLower();
    // Filled by the store with the number of the account's sessions that ended with it.
    int ended = 0;
    const auto removed = r.store.removeStaff(name, &ended);
    if (!removed)
        return r.storeFailure();
    switch (*removed) {
    case Store::StaffResult::Done:
        r.out << "staff account " << name << " removed; " << ended << " session(s) ended\n";
        return ExitOk;
    case Store::StaffResult::Unknown:
        r.err << "zazirod-server: there is no staff account " << name << "\n";
        return ExitRefused;
    default:
        return r.storeFailure();
    }
}

int unlockStaff(Run &r)
{
    const auto name = staffNameArgument(r);
    if (!name)
        return ExitUsage;
    // Looked up first so that a mistyped name is refused; otherwise it could pass for an account
    // with no failures to forget.
    const auto account = r.store.staff(*name);
    if (!account)
        return r.storeFailure();
    if (!*account) {
        r.err << "zazirod-server: there is no staff account " << *name << "\n";
        return ExitRefused;
    }
    const auto forgotten = r.store.clearSignInFailures(*name);
    if (!forgotten)
        return r.storeFailure();
    r.out << "staff account " << *name << " may sign in again; " << *forgotten << " failed sign-in(s) forgotten\n";
    return ExitOk;
}

// Prints a name and a creation time on each line, and nothing at all, still with success, when
// there are no accounts.
int listStaff(Run &r)
{
    const auto accounts = r.store.staffAccounts();
    if (!accounts)
        return r.storeFailure();
    for (const StaffAccount &a : *accounts)
        r.out << a.name << '\t' << storedTime(a.createdAt) << '\n';
    return ExitOk;
}

// The one list of commands, in the order the help shows them. It is built at the first call and
// lives until the process ends, so references and iterators into it stay good. serve has an empty
// function, which runCommand() must not call.
const std::vector<Command> &commands()
{
    static const std::vector<Command> table{
        {"serve", "", "answer the wizard's requests (the default); creates the store when there is none",
         Command::OwnStore, {}},
        {"init", "", "create the store when there is none, and bring its tables up to date", Command::NewStore,
         [](Run &r) -> int {
             // By now openStore() has created the store if need be; all that is left is to read
             // back and show its version.
             const auto version = r.store.schemaVersion();
             if (!version)
                 return r.storeFailure();
             r.out << "the store is ready: schema version " << *version << "\n";
             return ExitOk;
         }},
        {"list", "", "applications, oldest first", Command::ExistingStore, list, "[--state STATE]"},
        {"approve", "NICK",
         "a confirmed application is approved by the site; the applicant gets a mail with the purchase deadline "
         "and a payment key",
         Command::ExistingStore,
         [](Run &r) { return stepResult(life(r).approve(r.nick(0), r.now, kOperator), r, "confirmed"); }},
        {"reissue-key", "NICK",
         "an approved nick gets a new payment key in a new approval mail (the old key no longer counts; the "
         "purchase deadline stays), also one approved before there were payment keys",
         Command::ExistingStore,
         [](Run &r) {
             // One answer covers both reasons for refusing, a nick that is not approved and one
             // past its deadline, so the text names both.
             return stepResult(life(r).reissueKey(r.nick(0), r.now, kOperator), r,
                               "approved (and within its purchase deadline)");
         }},
        {"refuse", "NICK",
         "a confirmed or approved application is refused, with a mail giving the reason; the nick and the "
         "address are free again",
         Command::ExistingStore, refuse, "--reason TEXT|N"},
        {"refusal-reasons", "", "the refusal reasons, numbered for refuse --reason N", Command::ExistingStore,
         listReasons},
        {"payment-notice", "NICK", "the member's payment notice, with the payment key of the approval mail",
         Command::ExistingStore, paymentNotice, "--key KEY --reference REF --amount AMOUNT --date DATE [--note TEXT]"},
        {"mark-bought", "NICK",
         "an approved nick was bought: it becomes a member, with a welcome mail; the same reference again is the "
         "same purchase",
         Command::ExistingStore, markBought, "[--reference REF]"},
        {"audit", "[NICK]", "every step of a nick's life (of all nicks without NICK), oldest first",
         Command::ExistingStore, audit},
        {"import-members", "FILE", "add normal members from a CSV file (\"-\": standard input)",
         Command::ExistingStore, [](Run &r) { return importFrom(r, r.o.positional[0], false); }},
        {"add-member", "",
         "add one normal member from one CSV line on standard input (no line, or more than one, is an error: "
         "status 3)",
         Command::ExistingStore, [](Run &r) { return importFrom(r, QStringLiteral("-"), true); }},
        {"show-member", "NICK", "a member's kind, points and transfer", Command::ExistingStore, showMember},
        {"expire-now", "",
         "expire the applications left unconfirmed too long, and lapse the approved nicks not bought in time",
         Command::ExistingStore,
         [](Run &r) -> int {
             // The second time is the cutoff for unconfirmed applications: run at 12:00 with a
             // lifetime of 3600 seconds, it is 11:00.
             const auto n = r.store.expire(r.now, r.now.addSecs(-r.o.handler.pendingLifetimeSecs));
             if (!n)
                 return r.storeFailure();
             const auto lapsed = life(r).lapse(r.now);
             // Recorded failures are kept for the longest window that counts them, so that
             // clearing old ones does not loosen a throttle. The counts are printed only when all
             // three steps went through.
             if (!lapsed || !r.store.pruneFailures(r.now.addSecs(-longestFailureWindowSecs(r.o.handler))))
                 return r.storeFailure();
             r.out << *n << " application(s) expired, " << *lapsed << " approved nick(s) lapsed\n";
             return ExitOk;
         }},
        {"add-staff", "NAME",
         "a staff account of the console; its password is read from the terminal without echo (typed twice), "
         "or as one line of standard input, never from an argument",
         Command::ExistingStore, addStaff},
        {"remove-staff", "NAME", "remove a staff account; its sessions end at once", Command::ExistingStore,
         removeStaff},
        {"unlock-staff", "NAME",
         "forget the failed sign-ins of a staff account, so that it may sign in at once (a throttled address "
         "waits on)",
         Command::ExistingStore, unlockStaff},
        {"list-staff", "", "the staff accounts", Command::ExistingStore, listStaff},
        {"backup", "[FILE]",
         "copy the store, also while the server runs, into FILE (which must not exist yet), or into DIR under a "
         "name of its day and time; only its owner may read the copy. SQLite is copied as a database file, "
         "PostgreSQL by pg_dump in its custom format (restored by pg_restore)",
         Command::ExistingStore, backup, "[--dir DIR]"},
        {"copy-store", "",
         "copy every row of the store into another, empty one (SQLite or PostgreSQL, either way), in one "
         "transaction, and say how many rows each table had; stop the service first",
         Command::ExistingStore, copyStore, "--to PATH|URL"},
    };
    return table;
}

// Checks the arguments against the command's list before anything is opened.
bool checkArguments(const Command &c, const Options &o, QTextStream &err)
{
    // One word for each argument the command can take; skipping empty parts makes "" mean none,
    // not one.
    const QStringList words = QString::fromLatin1(c.arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Words without brackets must be given: "NICK" asks for exactly one argument, "[NICK]" allows
    // none or one, and "" allows none.
    const auto required = std::count_if(words.begin(), words.end(), [](const QString &w) {
        return !w.startsWith(QLatin1Char('['));
    });
    if (o.positional.size() < required || o.positional.size() > words.size()) {
        err << "zazirod-server: " << c.name << ' '
            << (words.isEmpty() ? QStringLiteral("takes no arguments") : QStringLiteral("takes ") + words.join(' '))
            << "\n";
        return false;
    }
    for (qsizetype i = 0; i < o.positional.size(); ++i) {
        // The brackets are taken off first, so an optional nick is checked like a required one.
        // The count was checked above, so words[i] exists for every argument.
        if (QString(words[i]).remove(QLatin1Char('[')).remove(QLatin1Char(']')) != QLatin1String("NICK"))
            continue;
        // Run::nick() uses this conversion without looking at its result, so it relies on this
        // check. A command that calls it must have NICK at the same place in its `arguments`.
        const auto nick = cp1254::fromUnicode(o.positional[i]);
        if (!nick || nick->isEmpty()) {
            err << "zazirod-server: the nick holds a character outside the Turkish code page\n";
            return false;
        }
    }
    return true;
}

// Opens the store for every command but serve, and says why when it cannot.
bool openStore(Store &store, const Command &c, const Options &o, QTextStream &err)
{
    const QString &database = o.store.database;
    const bool creates = c.store == Command::NewStore;
    // Only init makes the folder, and only for a database file; a URL has no folder here.
    if (creates && !Store::isUrl(database))
        QDir().mkpath(QFileInfo(database).absolutePath());
    QString error;
    // The last argument demands a store that exists, so that a mistyped path under any command but
    // init is an error and not a new, empty store.
    if (store.open(database, o.store.busyTimeoutMs, &error, !creates))
        return true;
    err << "zazirod-server: " << error;
    // Recognised by the first words of Store's message, so the hint depends on that wording. It
    // names the configuration file because the path of the store may have come from there.
    if (error.startsWith(QLatin1String("no store")))
        err << " (only serve or init makes one; configuration file: "
            << (o.config.isEmpty() ? QStringLiteral("none") : o.config) << ")";
    err << "\n";
    return false;
}

} // namespace

// Builds the help's entries from the table, joining the parts that are not empty: refuse gives
// "refuse NICK --reason TEXT|N".
std::vector<CommandHelp> commandHelp()
{
    std::vector<CommandHelp> out;
    for (const Command &c : commands()) {
        QString synopsis = QString::fromLatin1(c.name);
        for (const char *part : {c.arguments, c.options})
            if (*part)
                synopsis += QLatin1Char(' ') + QString::fromLatin1(part);
        out.push_back({synopsis, QString::fromLatin1(c.help)});
    }
    return out;
}

// The order counts: everything that can be judged from the words alone comes before the hasher is
// started, and that before any store is opened, so a mistyped command touches nothing.
int runCommand(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    auto parsed = parseOptions(arguments, err);
    if (!parsed)
        return ExitUsage;
    Options &o = *parsed;
    // Help and version are answered before the command is looked at, so they work next to an
    // unknown one; with both given, help wins.
    if (o.help) {
        out << usageText();
        return ExitOk;
    }
    if (o.version) {
        // What this build knows, told without opening anything.
        out << "zazirod-server " << ZAZ_VERSION << "\nstore schema version " << Store::kSchemaVersion << "\n";
        return ExitOk;
    }
    if (o.command.isEmpty())
        o.command = QStringLiteral("serve");
    const auto &table = commands();
    const auto command = std::find_if(table.begin(), table.end(),
                                      [&](const Command &c) { return o.command == QLatin1String(c.name); });
    if (command == table.end()) {
        err << "zazirod-server: unknown command " << o.command << " (see --help)\n";
        return ExitUsage;
    }
    if (!checkArguments(*command, o, err))
        return ExitUsage;
    // libsodium has to be initialised before it is used, and serve needs it as much as the
    // commands below, so this comes before the two part ways.
    if (!Hasher::initialise()) {
        err << "zazirod-server: libsodium cannot start\n";
        return ExitFailure;
    }
    // Must come before openStore() and the call of `run`: serve opens its store itself and its
    // function in the table is empty.
    if (command->store == Command::OwnStore)
        return serve(o);
    Store store;
    if (!openStore(store, *command, o, err))
        return ExitFailure;
    // The store is declared before the Run that refers to it, and both last until the command has
    // returned its status.
    Run run{o, store, Printer(out), Printer(err), QDateTime::currentDateTimeUtc()};
    return command->run(run);
}

} // namespace server
