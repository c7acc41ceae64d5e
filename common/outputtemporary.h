#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// vocoder writes its output under a hidden temporary name in the output's
// folder and renames it into place once complete. The name says who wrote it:
//
//   .vocoder-PID-HOST-XXXXXX
//
// PID is the writing process's number in decimal, HOST eight hexadecimal
// digits naming the machine (a hash of its host name, so that a folder shared
// between machines never has one machine judge another's files), and XXXXXX
// six random letters and digits. A file of this name whose process no longer
// exists on this machine was left by a run that was killed or crashed, and
// may be removed; no other file ever is.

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

// Removes the temporaries in the folder (held open as folderDescriptor) that
// were written on this machine by a process for which leftBy(pid) is true.
// Only regular files of this user are touched. Returns how many were removed.
int removeOutputTemporaries(int folderDescriptor, const std::function<bool(pid_t)>& leftBy);

// True when no process of that number exists on this machine (any more), so
// a temporary it wrote is left over.
bool processIsGone(pid_t pid);
