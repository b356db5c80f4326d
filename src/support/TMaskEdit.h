// TMaskEdit: an edit with a mask of optional digit places: only digits go in, and a place
// that is not filled shows the blank character "_". EditText is the text as shown, blanks
// included.
#pragma once

#include <QLineEdit>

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
