/*
 * Turns a ParameterSet into vocoder's argument list, a pasteable shell command and a running
 * process. startVocoder creates the VocoderRun before starting vocoder, so the run records which
 * file stood under the output name first. The run follows the process only after a successful
 * start.
 */
#include "desktop/run/vocodercommand.h"

#include "desktop/platform/processstarter.h"
#include "desktop/run/vocoderrun.h"

#include <QDir>
#include <QRegularExpression>

QStringList vocoderArguments(const ParameterSet& parameters)
{
    // Output comes last here, although it is third in ParameterSet.
    return { parameters.Modulator, parameters.Carrier, parameters.ChunkLength, parameters.ChunkOverlap,
        parameters.BandCount, parameters.Output };
}

QString shellQuoted(const QStringList& words)
{
    // Words of only these characters mean the same to the shell unquoted.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    QStringList quoted;
    for (const QString& word : words) {
        if (plain.match(word).hasMatch())
            quoted << word;
        else
            quoted << QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QLatin1String("'\\''"))
                    + QLatin1Char('\'');
    }
    return quoted.join(QLatin1Char(' '));
}

QString quotedVocoderCommand(const QString& program, const ParameterSet& parameters)
{
    return shellQuoted(QStringList(program) + vocoderArguments(parameters));
}

bool isTextDirectionControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
        || u == 0x061C;
}

namespace {

bool disguises(QChar c)
{
    // Besides Unicode control characters such as tab or line feed, this also catches the direction
    // controls and the two separators.
    return c.category() == QChar::Other_Control || isTextDirectionControl(c) || c == QChar::LineSeparator
        || c == QChar::ParagraphSeparator;
}

} // namespace

std::optional<ControlCharacter> controlCharacterIn(const ParameterSet& parameters)
{
    for (const auto& [caption, text] : captionedTexts(parameters))
        for (const QChar c : text)
            if (disguises(c))
                return ControlCharacter { caption, c };
    return std::nullopt;
}

VocoderStart startVocoder(const ParameterSet& parameters, ProcessStarter& processes)
{
    auto run = std::make_unique<VocoderRun>(parameters, QDir::currentPath());
    ProcessStart start
        = processes.start(kVocoderProgram, vocoderArguments(parameters), { kVocoderProgressLines });
    // Without a process, the run is dropped and only the failure text is returned.
    if (!start.process)
        return { nullptr, start.failure };
    run->follow(std::move(start.process));
    return { std::move(run), {} };
}
