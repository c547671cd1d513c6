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
#include "quillmatch/damerau_batch.h"
#include "quillmatch/jaro_winkler_batch.h"
#include "quillmatch/levenshtein_batch.h"

namespace quillmatch::py::bodies {
namespace {

// What a batch holds from conversion until its references are released.
struct BatchInput {
  HeldText query;
  CandidateList candidates;

  BatchInput() = default;
  BatchInput(BatchInput&&) = default;
  BatchInput& operator=(BatchInput&&) = default;
  // Dropped unattached only by a thread that the interpreter ends on its way
  // to attach again (forced_unwind.h): what the input still holds is then
  // left to the exiting process.
  ~BatchInput() {
    if (PyThreadState_GetUnchecked() == nullptr) disown_references();
  }

  // Lets go of the references without releasing them.
  void disown_references() noexcept {
    (void)query.object.release();
    for (HeldText& candidate : candidates) (void)candidate.object.release();
  }
};

using Views = std::span<const std::string_view>;

// Runs the core over the input's views; the view array lives only as long as
// the core call.
template <class Score>
auto score_views(const BatchInput& input, const Score& score) {
  const std::vector<std::string_view> views = view_array(input.candidates);
  return score(input.query.text, Views(views));
}

// Called detached, once the core is done with the input: hands every
// reference to the deferred-release queue and frees the candidate list. If
// the queue cannot take them, the input keeps its references and they are
// released when it is dropped, attached.
void defer_input_releases(BatchInput& input) noexcept {
  try {
    std::vector<PyObject*> objects;
    objects.reserve(input.candidates.size() + 1);
    objects.push_back(input.query.object.get());
    for (const HeldText& candidate : input.candidates) objects.push_back(candidate.object.get());
    if (!defer_releases(std::move(objects))) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  input.disown_references();  // the queue owns them now
  CandidateList().swap(input.candidates);
}

// Scores the input and releases it before the caller makes the result list;
// detached for a long list. A C++ exception (a fault in the core) is thrown
// on once the thread is attached again, and the input is then released by
// its owner before the barrier raises it.
template <class Score>
auto score_batch(BatchInput& input, const Score& score) {
  if (input.candidates.size() < kDetachThreshold) {
    auto scores = score_views(input, score);
    input = {};
    return scores;
  }
  auto scores = run_detached([&] {
    auto scored = score_views(input, score);
    defer_input_releases(input);
    return scored;
  });          // attached again, deferred releases done
  input = {};  // whatever the queue could not take
  return scores;
}

bool convert_batch_input(const BoundArgs& args, BatchInput& input) {
  return args.convert(0, input.query) && args.convert(1, input.candidates);
}

template <auto core>
Ref distance_batch(const BoundArgs& args) {
  BatchInput input;
  std::optional<bool> case_insensitive;
  if (!convert_batch_input(args, input) || !args.convert(2, case_insensitive)) return {};
  std::vector<Size> distances = score_batch(
      input, [&](std::string_view query, Views views) { return core(query, views, case_insensitive); });
  return to_python(distances);
}

}  // namespace

Ref levenshtein_batch(const BoundArgs& args) { return distance_batch<&quillmatch::levenshtein_batch>(args); }

Ref damerau_batch(const BoundArgs& args) { return distance_batch<&quillmatch::damerau_batch>(args); }

Ref jaro_winkler_batch(const BoundArgs& args) {
  BatchInput input;
  std::optional<double> p;
  std::optional<bool> case_insensitive;
  if (!convert_batch_input(args, input) || !args.convert(2, p) || !args.convert(3, case_insensitive)) {
    return {};
  }
  // An invalid prefix scale is raised only here, attached again.
  Result<std::vector<double>> scores = score_batch(input, [&](std::string_view query, Views views) {
    return quillmatch::jaro_winkler_batch(query, views, p, case_insensitive);
  });
  return to_python(scores);
}

}  // namespace quillmatch::py::bodies
