/*
 * Keeps the pre-sets in memory and mirrors them to a file with one field per line, pre-set after
 * pre-set. Reading fills the table and the view's button captions. StorePreset updates a copy of
 * the table, writes the whole copy atomically, adopts it only on success, and then reads the file
 * back. unread_ marks a failed read, so no store overwrites pre-sets the file still holds until
 * the file is read whole.
 */
#include "desktop/presets/presetstore.h"

#include "desktop/platform/errorreport.h"
#include "desktop/platform/textfile.h"
#include "desktop/presets/presetview.h"

#include <QFileInfo>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// Hands out the lines of a file one by one. A line ends at CR LF, LF or a lone
// CR; a last line without an ending still counts.
class LineReader {
public:
    // Keeps a reference, so the bytes must outlive the reader.
    explicit LineReader(const QByteArray& bytes)
        : bytes_(bytes)
    { }

    bool atEnd() const { return pos_ >= bytes_.size(); }
    int linesRead() const { return linesRead_; }

    // Example: "a\r\nb\rc" gives "a", "b" and "c", since each step skips at most one CR and one
    // LF. Called at the end, it returns an empty line but still counts it.
    QByteArray next()
    {
        const qsizetype start = pos_;
        while (!atEnd() && !at('\r') && !at('\n'))
            ++pos_;
        QByteArray line = bytes_.mid(start, pos_ - start);
        if (at('\r'))
            ++pos_;
        if (at('\n'))
            ++pos_;
        ++linesRead_;
        return line;
    }

private:
    bool at(char c) const { return pos_ < bytes_.size() && bytes_[pos_] == c; }

    const QByteArray& bytes_;
    qsizetype pos_ = 0;
    int linesRead_ = 0;
};

// Fields are kept as local 8-bit bytes; storedText is the inverse for text that encoding can
// represent.
QString displayText(const QByteArray& field)
{
    return QString::fromLocal8Bit(field);
}
QByteArray storedText(const QString& text)
{
    return text.toLocal8Bit();
}

// Throws std::out_of_range for any number outside 1..kPresetCount, before any table index is
// formed.
void checkPresetNumber(int p)
{
    if (p < 1 || p > kPresetCount)
        throw std::out_of_range("pre-set number " + std::to_string(p) + " is not 1, 2, 3 or 4");
}

bool hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// The caption of the first of the texts a store would write that holds a line
// break: each field is one line of the file, so such a text would shift every
// field after it.
std::optional<QString> fieldWithLineBreak(const QString& name, const ParameterSet& p)
{
    if (hasLineBreak(name))
        return PresetStore::tr("Name");
    for (const auto& [caption, text] : captionedTexts(p))
        if (hasLineBreak(text))
            return captionText(caption);
    return std::nullopt;
}

// Each field of each record becomes one CR LF-ended line. Lines beyond the pre-sets in a file that
// was read never enter table_, so they are not written back.
QByteArray serialised(const PresetTable& table)
{
    QByteArray bytes;
    for (const PresetRecord& record : table)
        for (const QByteArray& field : record.fields)
            bytes += field + "\r\n";
    return bytes;
}

} // namespace

PresetStore::PresetStore(ErrorReport& errors, QString fileName)
    : errors_(errors)
    , fileName_(std::move(fileName))
{ }

const PresetRecord& PresetStore::preset(int p) const
{
    checkPresetNumber(p);
    return table_[p - 1];
}

void PresetStore::LoadPresets(PresetView& view)
{
    if (const auto failure = read(view))
        errors_.show(tr("Pre-sets not read"),
            tr("%1 could not be read: %2.\nThe pre-sets stay empty, and none can be programmed until the "
               "file can be read, since that would write over the pre-sets in it. Make the file readable, "
               "then start Tessaphon again or program the pre-set.")
                .arg(displayPath(fileName_), *failure));
}

// Empty when the file was read, or is missing; otherwise the system's reason.
std::optional<QString> PresetStore::read(PresetView& view)
{
    // Cleared first, so that a missing or readable file allows storing. A missing file leaves
    // table_ and the captions as they were.
    unread_ = false;
    if (!QFileInfo::exists(fileName_))
        return std::nullopt;
    const FileRead file = readWholeFile(fileName_);
    if (!file.bytes) {
        unread_ = true;
        return file.error;
    }
    fill(*file.bytes, view);
    return std::nullopt;
}

