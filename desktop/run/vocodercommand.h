#pragma once

#include "desktop/run/parameterset.h"

#include <QStringList>
#include <memory>
#include <optional>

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

// The words of a command as a POSIX shell reads them back: each word that
// needs it in single quotes, so that it can be pasted into a terminal.
QString shellQuoted(const QStringList& words);

// The program and the six arguments, quoted for a shell: the command as it
// runs, for the user to read or run by hand.
QString quotedVocoderCommand(const QString& program, const ParameterSet& parameters);

// A control character (a line break, a tab, ...) in one of the six texts, or
// an invisible one that changes how the text reads: a text-direction control
// (U+202E turns "song\u202Evaw.exe" into what reads as "songexe.wav"), a line
// or paragraph separator. No file name or number of a run should hold one;
// pasted into a field, a line break looks like a space there, yet would reach
// vocoder as it is.
struct ControlCharacter {
    const char* field; // the field's caption, untranslated
    QChar character;
};

// Whether c is one of the bidirectional controls that reorder what is shown:
// the embeddings, overrides and isolates, and the direction marks.
bool isTextDirectionControl(QChar c);

// The first control character in the six texts, in the window's order.
std::optional<ControlCharacter> controlCharacterIn(const ParameterSet& parameters);

struct VocoderStart {
    std::unique_ptr<VocoderRun> run; // set when vocoder started
    QString failure; // otherwise what could not be started and why
};

// Starts vocoder in the working folder without waiting for it; the run
// follows it from then on.
VocoderStart startVocoder(const ParameterSet& parameters, ProcessStarter& processes);
