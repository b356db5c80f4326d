// What the nick labels of every page share: a click opens a box that shows the nick in
// an editable line, and nothing the user does there is taken back.
#pragma once

class QLabel;

namespace nick {

// Shows the label's text in the nick box (title and prompt the same short text); the
// label never changes, whichever way the box is closed.
void ShowNickBox(const QLabel *label);

} // namespace nick
