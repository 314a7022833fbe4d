/*
 * Checks that errnoText() gives the expected lower-case wording for a handful of POSIX error
 * numbers.
 */
#include "pkg/base/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace base {
namespace {

TEST(ErrnoTextTest, TheSystemTextInLowerCase) {
  const struct {
    int err;
    std::string_view want;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EPERM, "operation not permitted"},
      {ENOEXEC, "exec format error"},
      {ELOOP, "too many levels of symbolic links"},
  };
  // The number is printed on failure to show which case broke.
  for (const auto& c : cases) EXPECT_EQ(errnoText(c.err), c.want) << c.err;
}

}  // namespace
}  // namespace base