void PresetStore::fill(const QByteArray& bytes, PresetView& view)
{
    LineReader lines(bytes);
    for (int p = 1; p <= kPresetCount; ++p) {
        PresetRecord& record = table_[p - 1];
        for (int f = 1; f <= kFieldsPerPreset; ++f) {
            if (lines.atEnd()) {
                for (; f <= kFieldsPerPreset; ++f)
                    record.field(f).clear();
                // The reported line is the one after the last line read, where the missing field
                // would have been.
                reportEndInsidePreset(lines.linesRead() + 1, p);
                return;
            }
            record.field(f) = lines.next();
            // Only the name reaches the view here; the other fields reach it through ApplyPreset.
            if (f == PresetField::PresetName)
                view.setPresetCaption(p, displayText(record.field(f)));
        }
        // A file that ends right after a complete pre-set is accepted, and the later pre-sets keep
        // whatever table_ held before.
        if (lines.atEnd())
            return;
    }
}

void PresetStore::reportEndInsidePreset(int line, int preset)
{
    errors_.show(tr("Pre-sets incomplete"),
        tr("%1 line %2: the file ends inside pre-set %3 (%4 lines each).\n"
           "The lines before it are kept; its missing fields are empty. "
           "Program the pre-set again to complete the file.")
            .arg(displayPath(fileName_))
            .arg(line)
            .arg(preset)
            .arg(kFieldsPerPreset));
}

bool PresetStore::SavePresets()
{
    return write(table_);
}

bool PresetStore::write(const PresetTable& table)
{
    // Writes the table it is given rather than table_, so StorePreset can try a copy first.
    if (const auto failure = writeFileAtomically(fileName_, serialised(table))) {
        errors_.show(tr("Pre-set not stored"),
            tr("%1 could not be written: %2.\nThe pre-sets are unchanged; free some space or "
               "make the folder writable, then try again.")
                .arg(displayPath(fileName_), *failure));
        return false;
    }
    return true;
}

void PresetStore::ApplyPreset(int p, PresetView& view) const
{
    const PresetRecord& record = preset(p);
    const auto text = [&record](PresetField::Number f) { return displayText(record.field(f)); };
    // The name field is not applied; the six values go in this order.
    view.setParameters({ text(PresetField::Modulator), text(PresetField::Carrier), text(PresetField::Output),
        text(PresetField::ChunkLength), text(PresetField::ChunkOverlap), text(PresetField::BandCount) });
}

bool PresetStore::StorePreset(int p, const QString& name, PresetView& view)
{
    // Checked here because the record is indexed below without going through preset().
    checkPresetNumber(p);
    const ParameterSet current = view.parameters();
    // Rejected before any read or write, so a field with a line break leaves both the file and the
    // table untouched.
    if (const auto field = fieldWithLineBreak(name, current)) {
        errors_.show(tr("Pre-set not stored"),
            tr("The %1 text holds a line break, which %2 cannot keep: each field is one line there.\n"
               "Remove the line break, then program the pre-set again.")
                .arg(*field, displayPath(fileName_)));
        return false;
    }
    // Re-reads only after an earlier failed read; if that read fails, the store stops with nothing
    // written.
    if (!readWholeBeforeStoring(view))
        return false;

    // Built as a copy, so that when the write fails table_ still matches the file.
    PresetTable updated = table_;
    PresetRecord& record = updated[p - 1];
    record.field(PresetField::PresetName) = storedText(name);
    record.field(PresetField::Modulator) = storedText(current.Modulator);
    record.field(PresetField::Carrier) = storedText(current.Carrier);
    record.field(PresetField::Output) = storedText(current.Output);
    record.field(PresetField::ChunkLength) = storedText(current.ChunkLength);
    record.field(PresetField::ChunkOverlap) = storedText(current.ChunkOverlap);
    record.field(PresetField::BandCount) = storedText(current.BandCount);

    if (!write(updated))
        return false;
    table_ = std::move(updated);
    // Reading back refreshes the captions from what was written. It returns false when only this
    // read fails, even though the file already holds the pre-set.
    return readBack(p, view);
}

// A store writes the whole table, so the file must have been read whole; the
// user may have mended it since it failed to read.
bool PresetStore::readWholeBeforeStoring(PresetView& view)
{
    if (!unread_)
        return true;
    const auto failure = read(view);
    if (failure)
        errors_.show(tr("Pre-set not stored"),
            tr("%1 could not be read: %2.\nNothing was written: storing now would replace the pre-sets in "
               "it with empty ones. Make the file readable, then program the pre-set again.")
                .arg(displayPath(fileName_), *failure));
    return !failure;
}

bool PresetStore::readBack(int p, PresetView& view)
{
    // A failed read sets unread_, so the next store re-reads the file before writing.
    const auto failure = read(view);
    if (failure)
        errors_.show(tr("Pre-set not read back"),
            tr("Pre-set %1 was written to %2, but the file could not be read back: %3.\n"
               "Its button keeps its old name until the file is read. Make the file readable, then "
               "program the pre-set again.")
                .arg(p)
                .arg(displayPath(fileName_), *failure));
    return !failure;
}
