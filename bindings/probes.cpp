// The ingestion probes: the candidate-list conversion of the batch functions
// on its own, so that its cost can be measured apart from any scoring.
#include <string_view>
#include <vector>

#include "bodies.h"
#include "candidates.h"

namespace quillmatch::py::bodies {
namespace {

// The number of candidates, with everything ingested freed before the int is
// made.
template <class List>
Ref ingest_and_count(const BoundArgs& args) {
  Size count = 0;
  {
    List list;
    if (!args.convert(0, list)) return {};
    count = list.size();
  }
  return new_int(count);
}

}  // namespace

Ref ingest_owned(const BoundArgs& args) { return ingest_and_count<OwnedList>(args); }

Ref ingest_borrow(const BoundArgs& args) { return ingest_and_count<CandidateList>(args); }

Ref ingest_borrow_and_deref(const BoundArgs& args) {
  Size total = 0;
  {
    CandidateList candidates;
    if (!args.convert(0, candidates)) return {};
    // Only the lengths: the bytes themselves are never read.
    for (const std::string_view view : candidates.texts()) total += view.size();
  }
  return new_int(total);
}

}  // namespace quillmatch::py::bodies
