// The full default lowercase mapping over UTF-8, with the Final_Sigma rule
// for capital sigma and no locale tailoring. The per-code-point data is in
// lowercase_table.h; ASCII runs never reach it.
#pragma once

#include <string>
#include <string_view>

namespace quillmatch {

// Full default Unicode lowercase mapping (multi-code-point mappings, the
// Final_Sigma rule for U+03A3, no locale tailoring). Not case folding:
// U+00DF stays one code point.
[[nodiscard]] std::string lowercase(std::string_view s);

// lowercase(s) into `out`, replacing what it held: a caller that folds many
// strings keeps one buffer and its capacity.
void lowercase_into(std::string_view s, std::string& out);

}  // namespace quillmatch
