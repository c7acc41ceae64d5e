#pragma once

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
    const char* caption; // untranslated
    const QString& text;
};

// The six texts in the main window's order.
inline std::array<CaptionedText, 6> captionedTexts(const ParameterSet& p)
{
    return { { { "Modulator", p.Modulator }, { "Carrier", p.Carrier }, { "Output", p.Output },
        { "Chunk Length", p.ChunkLength }, { "Chunk Overlap", p.ChunkOverlap },
        { "Band Count", p.BandCount } } };
}
