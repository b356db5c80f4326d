/*
 * Creates the pages' widgets with fixed geometry and carries their texts between Unicode and
 * code-page bytes. Each builder makes a widget owned by its parent, names it for lookup, and takes
 * font and colours from the same few helpers. Edits also get a validator, so that typed text
 * converts back to bytes without substitutes. The font fallbacks and the password style are set up
 * on first use and shared from then on.
 */
#include "support/Controls.h"

#include "support/Cp1254.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QToolButton>
#include <QValidator>

namespace ui {

namespace {

// Refuses any character that Windows-1254 cannot hold, so that nothing is ever kept or
// sent as a substitute character.
class CodePageValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        // There is no intermediate state, so an unfit character is refused as it is typed. Empty
        // input is acceptable, because it encodes to an empty byte string.
        return cp1254::canEncode(input) ? Acceptable : Invalid;
    }
};

// The platform's style, except that hidden text is shown with "*" rather than its dots.
class StarPasswordStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

void registerFallbacks()
{
    // The initialiser of the static runs only on the first call. Substitutions are
    // application-wide and accumulate, so running it for each font would append the same families
    // again and again.
    static const bool done = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        return true;
    }();
    (void)done;
}

} // namespace

QColor rgb(int rrggbb)
{
    // Red is the high byte: 0x913500 gives 0x91, 0x35 and 0x00, that is 145, 53 and 0.
    return QColor((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
}

QColor clBtnFace()
{
    return QGuiApplication::palette().color(QPalette::Button);
}

QColor clWindowText()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QFont msSansSerif(int pixelHeight, bool bold)
{
    registerFallbacks();
    QFont f(QStringLiteral("MS Sans Serif"));
    // Pixels rather than points: controls sit at fixed pixel coordinates, and a size in points
    // would grow with the screen's DPI and overrun them.
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    return f;
}

void setTextColor(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    // Labels draw with WindowText, tool buttons with ButtonText and edits with Text. Setting all
    // three lets one helper serve every kind of control here.
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

void setBackground(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    // Without this a child widget leaves its background unpainted and the parent's shows through,
    // whatever the palette says.
    w->setAutoFillBackground(true);
}

QWidget *panel(QWidget *parent, const char *name, int x, int y, int w, int h, const QColor &color)
{
    auto *p = new QWidget(parent);
    p->setObjectName(QLatin1String(name));
    p->setGeometry(x, y, w, h);
    setBackground(p, color);
    return p;
}

QLabel *label(QWidget *parent, const char *name, int x, int y, const QString &text, int pixelHeight,
              const QColor &color, bool bold)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(msSansSerif(pixelHeight, bold));
    // Keeps Qt from guessing the format, so text that looks like markup is shown as it is.
    l->setTextFormat(Qt::PlainText);
    setTextColor(l, color);
    l->move(x, y);
    // Comes last, since the size depends on both the text and the font.
    l->adjustSize();
    return l;
}

QToolButton *speedButton(QWidget *parent, const char *name, int x, int y, int w, int h, const QString &text,
                         int pixelHeight, const QColor &color, bool bold, bool flat)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setFont(msSansSerif(pixelHeight, bold));
    setTextColor(b, color);
    b->setAutoRaise(flat);
    // A click leaves the keyboard focus in the field where the user was typing.
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setGeometry(x, y, w, h);
    return b;
}

QCheckBox *checkBox(QWidget *parent, const char *name, int x, int y, int w, int h, const QString &text,
                    int pixelHeight, const QColor &color, bool bold, bool tabStop)
{
    auto *c = new QCheckBox(text, parent);
    c->setObjectName(QLatin1String(name));
    c->setFont(msSansSerif(pixelHeight, bold));
    setTextColor(c, color);
    c->setCursor(Qt::PointingHandCursor);
    // Without a tab stop the box still takes the focus on a click, but Tab passes over it.
    c->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    c->setGeometry(x, y, w, h);
    return c;
}

QLineEdit *edit(QWidget *parent, const char *name, int x, int y, int w, int h, int maxLength)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setFont(msSansSerif(13));
    e->setGeometry(x, y, w, h);
    // Counted in UTF-16 units. The validator below admits only characters of one byte each, so for
    // typed text this is also the limit in bytes.
    e->setMaxLength(maxLength);
    guardCodePage(e);
    return e;
}

void setPasswordChar(QLineEdit *edit)
{
    static QPointer<QStyle> style;
    // The QPointer turns null when the application object deletes the style, so a later call makes
    // a new one instead of using a dangling pointer.
    if (!style) {
        style = new StarPasswordStyle;
        style->setParent(QCoreApplication::instance()); // lives as long as the application
    }
    edit->setEchoMode(QLineEdit::Password);
    // setStyle does not take ownership, which is why one style can serve all password edits and
    // needs an owner of its own.
    edit->setStyle(style);
}

void guardCodePage(QLineEdit *edit)
{
    // The edit is made the validator's parent because setValidator does not take ownership.
    edit->setValidator(new CodePageValidator(edit));
}

QByteArray bytes(const QLabel *label)
{
    return cp1254::fromUnicodeLossy(label->text());
}

QByteArray bytes(const QLineEdit *edit)
{
    return cp1254::fromUnicodeLossy(edit->text());
}

void setBytes(QLabel *label, const QByteArray &text)
{
    label->setText(cp1254::toUnicode(text));
    // A label keeps its old size when its text changes, so a longer text would be cut off.
    label->adjustSize();
}

void setBytes(QLineEdit *edit, const QByteArray &text)
{
    edit->setText(cp1254::toUnicode(text));
}

} // namespace ui
