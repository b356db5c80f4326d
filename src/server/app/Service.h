// Living under a service manager: log lines that journald files by priority, and telling
// systemd when the server is ready and when it stops.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace server {

// Whether standard error is the journal's stream (JOURNAL_STREAM names its device and inode).
bool stderrIsJournal();

// syslog's priority of a Qt message type: 3 for critical, 4 for warning, 6 for info.
int journalPriority(QtMsgType type);

// One log line as it is written: "<N>text" for the journal, "time level: text" otherwise; a
// category other than the default one goes before the text. Every line of a message that
// has several is marked the same way.
QByteArray formatLogLine(QtMsgType type, const char *category, const QString &text, bool journal);

// From here on Qt's messages go to standard error in that form.
void installLogFormat();

// Sends `state` ("READY=1", "STOPPING=1") to $NOTIFY_SOCKET; false when there is none or it
// cannot be reached.
bool notifyServiceManager(const QByteArray &state);

} // namespace server
