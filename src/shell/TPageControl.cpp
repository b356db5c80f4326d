#include "shell/TPageControl.h"

TPageControl::TPageControl(QWidget *parent)
    : QWidget(parent)
{
}

TTabSheet *TPageControl::addPage(const char *name)
{
    auto *page = new TTabSheet(this);
    page->setObjectName(QLatin1String(name));
    pages_.append(page);
    layoutPage(page);
    update();
    return page;
}

TTabSheet *TPageControl::Pages(int index) const
{
    return index >= 0 && index < pages_.size() ? pages_[index] : nullptr;
}

void TPageControl::setTabVisible(int index, bool visible)
{
    if (TTabSheet *page = Pages(index)) {
        page->tabVisible_ = visible;
        update();
    }
}

TTabSheet *TPageControl::ActivePage() const
{
    for (TTabSheet *page : pages_)
        if (page->tabVisible_)
            return page;
    return nullptr;
}

int TPageControl::ActivePageIndex() const
{
    return int(pages_.indexOf(ActivePage()));
}

void TPageControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (TTabSheet *page : pages_)
        layoutPage(page);
}

void TPageControl::layoutPage(TTabSheet *page) const
{
    // Border of 4 pixels at the sides, the tab row above.
    page->setGeometry(4, kTabRowHeight, width() - 8, height() - kTabRowHeight - 4);
}

void TPageControl::update()
{
    TTabSheet *active = ActivePage();
    QWidget *focus = window()->focusWidget();
    TTabSheet *focusPage = nullptr;
    for (TTabSheet *page : pages_)
        if (focus && page->isAncestorOf(focus))
            focusPage = page;
    for (TTabSheet *page : pages_)
        page->setVisible(page == active);
    // No key may reach a control of a page that is no longer shown: the focus goes to the
    // page shown (or the page control), which takes no text. A page that wants a field
    // focused says so after the switch.
    if (focusPage && focusPage != active) {
        QWidget *rest = active ? static_cast<QWidget *>(active) : this;
        rest->setFocus(Qt::OtherFocusReason);
    }
}
