#include "support/TMaskEdit.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QValidator>

namespace {

// Qt's digit places take any Unicode digit ("٣", "２"); only 0 to 9 have a place in the
// code page.
class AsciiDigitsValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        for (QChar c : input)
            if (c.isDigit() && (c < QLatin1Char('0') || c > QLatin1Char('9')))
                return Invalid;
        return Acceptable;
    }
};

} // namespace

TMaskEdit::TMaskEdit(QWidget *parent, int digitPlaces)
    : QLineEdit(parent)
{
    // "0" is an optional digit place in Qt's masks; "_" shows the places left empty.
    setInputMask(QString(digitPlaces, QLatin1Char('0')) + QStringLiteral(";_"));
    setValidator(new AsciiDigitsValidator(this));
    setText(QString(digitPlaces, QLatin1Char(' ')));
}

void TMaskEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    if (event->reason() != Qt::MouseFocusReason)
        selectAll();
}

void TMaskEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QLineEdit::mouseReleaseEvent(event);
    if (hasSelectedText())
        return;
    const bool allEmpty = displayText() == QString(maxLength(), QLatin1Char('_'));
    if (allEmpty || cursorPosition() >= maxLength()) {
        const qsizetype blank = displayText().indexOf(QLatin1Char('_'));
        setCursorPosition(blank >= 0 ? int(blank) : maxLength() - 1);
    }
}
