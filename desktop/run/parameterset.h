#pragma once

#include <QCoreApplication>
#include <QString>
#include <array>

// The six texts of one vocoder run, exactly as typed: never trimmed, never
// stored as numbers.
struct ParameterSet {
    QString Modulator;
    QString Carrier;
    QString Output;
    QString ChunkLength;
    QString ChunkOverlap;
    QString BandCount;

    friend bool operator==(const ParameterSet&, const ParameterSet&) = default;
};

// One of the six texts with the caption the main window shows above it, for
// messages that name the field.
struct CaptionedText {
    const char* caption; // untranslated; captionText() translates it
    const QString& text;
};

// The six texts in the main window's order. The captions are marked for
// translation in the main window's context, so that a message names a field
// as its label does.
inline std::array<CaptionedText, 6> captionedTexts(const ParameterSet& p)
{
    return { { { QT_TRANSLATE_NOOP("TPX", "Modulator"), p.Modulator },
        { QT_TRANSLATE_NOOP("TPX", "Carrier"), p.Carrier }, { QT_TRANSLATE_NOOP("TPX", "Output"), p.Output },
        { QT_TRANSLATE_NOOP("TPX", "Chunk Length"), p.ChunkLength },
        { QT_TRANSLATE_NOOP("TPX", "Chunk Overlap"), p.ChunkOverlap },
        { QT_TRANSLATE_NOOP("TPX", "Band Count"), p.BandCount } } };
}

// A caption from captionedTexts() as the user reads it.
inline QString captionText(const char* caption)
{
    return QCoreApplication::translate("TPX", caption);
}
