// OpenSSL's per-thread state goes when its thread ends: a program whose
// threads come and go (a task per call) does not grow. OpenSSL's allocations
// are counted from before its first one.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<long> live{0};

void* countedMalloc(std::size_t size, const char*, int) {
  void* block = std::malloc(size);
  if (block != nullptr) ++live;
  return block;
}

void* countedRealloc(void* block, std::size_t size, const char*, int) {
  if (block != nullptr && size == 0) {
    std::free(block);
    --live;
    return nullptr;
  }
  void* moved = std::realloc(block, size);
  if (block == nullptr && moved != nullptr) ++live;
  return moved;
}

void countedFree(void* block, const char*, int) {
  if (block != nullptr) --live;
  std::free(block);
}

// Before main: OpenSSL takes other allocators only before it has allocated.
const bool counting = CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) == 1;

// Touches the thread's random generators and error queue.
void useOpenssl() {
  unsigned char bytes[16];
  ASSERT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
  EXPECT_EQ(EVP_MD_fetch(nullptr, "no-such-digest", nullptr), nullptr);
  ERR_clear_error();
}

TEST(OpensslThreads, EndedThreadsLeaveNoStateBehind) {
  ASSERT_TRUE(counting) << "OpenSSL allocated before the counting allocator was set";
  // The process-wide state is made by the first users.
  for (int i = 0; i < 10; ++i) std::thread(useOpenssl).join();
  const long before = live.load();
  constexpr int kThreads = 200;
  for (int i = 0; i < kThreads; ++i) std::thread(useOpenssl).join();
  // Each thread's state is a dozen or more allocations: less than one a thread
  // left is none left by the threads.
  EXPECT_LT(live.load() - before, kThreads) << "OpenSSL allocations still held after " << kThreads << " threads";
}

}  // namespace
