#pragma once

#include <string>

namespace vocoder::cli {

// The output file while it is being written: a temporary file in the output's
// folder, renamed over the output only when complete, so that a failed or
// interrupted run never leaves a partial file nor replaces an existing one.
// The temporary file is removed on destruction and on SIGINT, SIGTERM and
// SIGHUP. One at a time per process.
class PendingOutput {
public:
    // Throws ProcessingError when no file can be created in the folder.
    explicit PendingOutput(std::string outputPath);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    int descriptor() const { return descriptor_; }

    // Gives the file the usual permissions and puts it in place.
    void commit();

private:
    std::string outputPath_;
    int descriptor_ = -1;
    bool committed_ = false;
};

// Whether the two paths name the same existing file, however they are spelt
// (links, "..", symbolic links).
bool isSameFile(const std::string& a, const std::string& b);

bool isFolder(const std::string& path);

} // namespace vocoder::cli
