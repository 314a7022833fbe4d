// A save killed between making its temporary file and renaming it leaves
// "<name>.XXXXXX" beside the file; the next start clears such leftovers.
#pragma once

#include <chrono>
#include <string>

namespace base {

// Removes, from the folder of `path`, the regular files named "<name>." and
// exactly six letters or digits (the temporary names replaceFile makes) that
// the effective user owns and that were last changed more than `minAge` ago,
// so a save running in another process right now keeps its file. Nothing
// else in the folder is touched; a folder that cannot be listed is left
// alone. Gives the number of files removed. Any thread.
int removeLeftoverTempFiles(const std::string& path, std::chrono::seconds minAge = std::chrono::minutes(1));

}  // namespace base
