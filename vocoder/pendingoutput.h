#pragma once

#include <string>
#include <sys/types.h>

namespace vocoder::cli {

// The output file while it is being written: a temporary file beside the
// output, renamed over it only when complete and safely on disk, so that a
// failed or interrupted run never leaves a partial file nor replaces an
// existing one. When OUTPUT is a symbolic link, the file it points to is the
// one replaced. The folder is held open, so that renaming it during a run
// changes nothing. The temporary file is removed on destruction and on the
// signals that end a program. One at a time per process.
class PendingOutput {
public:
    // Throws ProcessingError when no file can be created in the folder or an
    // existing output may not be written.
    explicit PendingOutput(std::string outputPath);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    int descriptor() const { return descriptor_; }

    // Gives the file the permissions of the output it replaces (or the usual
    // ones), makes sure it is on disk and puts it in place.
    void commit();

private:
    [[noreturn]] void fail(const std::string& what, int error) const;

    std::string outputPath_;
    std::string targetName_;
    int folder_ = -1;
    int descriptor_ = -1;
    mode_t permissions_ = 0;
    bool committed_ = false;
};

// Whether the two paths name the same existing file, however they are spelt
// (links, "..", symbolic links).
bool isSameFile(const std::string& a, const std::string& b);

bool isFolder(const std::string& path);

} // namespace vocoder::cli
