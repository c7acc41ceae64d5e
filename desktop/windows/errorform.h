#pragma once

#include "desktop/run/chunkcheck.h"

#include <QWidget>

class Beeper;
class QLabel;
class QPushButton;

// The notice Go shows when the chunk length does not pass. It beeps once
// when it opens; Ok closes it.
class ErrorForm : public QWidget {
    Q_OBJECT

public:
    ErrorForm(Beeper& beeper, QWidget* parent);

    // Says why the chunk length failed; a notice that is open already takes
    // the new reason without beeping again.
    void say(ChunkLengthVerdict verdict);

private:
    QLabel* Label1;
    QPushButton* ok;
};
