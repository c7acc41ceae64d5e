#pragma once

#include "parameterset.h"

#include <QStringList>
#include <optional>

class ProcessStarter;

inline const QString kVocoderProgram = QStringLiteral("vocoder");

// The six arguments in the order vocoder takes them: modulator, carrier,
// chunk length, chunk overlap, band count, output. Each text unchanged, so a
// name with spaces stays one argument and an empty text an empty argument.
QStringList vocoderArguments(const ParameterSet& parameters);

// "vocoder" and the six texts joined by single spaces, for messages.
QString vocoderCommandLine(const ParameterSet& parameters);

// Starts vocoder without waiting for it. Empty on success, else a message
// saying what could not be started and why.
std::optional<QString> startVocoder(const ParameterSet& parameters, ProcessStarter& processes);
