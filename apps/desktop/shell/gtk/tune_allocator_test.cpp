#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/shell/platform.h"

namespace {

// The heaps glibc has made so far, counted in malloc_info's report.
int heapCount() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  const std::string report(text, size);
  std::free(text);
  int heaps = 0;
  for (std::size_t at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1)) {
    ++heaps;
  }
  return heaps;
}

TEST(TuneAllocatorTest, ManyThreadsShareTwoHeaps) {
  desktop::shell::tuneAllocator();
  // Every thread allocates while all the others are alive, so glibc left
  // alone would give each its own heap.
  constexpr int kThreads = 8;
  std::barrier together(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&together] {
      together.arrive_and_wait();
      void* block = std::malloc(64 * 1024);
      together.arrive_and_wait();
      std::free(block);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(heapCount(), 2);
  EXPECT_GE(heapCount(), 1);
}

}  // namespace
