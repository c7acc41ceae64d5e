/*
 * Turns one run's six texts into vocoder's arguments, which are either joined into a readable line
 * for messages or handed to the process starter to launch vocoder.
 */
#include "vocodercommand.h"

#include "processstarter.h"

QStringList vocoderArguments(const ParameterSet& parameters)
{
    // Output comes last, after the three numbers, unlike its place among the fields.
    return { parameters.Modulator, parameters.Carrier, parameters.ChunkLength, parameters.ChunkOverlap,
        parameters.BandCount, parameters.Output };
}

QString vocoderCommandLine(const ParameterSet& parameters)
{
    // Texts are joined unquoted.
    return kVocoderProgram + QLatin1Char(' ') + vocoderArguments(parameters).join(QLatin1Char(' '));
}

std::optional<QString> startVocoder(const ParameterSet& parameters, ProcessStarter& processes)
{
    return processes.start(kVocoderProgram, vocoderArguments(parameters));
}
