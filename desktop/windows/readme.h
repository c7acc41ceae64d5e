#pragma once

#include <QWidget>

class ErrorReport;
class QPushButton;
class QTextEdit;

// "About": shows the read-me file "tpx.txt" from the working folder as plain
// text. The file is read once per opening; Close ends the window.
class readme : public QWidget {
    Q_OBJECT

public:
    // Reads the file and builds the window around it. When the file cannot be
    // read the user is told why and no window is made: nullptr.
    static readme* open(ErrorReport& errors, QWidget* parent);

private:
    readme(const QString& text, QWidget* parent);

    void buildControls();
    void load(const QString& text);

    QTextEdit* readtxt;
    QPushButton* closebut;
};
