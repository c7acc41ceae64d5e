/*
 * Picks one file to open through Qt's standard open-file dialog.
 */
#include "filechooser.h"

#include <QFileDialog>

QString DialogFileChooser::chooseFile(QWidget* parent, const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}
