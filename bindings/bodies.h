// The bodies of the exported functions that do more than call one core
// function: the three batch functions and the three ingestion probes. Each
// has the Body shape of function.h; exports.cpp pairs them with their
// signatures.
#pragma once

#include "function.h"

namespace quillmatch::py::bodies {

// Lists of this many candidates or more are scored with the calling thread
// detached, so that other Python threads run meanwhile; shorter ones are not
// worth the cost of detaching and re-attaching.
inline constexpr std::size_t kDetachThreshold = 10000;

// (query, candidates, case_insensitive) -> list of int
[[nodiscard]] Ref levenshtein_batch(const BoundArgs& args);
[[nodiscard]] Ref damerau_batch(const BoundArgs& args);
// (query, candidates, p, case_insensitive) -> list of float
[[nodiscard]] Ref jaro_winkler_batch(const BoundArgs& args);

// (candidates) -> int. Only the ingestion step of the batch functions, always
// attached: copying every str, holding every str, or holding every str and
// building the view array (the answer is then the total UTF-8 byte length,
// accumulated in the size type, so it wraps on a 32-bit platform).
[[nodiscard]] Ref ingest_owned(const BoundArgs& args);
[[nodiscard]] Ref ingest_borrow(const BoundArgs& args);
[[nodiscard]] Ref ingest_borrow_and_deref(const BoundArgs& args);

}  // namespace quillmatch::py::bodies
