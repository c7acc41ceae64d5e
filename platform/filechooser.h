#pragma once

#include <QString>

class QWidget;

// Asks the user for a file name. Gives an empty text when the user cancels.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual QString chooseFile(QWidget* parent, const QString& title, const QString& filter) = 0;
};

class DialogFileChooser : public FileChooser {
public:
    QString chooseFile(QWidget* parent, const QString& title, const QString& filter) override;
};
