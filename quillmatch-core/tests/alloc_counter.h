// Counts global operator new calls made by the current thread, so a test can
// show that a code path allocates nothing. Include in exactly one test file.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// Replacement allocation functions must pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quillmatch::testing {
inline thread_local std::size_t allocations = 0;

// Allocations made by this thread while the guard lives.
class AllocationCount {
 public:
  AllocationCount() : start_(allocations) {}
  [[nodiscard]] std::size_t count() const { return allocations - start_; }

 private:
  std::size_t start_;
};
}  // namespace quillmatch::testing

void* operator new(std::size_t n) {
  ++quillmatch::testing::allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The library's own nothrow requests (std::stable_sort's buffer) must come
// from malloc too, since their memory reaches the deletes below.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++quillmatch::testing::allocations;
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
