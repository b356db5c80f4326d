/*
 * Builds the text in one pass, putting a blank before each piece but the first.
 */
#include "registration/AltCode.h"

namespace registration {

QByteArray AltCodeText(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0)
            out.append(' ');
        out.append('0');
        // Through uchar, byte 0xB0 gives 176; as a signed char it would give -80.
        out.append(QByteArray::number(uchar(text.at(i))));
    }
    return out;
}

} // namespace registration
