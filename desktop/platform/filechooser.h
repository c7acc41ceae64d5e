#pragma once

#include <QString>

class QFileDialog;
class QWidget;

// Asks the user for a file name. Gives the full path of the chosen file, or an
// empty text when the user cancels.
//
// The filter lists its entries as caption|pattern pairs, all joined by '|':
// "Waves (*.wav)|*.wav|All files (*.*)|*". The caption is what the user reads,
// the pattern (or patterns, space-separated) what the dialog shows; the first
// entry is the one selected.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual QString chooseFile(QWidget* parent, const QString& title, const QString& filter) = 0;
};

// Qt's own file dialog, built afresh for every question so that no earlier
// name or folder carries over.
class DialogFileChooser : public FileChooser {
public:
    QString chooseFile(QWidget* parent, const QString& title, const QString& filter) override;
};

// The dialog DialogFileChooser runs, configured but not yet shown: it starts in
// the working folder with no file name, and accepts a name typed for a file
// that does not exist yet, since the output file is chosen with it too.
QFileDialog* makeFileDialog(QWidget* parent, const QString& title, const QString& filter);
