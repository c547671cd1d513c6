#include "quillmatch/damerau_batch.h"

#include "distance_engine.h"

namespace quillmatch {

std::vector<Size> damerau_batch(std::string_view query, std::span<const std::string_view> candidates,
                                std::optional<bool> case_insensitive) {
  return detail::distance_batch<detail::Edits::kTranspositions>(query, candidates, case_insensitive);
}

}  // namespace quillmatch
