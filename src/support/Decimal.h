// Decimal text to a number, as the checks of the pages need it.
#pragma once

#include <QByteArray>

#include <optional>

namespace support {

// An optional sign and at least one digit, nothing else (no blanks), within a signed
// 32-bit integer; nullopt otherwise.
std::optional<int> decimalToInt(const QByteArray &text);

} // namespace support
