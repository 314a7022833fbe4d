/*
 * Runs the file check against real entries in a temporary directory: a regular file, a socket, a
 * named pipe and paths that lead nowhere. Entries get a fixed modification time, so whole
 * FileCheck values can be compared. Separate tests cover template expansion and the JSON form.
 */
#include "apps/desktop/internal/prefs/file_check.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"
#include "pkg/base/time.h"

namespace desktop::prefs {
namespace {

constexpr std::int64_t kMTime = 1'700'000'000;

// Built in the local zone like the report's own stamp, so the tests pass in any time zone.
std::string localStamp() { return base::Time::fromUnix(kMTime).inLocal().toRFC3339(); }

void setMTime(const std::string& path) {
  // The 500 nanoseconds are there to be dropped: a stamp with a fraction would not equal
  // localStamp().
  const struct timespec times[2] = {{kMTime, 500}, {kMTime, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A Unix socket file at `path`: it has a status, but cannot be opened.
void bindSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // The zeroed address and the "- 1" keep the name terminated. The path must fit in sun_path, or
  // the socket would be bound under a shortened name.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);  // the socket file stays
}

TEST(CheckPathTest, Cases) {
  base::testing::TempDir dir;
  const std::string root = dir.path().string();
  struct Case {
    const char* name;
    std::string path;
    std::function<void(const std::string&)> make;  // creates the file, if any
    FileCheck want;
  };
  // The wanted values are built before any file exists, which works because they depend only on
  // the path and kMTime. The size 13 is the length of "profiles: {}" plus its newline.
  const Case cases[] = {
      {"Missing", root + "/missing.yml", nullptr, {"", root + "/missing.yml", false, false, "", 0, ""}},
      {"Readable",
       root + "/credentials.yml",
       [&](const std::string& p) {
         dir.write("credentials.yml", "profiles: {}\n");
         setMTime(p);
       },
       {"", root + "/credentials.yml", true, true, "", 13, localStamp()}},
      {"Cannot be opened",
       root + "/socket.yml",
       [](const std::string& p) {
         // A socket refuses open() even for the superuser, whom permission bits would not stop.
         bindSocket(p);
         setMTime(p);
       },
       {"", root + "/socket.yml", true, false, "open " + root + "/socket.yml: no such device or address", 0,
        localStamp()}},
      {"Named pipe does not block",
       root + "/pipe.yml",
       [](const std::string& p) {
         // No writer ever opens the pipe, so a blocking open would hang the test here.
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         setMTime(p);
       },
       {"", root + "/pipe.yml", true, true, "", 0, localStamp()}},
      {"Status unreadable",
       root + "/plain/credentials.yml",
       [&](const std::string&) { dir.write("plain", "x"); },
       {"", root + "/plain/credentials.yml", false, false,
        "stat " + root + "/plain/credentials.yml: not a directory", 0, ""}},
  };
  for (const auto& c : cases) {
    if (c.make) c.make(c.path);
    EXPECT_EQ(checkPath(c.path, ""), c.want) << c.name;
  }
}

TEST(CheckTest, ExpandsTheTemplate) {
  base::testing::TempDir home;
  {
    // The inner scope puts HOME back before the second half unsets it.
    base::testing::ScopedEnv env("HOME", home.path().string());
    const FileCheck found = check("$HOME/.fernhollow/credentials.yml");
    EXPECT_EQ(found.Path, home.path().string() + "/.fernhollow/credentials.yml");
    EXPECT_EQ(found.Template, "$HOME/.fernhollow/credentials.yml");
    EXPECT_FALSE(found.Exists);
  }
  base::testing::ScopedEnv unset("HOME", std::nullopt);
  EXPECT_EQ(check("${HOME}/.fernhollow/credentials.yml").Path, "/.fernhollow/credentials.yml")
      << "an unset HOME makes the path start at the root";
}

TEST(FileCheckTest, JSONLeavesOutEmptyOptionalKeys) {
  EXPECT_EQ((FileCheck{"", "not available", false, false, "", 0, ""}.toJSON().dump()),
            R"({"path":"not available","exists":false,"readable":false,"size":0})");
  // Converts implicitly through to_json, while the check above calls toJSON directly, so both
  // routes are covered.
  const nlohmann::ordered_json full = FileCheck{"$HOME/x", "/h/x", true, false, "open /h/x: denied", 12,
                                                "2023-11-14T22:13:20Z"};
  EXPECT_EQ(full.dump(),
            R"({"template":"$HOME/x","path":"/h/x","exists":true,"readable":false,"problem":"open /h/x: denied",)"
            R"("size":12,"modifiedAt":"2023-11-14T22:13:20Z"})");
}

}  // namespace
}  // namespace desktop::prefs
