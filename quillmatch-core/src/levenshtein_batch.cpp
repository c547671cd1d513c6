#include "quillmatch/levenshtein_batch.h"

#include "distance_batch_impl.h"
#include "columns.h"
#include "quillmatch/levenshtein_bp.h"

namespace quillmatch {
namespace detail {

struct LevenshteinMeasure {
  static constexpr Edits kEdits = Edits::kLevenshtein;
  using Word1 = Word1Column<kEdits>;
  static Size pairwise(std::string_view query, std::string_view candidate, std::optional<bool> fold) {
    // Without a limit the pairwise measure cannot fail.
    return levenshtein_bp(query, candidate, std::nullopt, fold, std::nullopt).value();
  }
};

template class DistanceBatch<LevenshteinMeasure>;

}  // namespace detail

std::vector<Size> levenshtein_batch(std::string_view query, std::span<const std::string_view> candidates,
                                    std::optional<bool> case_insensitive) {
  return detail::distance_batch<detail::LevenshteinMeasure>(query, candidates, case_insensitive);
}

}  // namespace quillmatch
