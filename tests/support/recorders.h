#pragma once

#include "beeper.h"
#include "errorreport.h"
#include "filechooser.h"
#include "platform.h"
#include "processstarter.h"

#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// Stand-ins for the operating system that remember what the program asked of it.

struct Message {
    QString title;
    QString text;
};

class RecordingErrorReport : public ErrorReport {
public:
    void show(const QString& title, const QString& text) override { messages.push_back({ title, text }); }
    std::vector<Message> messages;
};

class CountingBeeper : public Beeper {
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};

struct StartRequest {
    QString program;
    QStringList arguments;
};

class RecordingProcessStarter : public ProcessStarter {
public:
    std::optional<QString> start(const QString& program, const QStringList& arguments) override
    {
        requests.push_back({ program, arguments });
        return failure;
    }
    std::vector<StartRequest> requests;
    std::optional<QString> failure;
};

struct ChooseRequest {
    QString title;
    QString filter;
};

// Answers each file dialog with the next prepared answer; an empty answer is a cancel.
class ScriptedFileChooser : public FileChooser {
public:
    QString chooseFile(QWidget*, const QString& title, const QString& filter) override
    {
        requests.push_back({ title, filter });
        if (answers.empty())
            return {};
        QString answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<QString> answers;
    std::vector<ChooseRequest> requests;
};

// One set of stand-ins, handed to the windows as their platform.
struct RecordingPlatform {
    RecordingErrorReport errors;
    CountingBeeper beeper;
    RecordingProcessStarter processes;
    ScriptedFileChooser files;
    Platform platform { errors, beeper, processes, files };
};
