#pragma once

#include "parameterset.h"

#include <QStringList>
#include <memory>

class ProcessStarter;
class VocoderRun;

inline const QString kVocoderProgram = QStringLiteral("vocoder");

// Set in vocoder's environment, it makes vocoder report its progress and what
// it wrote as lines on standard error (see VocoderRun) instead of drawing a
// progress bar.
inline const QString kVocoderProgressLines = QStringLiteral("VOCODER_PROGRESS=lines");

// The six arguments in the order vocoder takes them: modulator, carrier,
// chunk length, chunk overlap, band count, output. Each text unchanged, so a
// name with spaces stays one argument and an empty text an empty argument.
QStringList vocoderArguments(const ParameterSet& parameters);

// "vocoder" and the six texts joined by single spaces, for messages.
QString vocoderCommandLine(const ParameterSet& parameters);

// The words of a command as a POSIX shell reads them back: each word that
// needs it in single quotes, so that it can be pasted into a terminal.
QString shellQuoted(const QStringList& words);

struct VocoderStart {
    std::unique_ptr<VocoderRun> run; // set when vocoder started
    QString failure; // otherwise what could not be started and why
};

// Starts vocoder in the working folder without waiting for it; the run
// follows it from then on.
VocoderStart startVocoder(const ParameterSet& parameters, ProcessStarter& processes);
