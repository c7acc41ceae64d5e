#pragma once

#include <string>
#include <sys/types.h>

namespace vocoder::cli {

// An open file descriptor, closed when its owner goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1)
        : descriptor_(descriptor)
    { }
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    // Closes the one held, if any, and holds this one.
    void reset(int descriptor = -1);
    // Gives up the descriptor without closing it.
    int release();

private:
    int descriptor_;
};

// The output file while it is being written: a temporary file beside the
// output, renamed over it only when complete and safely on disk, so that a
// failed or interrupted run never leaves a partial file nor replaces an
// existing one. When OUTPUT is a symbolic link, the file it points to is the
// one replaced. The folder is held open, so that renaming it during a run
// changes nothing.
//
// The temporary file's name says which process on which machine wrote it, and
// the file is locked (flock) from its creation until it is in place or
// removed (see outputtemporary.h); temporary files that runs killed outright
// left in the folder are removed first, never one whose lock is held. The
// signals that end a program remove the temporary file on the way (on
// whichever thread they land); from the rename on they are ignored, so that a
// run whose output is in place always goes on to say so. One at a time per
// process.
class PendingOutput {
public:
    // Throws ProcessingError when no file can be created in the folder or an
    // existing output may not be written.
    explicit PendingOutput(std::string outputPath);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    int descriptor() const { return file_.get(); }

    // Gives the file the permissions of the output it replaces (or the usual
    // ones), makes sure it is on disk and puts it in place.
    void commit();

private:
    [[noreturn]] void fail(const std::string& what, int error) const;

    std::string outputPath_;
    std::string targetName_;
    Descriptor folder_;
    Descriptor file_;
    mode_t permissions_ = 0;
    bool committed_ = false;
};

// Whether the two paths name the same existing file, however they are spelt
// (links, "..", symbolic links).
bool isSameFile(const std::string& a, const std::string& b);

bool isFolder(const std::string& path);

} // namespace vocoder::cli
