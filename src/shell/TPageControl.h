// A page control whose pages show only through their tabs' visibility: the page shown is
// the one page whose tab is visible, and with no visible tab no page is shown. The tab
// row itself lies under the wizard's top panel and is never seen.
#pragma once

#include <QList>
#include <QWidget>

class TTabSheet : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    bool TabVisible() const { return tabVisible_; }

private:
    friend class TPageControl;
    bool tabVisible_ = true;
};

class TPageControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTabRowHeight = 27;

    explicit TPageControl(QWidget *parent);

    TTabSheet *addPage(const char *name);
    int PageCount() const { return int(pages_.size()); }
    TTabSheet *Pages(int index) const;
    void setTabVisible(int index, bool visible);
    // The page on screen, or nullptr.
    TTabSheet *ActivePage() const;
    int ActivePageIndex() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPage(TTabSheet *page) const;
    void update();

    QList<TTabSheet *> pages_;
};
