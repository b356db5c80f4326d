// The only ways the wizard speaks to the user: a self-closing notice and a confirmation.
#pragma once

#include <QByteArray>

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
