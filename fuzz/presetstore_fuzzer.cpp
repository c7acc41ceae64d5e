// Any bytes as "tpx.cfg". Loading must not crash; every line up to the 28th
// must land, byte for byte, in its field (lines are split here on their own,
// independently of the store); the message about a file ending inside a
// preset must come exactly when it does; and storing a preset afterwards must
// write back every other field exactly as it was read.
#include "desktop/platform/errorreport.h"
#include "desktop/presets/presetstore.h"
#include "desktop/presets/presetview.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class Messages : public ErrorReport {
public:
    void show(const QString& title, const QString& text) override { shown.push_back(title + ": " + text); }
    std::vector<QString> shown;
};

const QString kUntouched = QStringLiteral("(untouched)");

class View : public PresetView {
public:
    void setPresetCaption(int preset, const QString& caption) override { captions.at(preset - 1) = caption; }
    ParameterSet parameters() const override { return current; }
    void setParameters(const ParameterSet& parameters) override { current = parameters; }

    std::array<QString, kPresetCount> captions { kUntouched, kUntouched, kUntouched, kUntouched };
    ParameterSet current;
};

[[noreturn]] void fail(const char* what, int preset = 0, int field = 0)
{
    std::fprintf(stderr, "preset store: %s (preset %d, field %d)\n", what, preset, field);
    std::abort();
}

// A folder of our own for the file, on tmpfs when there is one; removed at
// exit. The path is never destroyed, so that it is still there for the
// removal, which runs after the destructors of static objects.
const std::filesystem::path& folder()
{
    static const std::filesystem::path* const path = [] {
        std::string pattern
            = (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/tpxfuzz.XXXXXX");
        if (!mkdtemp(pattern.data()))
            fail("no temporary folder");
        return new std::filesystem::path(pattern);
    }();
    static const bool removedAtExit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(*path, ignored);
    }) == 0;
    (void)removedAtExit;
    return *path;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out)
        fail("could not write the file under test");
}

// Lines end at CR LF, LF or a lone CR; text after the last ending is a line too.
std::vector<QByteArray> splitLines(const std::uint8_t* data, std::size_t size)
{
    std::vector<QByteArray> lines;
    QByteArray line;
    bool pending = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = char(data[i]);
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            pending = false;
            if (c == '\r' && i + 1 < size && data[i + 1] == '\n')
                ++i;
        } else {
            line += c;
            pending = true;
        }
    }
    if (pending)
        lines.push_back(line);
    return lines;
}

using Table = std::array<std::array<QByteArray, kFieldsPerPreset>, kPresetCount>;

void compareTable(const PresetStore& store, const Table& expected, const char* when)
{
    for (int p = 1; p <= kPresetCount; ++p)
        for (int f = 1; f <= kFieldsPerPreset; ++f)
            if (store.preset(p).field(f) != expected[p - 1][f - 1])
                fail(when, p, f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = folder() / "tpx.cfg";
    writeFile(file, data, size);
    const QString fileName = QString::fromStdString(file.string());

    Messages messages;
    View view;
    PresetStore store(messages, fileName);
    store.LoadPresets(view);

    const std::vector<QByteArray> lines = splitLines(data, size);
    const int lineCount = int(lines.size());
    const int used = std::min(lineCount, kPresetCount * kFieldsPerPreset);
    Table expected;
    for (int i = 0; i < used; ++i)
        expected[i / kFieldsPerPreset][i % kFieldsPerPreset] = lines[i];
    compareTable(store, expected, "a line read differs from the file");

    for (int p = 1; p <= kPresetCount; ++p) {
        const bool named = (p - 1) * kFieldsPerPreset < used;
        const QString want = named ? QString::fromLocal8Bit(expected[p - 1][0]) : kUntouched;
        if (view.captions[p - 1] != want)
            fail("wrong caption", p, 1);
    }

    const bool endsInsidePreset
        = used < kPresetCount * kFieldsPerPreset && (used == 0 || used % kFieldsPerPreset != 0);
    if (messages.shown.size() != (endsInsidePreset ? 1u : 0u))
        fail("wrong number of messages");
    if (endsInsidePreset) {
        const QString& text = messages.shown.front();
        if (!text.contains(QStringLiteral("line %1:").arg(used + 1))
            || !text.contains(QStringLiteral("pre-set %1 ").arg(used / kFieldsPerPreset + 1)))
            fail("the message names the wrong line or preset");
    }
    if (view.current != ParameterSet {})
        fail("loading changed the parameters");

    // Store into one preset, chosen by the input, and check the others survive.
    const int stored = int(size % kPresetCount) + 1;
    view.current = { QStringLiteral("Stimme \u00fc.wav"), QStringLiteral("synth.aiff"),
        QStringLiteral("out.wav"), QStringLiteral(" 1024"), QStringLiteral("15.6"), QStringLiteral("16") };
    if (!store.StorePreset(stored, QStringLiteral("Gespeichert"), view))
        fail("store failed");
    if (messages.shown.size() != (endsInsidePreset ? 1u : 0u))
        fail("the store said something");

    expected[stored - 1]
        = { "Gespeichert", "Stimme \xc3\xbc.wav", "synth.aiff", "out.wav", " 1024", "15.6", "16" };
    compareTable(store, expected, "the table after the store is wrong");

    std::string written;
    for (const auto& record : expected)
        for (const QByteArray& field : record)
            written += field.toStdString() + "\r\n";
    if (readFile(file) != written)
        fail("the file written is not the table, line by line");

    Messages again;
    View otherView;
    PresetStore reread(again, fileName);
    reread.LoadPresets(otherView);
    if (!again.shown.empty())
        fail("the written file does not read back cleanly");
    compareTable(reread, expected, "the written file reads back differently");
    return 0;
}
