// Prefix scales at and around the accepted range [0.0, 0.25], shared by the
// pairwise and batch Jaro-Winkler tests so that both check the same edges.
#pragma once

#include <cmath>
#include <limits>

namespace quillmatch::testing {

struct PrefixScaleCase {
  double p;
  bool accepted;
};

inline const PrefixScaleCase kPrefixScaleCases[] = {
    {0.0, true},
    {-0.0, true},
    {0.25, true},
    {std::nextafter(0.25, 1.0), false},
    {0.3, false},
    {-0.1, false},
    {-std::numeric_limits<double>::denorm_min(), false},
    {std::numeric_limits<double>::quiet_NaN(), false},
    {std::numeric_limits<double>::infinity(), false},
    {-std::numeric_limits<double>::infinity(), false},
};

}  // namespace quillmatch::testing
