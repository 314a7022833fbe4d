// A file descriptor owned by one object: closed when the owner goes, handed
// on by moving.
#pragma once

#include <utility>

namespace base {

class Fd {
 public:
  // Owns `fd`; -1 (or any negative number) owns nothing.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  // The descriptor, still owned; negative when none.
  int get() const { return fd_; }
  // The descriptor, no longer owned: the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor now, if there is one.
  void reset();

 private:
  int fd_;
};

}  // namespace base
