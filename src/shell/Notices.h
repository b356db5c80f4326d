// The only ways the wizard speaks to the user: a self-closing notice and a confirmation.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>

class QWidget;

// How long a notice about the user's own input stays, unless a page says otherwise.
inline constexpr int kInputNoticeMs = 4000;

// The wizard window owns every notice and confirmation; set once it exists.
void SetNoticeOwner(QWidget *owner);

// Shows the text until "Tamam" or until the display time has passed; returns after it closed.
void ShowNotice(const QByteArray &text, int displayMs);
// The same with the notice window's own display time, 12 seconds.
void ShowNoticeDefault(const QByteArray &text);
// True only when the user presses the first button; a timed question counts as refused
// after 16 seconds, and so does closing it in any other way.
bool AskConfirm(const QByteArray &question, bool timed);

// One row of a check's refusal table: the notice a refusal shows, the field that takes the
// focus once it has gone (none: the focus stays), and how long it stays.
template <class Refusal>
struct RefusalRow {
    Refusal refusal;
    QByteArray (*notice)();
    QWidget *focus = nullptr;
    int displayMs = kInputNoticeMs;
};

// Shows the notice, then focuses the field unless it went away with the window meanwhile.
void ShowRefusalNotice(const QByteArray &notice, QWidget *focus, int displayMs);

// Shows the row of the refusal, as above. False when the refusal is None: the check passed.
template <class Refusal, std::size_t N>
bool ShowRefusal(Refusal refusal, const RefusalRow<Refusal> (&table)[N])
{
    if (refusal == Refusal::None)
        return false;
    for (const RefusalRow<Refusal> &row : table)
        if (row.refusal == refusal) {
            ShowRefusalNotice(row.notice(), row.focus, row.displayMs);
            return true;
        }
    Q_ASSERT_X(false, "ShowRefusal", "a refusal without its row");
    return true;
}
