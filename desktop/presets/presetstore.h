#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <array>
#include <optional>

class ErrorReport;
class PresetView;

// Fields of one preset, numbered 1 to 7 as in "tpx.cfg"; 2 to 7 are a
// ParameterSet in its order. Plain numbers, since the fields are counted
// through in loops, but scoped so they shadow nothing of the same name.
namespace PresetField {
enum Number : int { PresetName = 1, Modulator, Carrier, Output, ChunkLength, ChunkOverlap, BandCount };
}

constexpr int kPresetCount = 4;
constexpr int kFieldsPerPreset = 7;

// Fields are kept as the bytes of their line, so presets the user does not
// store into are written back exactly as they were read, whatever their encoding.
struct PresetRecord {
    std::array<QByteArray, kFieldsPerPreset> fields;

    const QByteArray& field(int f) const { return fields.at(f - 1); }
    QByteArray& field(int f) { return fields.at(f - 1); }
};

using PresetTable = std::array<PresetRecord, kPresetCount>;

// The four presets and "tpx.cfg", which holds them as 28 lines: the seven
// fields of preset 1, then of 2, 3 and 4, each line ending in CR LF.
// One store lives for the whole run; the file is opened and closed inside
// each operation. Problems with the file reach the user through the error
// report and never end the program.
class PresetStore {
    Q_DECLARE_TR_FUNCTIONS(PresetStore)

public:
    explicit PresetStore(ErrorReport& errors, QString fileName = QStringLiteral("tpx.cfg"));

    // Reads the file into the table, block of seven by block of seven, and puts
    // the name of each preset read on its button. A missing file is a first
    // start: nothing happens. Lines after the 28th are not used. A file that
    // exists but cannot be read is reported, and no preset can be stored
    // until a later read succeeds: the write would replace the presets that
    // were never read with empty ones.
    void LoadPresets(PresetView& view);

    // Writes the whole table; false (after telling the user) when it could not.
    bool SavePresets();

    // Puts fields 2 to 7 of preset p into the view. Throws std::out_of_range
    // for p outside 1..4.
    void ApplyPreset(int p, PresetView& view) const;

    // Makes preset p the view's six texts under the given name, writes the file
    // and reads it back. When the last read of the file failed, it is read
    // again first. When a text holds a line break (the file could not keep
    // it), that read fails or the write fails, the user is told and table, file
    // and captions stay as they were; then it gives false. It gives false as
    // well, after telling the user, when the file was written but does not
    // read back. Throws std::out_of_range for p outside 1..4, before anything
    // changes.
    bool StorePreset(int p, const QString& name, PresetView& view);

    const PresetRecord& preset(int p) const;
    const QString& fileName() const { return fileName_; }

private:
    std::optional<QString> read(PresetView& view);
    void fill(const QByteArray& bytes, PresetView& view);
    bool readWholeBeforeStoring(PresetView& view);
    bool readBack(int p, PresetView& view);
    bool write(const PresetTable& table);
    void reportEndInsidePreset(int line, int preset);

    ErrorReport& errors_;
    QString fileName_;
    PresetTable table_;
    // The file exists but its last read failed, so the table is not its copy.
    bool unread_ = false;
};
