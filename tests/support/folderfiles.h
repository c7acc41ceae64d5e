#pragma once

// Qt-free: what a test finds in a folder after a run.

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

// The names of the files in `folder`, hidden ones and links to files too, in
// order; subfolders are left out. Empty when the folder cannot be read.
inline std::vector<std::string> filesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Those of them whose names start with `prefix`.
inline std::vector<std::string> filesIn(const std::filesystem::path& folder, const std::string& prefix)
{
    std::vector<std::string> names = filesIn(folder);
    std::erase_if(names, [&](const std::string& name) { return !name.starts_with(prefix); });
    return names;
}

} // namespace testsupport
