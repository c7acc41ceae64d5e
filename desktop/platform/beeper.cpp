/*
 * Sounds the system's alert through Qt's application beep.
 */
#include "desktop/platform/beeper.h"

#include <QApplication>

void SystemBeeper::beep()
{
    QApplication::beep();
}
