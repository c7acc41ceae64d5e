#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// vocoder writes its output under a hidden temporary name in the output's
// folder and renames it into place once complete. The name says who wrote it:
//
//   .vocoder-PID-HOST-XXXXXX
//
// PID is the writing process's number in decimal, HOST eight hexadecimal
// digits naming the machine (a hash of its host name, so that a folder shared
// between machines never has one machine judge another's files), and XXXXXX
// six random letters and digits.
//
// The writer holds an exclusive flock on its temporary from just after
// creating it until it has been renamed into place or removed. A temporary is
// removed as left over only when all of these hold: its name has the whole
// pattern with this machine's HOST; the caller takes its PID for gone (no
// such process on this machine); it is a regular file of this user; and the
// cleaner can take its lock at once. So a run whose writer is alive never
// loses its temporary to another run, even when that run cannot see the
// writer's process: another machine of the same host name on a shared
// folder, or another PID namespace. The lock protects only where the file
// system shares flock locks among all who write to the folder (local file
// systems; NFS, where it emulates them with byte-range locks); elsewhere the
// name and process checks are all there is. Nothing but such a temporary is
// ever removed.

// The file a chain of symbolic links ends at, whether it exists or not.
// vocoder writes through a link: the file it points to is replaced, and the
// temporary lies beside that file, so that the link stays a link.
std::string linkTargetOf(std::string path);

// HOST for this machine.
std::string thisHostTag();

// The temporary name for process pid on this machine; suffix is the six
// random characters.
std::string outputTemporaryName(pid_t pid, std::string_view suffix);

// The process that wrote the temporary of this name, when the name is one
// (the whole pattern, nothing more or less) and was written on this machine.
std::optional<pid_t> outputTemporaryOwner(std::string_view name);

// The names of the temporaries in the folder (held open as folderDescriptor)
// written on this machine by a process for which writtenBy(pid) is true.
std::vector<std::string> outputTemporariesIn(
    int folderDescriptor, const std::function<bool(pid_t)>& writtenBy);

// Removes the temporaries in the folder (held open as folderDescriptor) that
// were written on this machine by a process for which leftBy(pid) is true and
// whose lock no one holds. Only regular files of this user are touched.
// Returns how many were removed.
int removeOutputTemporaries(int folderDescriptor, const std::function<bool(pid_t)>& leftBy);

// True when no process of that number exists on this machine (any more), so
// a temporary it wrote is left over.
bool processIsGone(pid_t pid);
