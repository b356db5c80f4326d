// The nick's life's settings: its mails, the purchase deadline, the payment form's throttle.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace server {

struct LifeSettings {
    QByteArray mailFrom = "ZazIrod Kayit <kayit@localhost>";
    int purchaseDays = 4;
    QByteArray timeZone = "Europe/Istanbul"; // the deadline is shown in the site's time
    QString paymentFormUrl = QStringLiteral("https://www.zazirod.net/odeme-bildirim");
    int noticeFailures = 5;          // wrong payment keys per nick or address in the window
    qint64 noticeWindowSecs = 15 * 60;
};

// The window of the staff's wrong passwords per address (the console's default), which the
// failure ledger keeps failures for too: the longest window reaches it.
inline constexpr qint64 kStaffFailureWindowMs = 15 * 60 * 1000;

} // namespace server
