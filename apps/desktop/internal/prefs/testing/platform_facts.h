// What the preference tests need to know or do that differs per platform
// (platform_facts_unix.cpp, platform_facts_windows.cpp). A function named
// "...Unavailable" gives "" where the thing can be done, else why not, for
// the row's skip message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop::prefs::testing {

// For a row that can be made on every platform.
inline std::string availableEverywhere() { return {}; }

using Variables = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The variables that put the configuration folder below `home` (beyond HOME
// itself, which TestEnv always sets), and that folder.
Variables configFolderVariables(const std::filesystem::path& home);
std::filesystem::path configFolderUnder(const std::filesystem::path& home);

// The variable whose absolute value is the configuration folder itself:
// XDG_CONFIG_HOME, on Windows AppData.
std::string configFolderVariable();
// Variables that leave no configuration folder: unset, or (with
// `emptyValues`) set to empty text; and userConfigDir's error then.
Variables noConfigFolder(bool emptyValues);
std::string noConfigFolderMessage();
// A relative working-folder value that userConfigDir refuses, where the
// Fernhollow folder would have been below the working folder, and the error.
Variables relativeConfigFolder();
std::filesystem::path relativeFernhollowFolder();
std::string relativeConfigFolderMessage();

// The home directory as the system keeps it, read here independently of
// platform::homeDir: the password database, on Windows USERPROFILE.
std::string systemHome();
// `home` spelled another way that cleans to the same path.
std::string otherSpelling(const std::string& home);
// The operating system the build is for, as the report names it.
std::string buildOS();
// A test program's file name: "<name>", on Windows "<name>.exe".
std::string programFileName(std::string_view name);

// Sets the file's modification (and access) time, in whole seconds.
bool setModifiedTime(const std::filesystem::path& path, std::int64_t seconds);

// A Unix socket file at `path`: it has a status, but cannot be opened.
std::string socketFilesUnavailable();
bool makeSocketFile(const std::filesystem::path& path);

// Another handle on the file that lets nobody else open it for reading until
// the result is dropped (a share mode of none on Windows).
std::string exclusiveHoldUnavailable();
std::shared_ptr<void> holdExclusively(const std::filesystem::path& path);

// Why a path below a regular file is not a status error ("not a directory").
std::string statusErrorsUnavailable();

// Why a file cannot be given another owner whose files the store must leave
// alone; and doing it (to the usual "nobody").
std::string otherOwnersUnavailable();
bool giveToAnotherOwner(const std::filesystem::path& path);

// A drive's root where the test may make ".fernhollow" (removed with
// everything in it when the result is dropped): C:\\, which under Wine is
// the build tree's own prefix. Unavailable where ".fernhollow" is there
// already (somebody's own files), under Wine (which reads "/x" from the
// Linux root) or on Linux, whose one root a test may not write to.
std::string driveRootUnavailable();
std::shared_ptr<void> claimDriveRoot(std::filesystem::path* root);

// Why a variable cannot hold text that is not valid UTF-8.
std::string invalidEnvironmentTextUnavailable();

// Why renaming a file over a folder fails, as the error says it.
std::string renameOntoFolderCause();

// Why permission bits cannot keep this process out of a folder.
std::string permissionsUnavailable();

}  // namespace desktop::prefs::testing
