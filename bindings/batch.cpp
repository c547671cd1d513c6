// The batch functions: one query against a list of candidates.
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "bodies.h"
#include "candidates.h"
#include "detach.h"
#include "kept_arrays.h"
#include "quillmatch/damerau_batch.h"
#include "quillmatch/jaro_winkler_batch.h"
#include "quillmatch/levenshtein_batch.h"

namespace quillmatch::py::bodies {
namespace {

// What a batch holds from conversion until its references are released, in
// the arrays that the thread keeps between batches.
class BatchInput {
 public:
  explicit BatchInput(BatchArrays& arrays) noexcept
      : arrays_(arrays), candidates_(std::move(arrays.objects), std::move(arrays.texts)) {}
  BatchInput(const BatchInput&) = delete;
  BatchInput& operator=(const BatchInput&) = delete;
  // Dropped unattached only by a thread that the interpreter ends
  // (forced_unwind.h): its references then go to the queue of deferred
  // releases, for a thread that attaches later, or are left to the exiting
  // process if the queue cannot take them.
  ~BatchInput() noexcept(false) {
    if (attached()) {
      release();
    } else {
      defer_all();
    }
    candidates_.give_back(arrays_.objects, arrays_.texts);
  }

  [[nodiscard]] bool convert(const BoundArgs& args) {
    return args.convert(0, query_) && args.convert(1, candidates_);
  }
  [[nodiscard]] std::size_t size() const noexcept { return candidates_.size(); }
  [[nodiscard]] std::string_view query() const noexcept { return query_.text; }
  [[nodiscard]] std::span<const std::string_view> candidates() const noexcept { return candidates_.texts(); }
  [[nodiscard]] CandidateBytes candidate_bytes() const noexcept { return candidates_.bytes(); }

  // Releases the query and every candidate. Call attached.
  void release() {
    query_ = {};
    candidates_.release();
  }

 private:
  // Hands every reference, the query's too, to the queue of deferred
  // releases; what it cannot take is left to the exiting process.
  void defer_all() noexcept {
    std::vector<PyObject*>& objects = candidates_.objects();
    if (query_.object) (void)append(objects, query_.object.get());
    (void)defer_releases(std::move(objects));
    (void)query_.object.release();
    candidates_.disown();
  }
  static bool append(std::vector<PyObject*>& objects, PyObject* object) noexcept {
    try {
      objects.push_back(object);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  BatchArrays& arrays_;
  HeldText query_;
  CandidateList candidates_;
};

// Scores the input into `scores` (one per candidate) and releases it before
// the caller makes the result list; detached for a long list. The input's
// references are released by this thread once it is attached again, never
// queued for whichever thread attaches next: on the free-threaded build an
// object released by a thread other than the one that took its reference is
// counted in its shared count from then on, and so are the strings of a list
// that a thread made for itself once other threads have released them.
// A C++ exception (a fault in the core) is thrown on once the thread is
// attached again, and the input is then released by its owner before the
// barrier raises it.
template <class Score>
auto score_batch(BatchInput& input, const Score& score) {
  if (input.size() < kDetachThreshold) {
    auto outcome = score(input.query(), input.candidates());
    input.release();
    return outcome;
  }
  auto outcome = run_detached([&] { return score(input.query(), input.candidates()); });
  input.release();
  return outcome;
}

// The score array of the kept arrays, sized for `n` candidates. `grew` tells
// whether it had to grow for them.
template <class T>
std::span<T> scores_for(ScoreArray<T>& scores, std::size_t n, bool& grew) {
  checked_allocation_size(n, sizeof(T));
  grew = scores.capacity() < n;
  scores.resize(n);
  return scores;
}

// The core's distance batch that writes into the caller's array.
using DistancesInto = void (*)(std::string_view, std::span<const std::string_view>, std::optional<bool>,
                               std::span<Size>, CandidateBytes);

template <DistancesInto core>
Ref distance_batch(const BoundArgs& args) {
  KeptArrays arrays;
  BatchInput input(*arrays);
  std::optional<bool> case_insensitive;
  if (!input.convert(args) || !args.convert(2, case_insensitive)) return {};
  bool grew = false;
  const std::span<Size> distances = scores_for(arrays->distances, input.size(), grew);
  score_batch(input, [&](std::string_view query, std::span<const std::string_view> candidates) {
    core(query, candidates, case_insensitive, distances, input.candidate_bytes());
    return true;
  });
  if (grew) ready_allocator_for_list(distances.size());
  return to_python(std::span<const Size>(distances));
}

}  // namespace

Ref levenshtein_batch(const BoundArgs& args) { return distance_batch<&quillmatch::levenshtein_batch>(args); }

Ref damerau_batch(const BoundArgs& args) { return distance_batch<&quillmatch::damerau_batch>(args); }

Ref jaro_winkler_batch(const BoundArgs& args) {
  KeptArrays arrays;
  BatchInput input(*arrays);
  std::optional<double> p;
  std::optional<bool> case_insensitive;
  if (!input.convert(args) || !args.convert(2, p) || !args.convert(3, case_insensitive)) return {};
  bool grew = false;
  const std::span<double> similarities = scores_for(arrays->similarities, input.size(), grew);
  const std::optional<MatchError> error =
      score_batch(input, [&](std::string_view query, std::span<const std::string_view> candidates) {
        return quillmatch::jaro_winkler_batch(query, candidates, p, case_insensitive, similarities,
                                              input.candidate_bytes());
      });
  // An invalid prefix scale is raised only here, attached again.
  if (error) return raise_match_error(*error);
  if (grew) ready_allocator_for_list(similarities.size());
  return to_python(std::span<const double>(similarities));
}

}  // namespace quillmatch::py::bodies
