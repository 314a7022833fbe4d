/*
 * Runs Fd through the ways it can give up a descriptor and asks the kernel, through isOpen(),
 * whether the number is still open. Each case opens /dev/null, lets an Fd own it in an inner
 * scope, and checks the descriptor again once that scope has ended.
 */
#include "pkg/base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

// Only EBADF means closed; any other fcntl failure still counts as open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Each way an owner lets go of its descriptor, and whether it is closed then.
TEST(FdTest, ClosesWhatItOwnsOnce) {
  enum class Way { Destroyed, Reset, MovedFrom, AssignedOver, Released };
  const struct {
    const char* name;
    Way way;
    bool closed;
  } cases[] = {
      {"destroyed", Way::Destroyed, true},
      {"reset", Way::Reset, true},
      {"moved from, the new owner destroyed", Way::MovedFrom, true},
      {"another descriptor assigned over it", Way::AssignedOver, true},
      {"released", Way::Released, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    int released = -1;
    {
      Fd fd(raw);
      EXPECT_EQ(fd.get(), raw);
      switch (c.way) {
        case Way::Destroyed: break;
        case Way::Reset:
          fd.reset();
          EXPECT_EQ(fd.get(), -1);
          EXPECT_FALSE(isOpen(raw)) << "closed at once";
          break;
        case Way::MovedFrom: {
          // `other` is destroyed at the end of this case, before `fd`, which by then holds -1.
          Fd other(std::move(fd));
          EXPECT_EQ(fd.get(), -1);
          EXPECT_EQ(other.get(), raw);
          EXPECT_TRUE(isOpen(raw)) << "the new owner has it";
          break;
        }
        case Way::AssignedOver:
          // The second open happens while `raw` is still open, so it gets a different number and
          // the two checks below can't confuse them.
          fd = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
          EXPECT_FALSE(isOpen(raw)) << "closed when replaced";
          EXPECT_TRUE(isOpen(fd.get()));
          break;
        case Way::Released:
          released = fd.release();
          EXPECT_EQ(fd.get(), -1);
          break;
      }
    }
    EXPECT_EQ(isOpen(raw), !c.closed);
    // After release() nobody else closes the descriptor, so the test does, once the check above
    // has seen it open.
    if (released >= 0) ::close(released);
  }
}

}  // namespace
}  // namespace base
