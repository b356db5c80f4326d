// The Alt-key codes by which each character of a nick is typed on the numeric pad.
#pragma once

#include <QByteArray>

namespace registration {

// For each byte of the Windows-1254 text, "0" and its value in decimal, the pieces joined by
// one blank: "Ab" gives "065 098", "\xB0" gives "0176", an empty text an empty result.
QByteArray AltCodeText(const QByteArray &text);

} // namespace registration
