// Page 5: first name, surname, gender, age and city under the accepted nick. "İleri >>"
// checks the entries and leads to the account page; the entries stay in their controls.
#pragma once

#include "registration/PersonalChecks.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QObject>
#include <QStringList>

class QButtonGroup;
class QComboBox;
class QLabel;
class QRadioButton;
class QToolButton;
class TfrmZazIrod;

// A framed group of radio buttons laid out in columns; ItemIndex -1 while none is chosen.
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

// An edit with a mask of optional digit places: only digits go in, and a place that is
// not filled shows the blank character "_". EditText is the text as shown, blanks included.
class TMaskEdit : public QLineEdit {
    Q_OBJECT
public:
    TMaskEdit(QWidget *parent, int digitPlaces);

    QString EditText() const { return displayText(); }

protected:
    // Entered by the keyboard or by the program, the whole text is selected, so that
    // typing starts in the first place.
    void focusInEvent(QFocusEvent *event) override;
    // A click behind the last place, or anywhere while every place is empty, puts the
    // cursor on the first empty place instead, where typing can go on.
    void mouseReleaseEvent(QMouseEvent *event) override;
};

class PersonalPage : public QObject {
    Q_OBJECT
public:
    explicit PersonalPage(TfrmZazIrod *wizard);

    // The accepted nick, in upper and in lower case, shown at the top of the page.
    void setAcceptedNick(const QByteArray &upper, const QByteArray &lower);
    // Puts the cursor in the first name.
    void focusFirstField();
    // The entries as the checks and the registration request take them.
    registration::PersonalEntries entries() const;

    QLabel *LSonNick1, *LSonNick2, *Label25, *Label24, *Label26, *Label27, *Label28;
    QLineEdit *EKad, *EKSoyad;
    TRadioGroup *RGKCins;
    TMaskEdit *MeKYas;
    QComboBox *CBKSehir;
    QToolButton *SbGeri3, *Sbileri5, *SbCikis5;

public slots:
    void Sbileri5Click();
    void SbGeri3Click();
    void SbCikis5Click();
    void LSonNick1Click();
    void LSonNick2Click();
    void EKadKeyDown(int key);
    void EKSoyadKeyDown(int key);
    void MeKYasKeyDown(int key);
    void RGKCinsClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TfrmZazIrod *wizard_;
};
