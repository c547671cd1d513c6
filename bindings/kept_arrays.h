// The arrays of a batch call, kept by each thread from one call to the next.
//
// A batch holds per candidate its reference and its view, and gets one score
// back: about 32 bytes per candidate in arrays of a few megabytes. Freed at
// the end of every call, such arrays go back to the system, and the next call
// pays a page fault for every 4 KiB of them again (some thousand per 100000
// candidates). So each thread keeps the arrays of its last batch, empty but
// with their capacity, and its next batch fills them again.
//
// Kept arrays hold no Python object and no data between calls, only memory.
// Each thread's are its own (thread_local), so no lock guards them; a thread
// that ends frees them. A thread keeps at most kKeptBytes; arrays that grew
// beyond that are freed when the call ends.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "compat.h"
#include "quillmatch/common.h"

namespace quillmatch::py {

// Gives elements that are resized into being no value at all: the core
// writes every score, so zeroing the array first would be wasted work.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() noexcept = default;
  // Implicit, as std::allocator's own conversion is.
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>& /*other*/) noexcept {}  // NOLINT

  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::construct_at(at, std::forward<Args>(args)...);
  }
};

// A score array, one score per candidate.
template <class T>
using ScoreArray = std::vector<T, UninitializedAllocator<T>>;

struct BatchArrays {
  std::vector<PyObject*> objects;       // the candidates' references
  std::vector<std::string_view> texts;  // their views
  ScoreArray<Size> distances;
  ScoreArray<double> similarities;
};

// What one thread keeps at most: as much as the glibc allocator itself keeps
// unreturned at most by default (twice its largest mmap threshold), which
// holds a batch of a million candidates.
inline constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

// The calling thread's kept arrays for the length of one batch call, given
// back (emptied) when it ends. A batch that runs while another on the same
// thread holds them (one called from a candidate iterator or a __del__ that
// the outer batch runs) gets fresh arrays, freed at its end.
class KeptArrays {
 public:
  KeptArrays() noexcept;
  ~KeptArrays();
  KeptArrays(const KeptArrays&) = delete;
  KeptArrays& operator=(const KeptArrays&) = delete;

  [[nodiscard]] BatchArrays& operator*() noexcept { return arrays_; }
  [[nodiscard]] BatchArrays* operator->() noexcept { return &arrays_; }

 private:
  BatchArrays arrays_;
  bool lent_;  // arrays_ came from the thread's keeping
};

// Called by a batch whose kept arrays had to grow, before it builds its
// result list of `n` elements. glibc serves a block above its mmap threshold
// (128 KiB at first) with a mapping of its own that free() unmaps, and it
// raises the threshold to the size of the first such block that is freed.
// Kept arrays are never freed, so in a process whose first large blocks are
// batches, that first free is the first result list, dropped only once the
// second call has returned: the first two lists are then mappings and the
// third lies in fresh heap, and all three fault in page by page. Mapping and
// freeing one block of a list's size at once lets the threshold rise before
// the first list is made; every list then comes from the heap, where a call's
// list reuses the pages of the one its caller dropped.
void ready_allocator_for_list(std::size_t n) noexcept;

}  // namespace quillmatch::py
