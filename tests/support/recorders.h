#pragma once

#include "desktop/platform/beeper.h"
#include "desktop/platform/errorreport.h"
#include "desktop/platform/filechooser.h"
#include "desktop/platform/platform.h"
#include "desktop/platform/processstarter.h"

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
    QStringList environment;
};

// A started program that does nothing until the test makes it print or end.
class ScriptedProcess : public StartedProcess {
public:
    QString program() const override { return QStringLiteral("/opt/tools/vocoder"); }
    // Unless a test gives one, no process has this number, so nothing is
    // ever taken for its leftovers.
    qint64 pid() const override { return number; }
    void terminate() override { ++terminations; }
    void print(const QString& line) { emit printed(line); }
    void exit(int status) { emit ended(ProcessEnd { false, status, 0, {}, {} }); }
    void end(const ProcessEnd& how) { emit ended(how); }
    int terminations = 0;
    qint64 number = 0;
};

class RecordingProcessStarter : public ProcessStarter {
public:
    ProcessStart start(
        const QString& program, const QStringList& arguments, const QStringList& environment) override
    {
        requests.push_back({ program, arguments, environment });
        if (failure)
            return { nullptr, *failure };
        auto process = std::make_unique<ScriptedProcess>();
        started.push_back(process.get());
        return { std::move(process), {} };
    }
    std::vector<StartRequest> requests;
    std::vector<ScriptedProcess*> started; // owned by their runs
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
