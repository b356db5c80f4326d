// TRadioGroup: a framed group of radio buttons laid out in columns; ItemIndex is -1 while
// none is chosen.
#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(QWidget *parent, const QStringList &items, int columns);

    int ItemIndex() const;
    void setItemIndex(int index);
    QRadioButton *Buttons(int index) const;

signals:
    // The user chose an item, by mouse or keyboard; sent once the choice has been dealt
    // with, while the focus is still in the group.
    void clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButtons();

    QButtonGroup *group_;
    QList<QRadioButton *> buttons_;
    int columns_;
};

