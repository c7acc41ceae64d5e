#pragma once

#include <QString>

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
