#include "support/TRadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>

#include <algorithm>

TRadioGroup::TRadioGroup(QWidget *parent, const QStringList &items, int columns)
    : QGroupBox(parent)
    , group_(new QButtonGroup(this))
    , columns_(std::max(1, columns))
{
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items[i], this);
        group_->addButton(b, i);
        buttons_.append(b);
    }
    if (!buttons_.isEmpty())
        setFocusProxy(buttons_.first());
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        setFocusProxy(buttons_[id]);
        // An arrow key gives the focus to the chosen button only after its click: the
        // handler runs once the key has been dealt with, so that its focus move stands,
        // unless the focus has left the group meanwhile.
        QMetaObject::invokeMethod(
            this,
            [this] {
                QWidget *focus = window()->focusWidget();
                if (!focus || isAncestorOf(focus))
                    emit clicked();
            },
            Qt::QueuedConnection);
    });
}

int TRadioGroup::ItemIndex() const
{
    return group_->checkedId();
}

void TRadioGroup::setItemIndex(int index)
{
    if (index >= 0 && index < buttons_.size()) {
        buttons_[index]->setChecked(true);
        setFocusProxy(buttons_[index]);
        return;
    }
    // An exclusive group keeps one button checked; let go of it to choose none.
    group_->setExclusive(false);
    for (QRadioButton *b : buttons_)
        b->setChecked(false);
    group_->setExclusive(true);
}

QRadioButton *TRadioGroup::Buttons(int index) const
{
    return buttons_.value(index);
}

void TRadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    placeButtons();
}

void TRadioGroup::placeButtons()
{
    // Items fill the columns one after another, as many rows as the longest column needs.
    const int n = int(buttons_.size());
    if (n == 0)
        return;
    const int perColumn = (n + columns_ - 1) / columns_;
    const int top = 8;
    const int columnWidth = (width() - 16) / columns_;
    const int rowHeight = std::max(1, (height() - top - 4) / perColumn);
    for (int i = 0; i < n; ++i)
        buttons_[i]->setGeometry(8 + (i / perColumn) * columnWidth, top + (i % perColumn) * rowHeight,
                                 columnWidth, rowHeight);
}
