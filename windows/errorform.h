#pragma once

#include <QWidget>

class Beeper;
class QLabel;
class QPushButton;

// The notice Go shows when the chunk length is no power of two. It beeps once
// when it opens; Ok closes it.
class ErrorForm : public QWidget {
    Q_OBJECT

public:
    ErrorForm(Beeper& beeper, QWidget* parent);

private:
    QLabel* Label1;
    QPushButton* ok;
};
