#include "quillmatch/damerau_batch.h"

#include "distance_batch_impl.h"
#include "columns.h"
#include "quillmatch/damerau_bp.h"

namespace quillmatch {
namespace detail {

struct DamerauMeasure {
  static constexpr Edits kEdits = Edits::kTranspositions;
  using Word1 = Word1Column<kEdits>;
  static Size pairwise(std::string_view query, std::string_view candidate, std::optional<bool> fold) {
    // Without a limit the pairwise measure cannot fail.
    return damerau_bp(query, candidate, std::nullopt, fold, std::nullopt).value();
  }
};

template class DistanceBatch<DamerauMeasure>;

}  // namespace detail

std::vector<Size> damerau_batch(std::string_view query, std::span<const std::string_view> candidates,
                                    std::optional<bool> case_insensitive) {
  return detail::distance_batch<detail::DamerauMeasure>(query, candidates, case_insensitive);
}

}  // namespace quillmatch
