#include "kept_arrays.h"

#include <limits>
#include <utility>

namespace quillmatch::py {
namespace {

struct Keeping {
  BatchArrays arrays;
  bool lent = false;
};

// Constant-initialised: nothing to construct on a thread's first batch.
constinit thread_local Keeping keeping;

template <class T, class Allocator>
std::size_t capacity_bytes(const std::vector<T, Allocator>& v) noexcept {
  return v.capacity() * sizeof(T);
}

std::size_t capacity_bytes(const BatchArrays& a) noexcept {
  return capacity_bytes(a.objects) + capacity_bytes(a.texts) + capacity_bytes(a.distances) +
         capacity_bytes(a.similarities);
}

}  // namespace

KeptArrays::KeptArrays() noexcept : lent_(!keeping.lent) {
  if (lent_) {
    // A moved-from vector is empty and owns no memory.
    arrays_ = std::move(keeping.arrays);
    keeping.lent = true;
  }
}

KeptArrays::~KeptArrays() {
  if (!lent_) return;
  keeping.lent = false;
  if (capacity_bytes(arrays_) > kKeptBytes) return;
  arrays_.objects.clear();
  arrays_.texts.clear();
  arrays_.distances.clear();
  arrays_.similarities.clear();
  keeping.arrays = std::move(arrays_);
}

void ready_allocator_for_list(std::size_t n) noexcept {
#ifdef __GLIBC__
  // A page beyond the list's items covers its header and any rounding.
  constexpr std::size_t kPage = 4096;
  if (n > (std::numeric_limits<std::size_t>::max() - kPage) / sizeof(PyObject*)) return;
  PyMem_RawFree(PyMem_RawMalloc(n * sizeof(PyObject*) + kPage));
#else
  (void)n;
#endif
}

}  // namespace quillmatch::py
