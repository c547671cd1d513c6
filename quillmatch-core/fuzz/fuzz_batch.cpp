// The three batch engines against their pairwise functions: every score of
// a batch, and of its prepared query alone, is the pairwise result for the
// query and that candidate with the same folding and no limit or cutoff,
// the similarity bit for bit (and the same with the query as str_2, by
// symmetry). Every lane kernel this machine runs (distances and similarity)
// is held against the pairwise results too, not only the one the batch
// picks, and the query coder of the distance lanes (query_codes.h) against
// its plain mapping.
//
// Input (see fuzz_input.h for the strings and the prefix-scale byte):
//   byte 0  flags: bits 0-1 case_insensitive (absent, false, true, true);
//           bits 2-3 the alphabet of every string (narrow() in fuzz_input.h);
//           bit 4 narrows every string to code points of several scripts
//           instead (narrow_to_scripts(), which bits 2-3 then leave alone);
//           bit 5 narrows to mostly caseless text (narrow_to_caseless(),
//           which bits 2-4 then leave alone);
//           bit 6, when bits 4-5 are clear, narrows to code points spread
//           over many blocks (narrow_to_wide())
//   byte 1  prefix scale
//   byte 2  0xFF repeats the candidate list until it holds kLongList
//           candidates or more (more than one sorting chunk of the batches'
//           lanes, lanes.h), when the query is one the distance lanes take
//           (1 to 64 * kMaxLaneWords code points: longer queries score
//           candidates one by one, so a long list only slows the fuzzer
//           down); otherwise the candidates are taken once
//   then    the query and the candidates, each string ended by 0xFF or by the
//           end of the input (nothing after the query's 0xFF means no
//           candidate, a second 0xFF one empty candidate)
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "distance/distance_engine.h"
#include "distance/distance_lanes.h"
#include "fuzz_input.h"
#include "jaro_winkler/jaro_winkler_engine.h"
#include "jaro_winkler/jaro_winkler_lanes.h"
#include "quillmatch/damerau_batch.h"
#include "quillmatch/damerau_bp.h"
#include "quillmatch/jaro_winkler.h"
#include "quillmatch/jaro_winkler_batch.h"
#include "quillmatch/levenshtein_batch.h"
#include "quillmatch/levenshtein_bp.h"
#include "reference.h"
#include "text/query_codes.h"

namespace quillmatch::fuzz {
namespace {

constexpr std::size_t kMaxCandidates = 1100;
constexpr std::size_t kLongList = 600;

struct Case {
  std::optional<bool> fold;
  std::optional<double> p;
  FuzzString query;
  std::vector<FuzzString> distinct;     // the candidates as read
  std::vector<std::string_view> views;  // the candidate list: `distinct` repeated
};

// Whether the lane kernels take the query: ASCII, 1 to 64 bytes.
[[nodiscard]] bool lane_query(const Case& c) {
  const std::string& q = c.query.utf8;
  return !q.empty() && q.size() <= 64 && detail::is_ascii(q);
}

[[nodiscard]] bool folding(const Case& c) { return c.fold.value_or(false); }

// Whether the distance batches take the query into the lanes: 1 to 64
// code points for every candidate of 1 to kMaxLaneLength code points, up to
// 64 * kMaxLaneWords for ASCII candidates (a query that folding lengthens
// past that is only slower to fuzz).
[[nodiscard]] bool lanes_query(const Case& c) {
  return !c.query.cps.empty() && c.query.cps.size() <= detail::kMaxLaneWords * detail::kWordBits;
}

void read_case(FuzzInput& in, Case& c) {
  const std::uint8_t flags = in.byte();
  c.fold = fold_option(flags);
  c.p = prefix_scale_option(in.byte());
  const std::uint8_t repeat = in.byte();
  const auto narrowed = [&](FuzzString s) {
    if (flags & 32) {
      narrow_to_caseless(s);
    } else if (flags & 16) {
      narrow_to_scripts(s);
    } else if (flags & 64) {
      narrow_to_wide(s);
    } else {
      narrow(s, (flags >> 2) & 3);
    }
    return s;
  };
  c.query = narrowed(in.string());
  while (!in.at_end() && c.distinct.size() < kMaxCandidates) c.distinct.push_back(narrowed(in.string()));
  const std::size_t want = repeat == 0xFF && lanes_query(c) ? kLongList : 1;
  while (!c.distinct.empty() && c.views.size() < want)
    for (const FuzzString& s : c.distinct) c.views.push_back(s.utf8);
}

// The candidate behind position i of the list.
const FuzzString& candidate(const Case& c, std::size_t i) { return c.distinct[i % c.distinct.size()]; }

std::string describe_call(const char* engine, const Case& c, std::size_t i) {
  std::string out = std::string(engine) + "(" + describe(c.query.cps) + ", [";
  for (std::size_t k = 0; k < c.distinct.size(); ++k) out += (k ? ", " : "") + describe(c.distinct[k].cps);
  out += "] in " + std::to_string(c.views.size()) + " candidates, case_insensitive=" + describe(c.fold);
  if (std::string_view(engine) == "jaro_winkler_batch") out += ", p=" + describe(c.p);
  out += ") at candidate " + std::to_string(i);
  if (i < c.views.size()) out += " " + describe(candidate(c, i).cps);
  return out;
}

// The pairwise distance of the query and each distinct candidate.
template <class Pairwise>
std::vector<Size> pairwise_distances(const Case& c, Pairwise pairwise) {
  std::vector<Size> out;
  for (const FuzzString& s : c.distinct) {
    const Result<Size> d = pairwise(c.query.utf8, s.utf8, std::nullopt, c.fold, std::nullopt);
    if (!d.ok()) fail(describe_call("pairwise distance", c, out.size()) + ": " + to_string(d.error()));
    out.push_back(d.value());
  }
  return out;
}

// The batch function's results, and the prepared query's distances() of
// each candidate alone.
template <class Batch>
void check_distances(const char* engine, const std::vector<Size>& got, const std::vector<Size>& expected,
                     const Case& c) {
  if (got.size() != c.views.size()) fail(describe_call(engine, c, got.size()) + ": wrong number of results");
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Size want = expected[i % expected.size()];
    if (got[i] != want)
      fail(describe_call(engine, c, i) + "\n  got " + std::to_string(got[i]) + "\n  pairwise " +
           std::to_string(want));
  }
  const Batch batch(c.query.utf8, c.fold);
  for (std::size_t i = 0; i < c.distinct.size(); ++i) {
    const std::string_view alone = c.distinct[i].utf8;
    Size one = 0;
    batch.distances(std::span<const std::string_view>(&alone, 1), std::span<Size>(&one, 1));
    if (one != expected[i])
      fail(describe_call(engine, c, i) + "\n  distances() of it alone " + std::to_string(one) + "\n  pairwise " +
           std::to_string(expected[i]));
  }
}

// The items of the list that the lane kernels take (ASCII, 1 to
// max_length bytes), and their positions in the list.
struct LaneItems {
  std::vector<detail::LaneInput> items;
  std::vector<std::size_t> position;
};

LaneItems lane_items(const Case& c, Size max_length = detail::kMaxLaneLength) {
  LaneItems out;
  for (std::size_t i = 0; i < c.views.size(); ++i) {
    const std::string_view v = c.views[i];
    if (v.empty() || v.size() > max_length || !detail::is_ascii(v)) continue;
    out.items.push_back({v.data(), v.size()});
    out.position.push_back(i);
  }
  return out;
}

[[nodiscard]] unsigned char lower_ascii(unsigned char b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }

// Runs every supported level of both measures' lane kernels over `lanes`
// and holds each score to the pairwise one. run(k, transpositions, scores)
// runs the kernel of level k; `kind` names the kernels in a failure.
template <class Run>
void expect_lane_kernels_agree(const Case& c, const LaneItems& lanes, const std::vector<Size>& lev,
                               const std::vector<Size>& osa, const std::string& kind, Run run) {
  std::vector<Size> scores(lanes.items.size());
  for (std::size_t k = 0; k < detail::kLaneLevels; ++k) {
    if (!detail::lane_level_supported(k)) continue;
    for (const bool transpositions : {false, true}) {
      run(k, transpositions, scores.data());
      const std::vector<Size>& expected = transpositions ? osa : lev;
      for (std::size_t j = 0; j < scores.size(); ++j) {
        const Size want = expected[lanes.position[j] % expected.size()];
        if (scores[j] != want)
          fail(describe_call(((transpositions ? "damerau " : "levenshtein ") + kind).c_str(), c,
                             lanes.position[j]) +
               "\n  level " + std::to_string(k) + " got " + std::to_string(scores[j]) + "\n  pairwise " +
               std::to_string(want));
      }
    }
  }
}

// The distance lane kernels take the query as AsciiMasks in which, when
// folding, each letter marks both its cases.
void check_distance_lanes(const Case& c, const std::vector<Size>& lev, const std::vector<Size>& osa) {
  if (!lane_query(c)) return;
  const std::string& query = c.query.utf8;
  const detail::AsciiMasks masks =
      folding(c) ? detail::AsciiMasks::of_either_case(query) : detail::AsciiMasks::of(query);
  const LaneItems lanes = lane_items(c);
  if (lanes.items.empty()) return;
  const auto lev_kernels = detail::all_lane_kernels<detail::Edits::kLevenshtein>();
  const auto osa_kernels = detail::all_lane_kernels<detail::Edits::kTranspositions>();
  expect_lane_kernels_agree(c, lanes, lev, osa, "lane kernel", [&](std::size_t k, bool transpositions, Size* out) {
    (transpositions ? osa_kernels : lev_kernels)[k](masks, query.size(), lanes.items, out);
  });
}

// The multi-word distance lane kernels take the prepared query's rows
// (lane_rows_of()) when it has 65 to 64 * kMaxLaneWords code points.
void check_multi_word_distance_lanes(const Case& c, const std::vector<Size>& lev, const std::vector<Size>& osa) {
  const std::string query = prepared_text(c.query, c.fold);
  const Size m = detail::count_code_points(query);
  if (m <= detail::kWordBits || m > detail::kMaxLaneWords * detail::kWordBits) return;
  const LaneItems lanes = lane_items(c, detail::kMaxMultiWordLaneLength);
  if (lanes.items.empty()) return;
  const detail::MultiWordTable table(detail::code_points(query));
  const detail::LaneRows rows = detail::lane_rows_of(table, folding(c));
  const auto lev_kernels = detail::all_multi_word_lane_kernels<detail::Edits::kLevenshtein>();
  const auto osa_kernels = detail::all_multi_word_lane_kernels<detail::Edits::kTranspositions>();
  expect_lane_kernels_agree(c, lanes, lev, osa, "multi-word lane kernel",
                            [&](std::size_t k, bool transpositions, Size* out) {
                              (transpositions ? osa_kernels : lev_kernels)[k](rows, m, lanes.items, out);
                            });
}

// The query coder against the plain mapping, for every distinct candidate
// and rooms below, at and above its count: each candidate in an allocation
// of its own exact size, so that a read outside it is a sanitizer report.
// A folded candidate is declined exactly when it is empty, has no room, or
// holds a code point of three or four bytes, U+0130 or capital sigma.
void check_query_codes(const Case& c) {
  const std::u32string prepared = prepared_code_points(c.query, c.fold);
  if (prepared.empty() || prepared.size() > detail::QueryCodes::kMaxLength) return;
  const detail::QueryCodes codes(testing::utf8(prepared));
  constexpr std::size_t kRoom = 2 * detail::kMaxLaneLength;
  for (std::size_t i = 0; i < c.distinct.size(); ++i) {
    const FuzzString& s = c.distinct[i];
    const std::unique_ptr<char[]> own(new char[s.utf8.size()]);
    std::copy(s.utf8.begin(), s.utf8.end(), own.get());
    const std::string_view text(own.get(), s.utf8.size());
    const std::u32string folded = prepared_code_points(s, true);
    const bool declines = std::any_of(s.cps.begin(), s.cps.end(),
                                      [](char32_t ch) { return ch >= 0x800 || ch == 0x130 || ch == 0x3A3; });
    for (const std::size_t room : {std::size_t{0}, s.cps.size() / 2, s.cps.size(), s.utf8.size() + 1, kRoom}) {
      for (const bool fold : {false, true}) {
        const std::u32string& want = fold ? folded : s.cps;
        std::array<char, kRoom + 1> out;
        out.fill('#');
        const std::size_t bounded = std::min(room, kRoom);
        std::optional<Size> got;
        if (fold) {
          got = codes.encode_lowercase(text, out.data(), bounded);
          if (got.has_value() == (bounded == 0 || text.empty() || declines))
            fail(describe_call("QueryCodes::encode_lowercase", c, i) + ": declined wrongly, room " +
                 std::to_string(bounded));
          if (!got) continue;
        } else {
          got = codes.encode(text, out.data(), bounded);
        }
        bool right = *got == want.size() && out[bounded] == '#';
        for (std::size_t k = 0; right && *got <= bounded && k < want.size(); ++k)
          right = static_cast<unsigned char>(out[k]) == codes.code(want[k]);
        for (std::size_t k = want.size() + 1; right && k < bounded; ++k) right = out[k] == '#';
        if (!right)
          fail(describe_call(fold ? "QueryCodes::encode_lowercase" : "QueryCodes::encode", c, i) +
               ": codes differ from the plain mapping, room " + std::to_string(bounded));
      }
    }
  }
}

// The pairwise similarity of the query and each distinct candidate (p is
// valid), which must not depend on the order of the two strings and must be
// the plain reference's on the prepared strings: the batch's own paths
// (the prepared query, the lanes) are then held to the reference too.
std::vector<double> pairwise_similarities(const Case& c) {
  std::vector<double> out;
  const std::u32string query = prepared_code_points(c.query, c.fold);
  for (const FuzzString& s : c.distinct) {
    const Result<double> forward = jaro_winkler(c.query.utf8, s.utf8, c.p, std::nullopt, c.fold, std::nullopt);
    const Result<double> backward = jaro_winkler(s.utf8, c.query.utf8, c.p, std::nullopt, c.fold, std::nullopt);
    const double reference =
        testing::reference_jaro_winkler(query, prepared_code_points(s, c.fold), c.p.value_or(0.1));
    if (!forward.ok() || !backward.ok() || !same_bits(forward.value(), backward.value()) ||
        !same_bits(forward.value(), reference))
      fail(describe_call("jaro_winkler", c, out.size()) + "\n  pairwise " + describe(forward) + ", swapped " +
           describe(backward) + ", reference " + describe(std::optional<double>(reference)));
    out.push_back(forward.value());
  }
  return out;
}

void check_similarities(const Case& c, const std::vector<double>& expected) {
  const Result<std::vector<double>> got = jaro_winkler_batch(c.query.utf8, c.views, c.p, c.fold);
  if (!got.ok() || got.value().size() != c.views.size())
    fail(describe_call("jaro_winkler_batch", c, 0) + ": failed or wrong number of results");
  const std::vector<double>& scores = got.value();
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const double want = expected[i % expected.size()];
    if (!same_bits(scores[i], want))
      fail(describe_call("jaro_winkler_batch", c, i) + "\n  got " + describe(std::optional<double>(scores[i])) +
           "\n  pairwise " + describe(std::optional<double>(want)));
  }
  const Result<detail::JaroWinklerBatch> batch = detail::JaroWinklerBatch::create(c.query.utf8, c.p, c.fold);
  if (!batch.ok()) fail(describe_call("JaroWinklerBatch::create", c, 0) + ": " + to_string(batch.error()));
  for (std::size_t i = 0; i < c.distinct.size(); ++i) {
    const std::string_view alone = c.distinct[i].utf8;
    double one = 0.0;
    batch.value().similarities(std::span<const std::string_view>(&alone, 1), std::span<double>(&one, 1));
    if (!same_bits(one, expected[i]))
      fail(describe_call("jaro_winkler_batch", c, i) + "\n  similarities() of it alone " +
           describe(std::optional<double>(one)) + "\n  pairwise " + describe(std::optional<double>(expected[i])));
  }
}

// The similarity lane kernels take the query lowercased (A-Z only) when
// folding, tabulated into AsciiMasks.
void check_similarity_lanes(const Case& c, const std::vector<double>& expected) {
  if (!lane_query(c)) return;
  std::string text = c.query.utf8;
  if (folding(c))
    for (char& ch : text) ch = static_cast<char>(lower_ascii(static_cast<unsigned char>(ch)));
  const detail::AsciiMasks masks = detail::AsciiMasks::of(text);
  const detail::LaneQuery query{masks.data(), text, c.p.value_or(detail::kDefaultPrefixScale), folding(c)};
  const LaneItems lanes = lane_items(c);
  if (lanes.items.empty()) return;
  std::vector<double> scores(lanes.items.size());
  const auto kernels = detail::all_jaro_winkler_lane_kernels();
  for (std::size_t k = 0; k < detail::kLaneLevels; ++k) {
    if (!detail::lane_level_supported(k)) continue;
    kernels[k](query, lanes.items, scores.data());
    for (std::size_t j = 0; j < scores.size(); ++j) {
      const double want = expected[lanes.position[j] % expected.size()];
      if (!same_bits(scores[j], want))
        fail(describe_call("jaro_winkler lane kernel", c, lanes.position[j]) + "\n  level " + std::to_string(k) +
             " got " + describe(std::optional<double>(scores[j])) + "\n  pairwise " +
             describe(std::optional<double>(want)));
    }
  }
}

// The similarity lane kernels over the query's codes, as the batch runs a
// query or candidate that is not ASCII: the prepared query coded and
// tabulated, each prepared candidate of 1 to kMaxLaneLength code points
// coded, whatever its code points (the batch itself leaves some to the
// scan), at every level this machine runs.
void check_coded_similarity_lanes(const Case& c, const std::vector<double>& expected) {
  const std::string query = prepared_text(c.query, c.fold);
  const Size query_len = detail::count_code_points(query);
  if (query_len == 0 || query_len > detail::QueryCodes::kMaxLength) return;
  const detail::QueryCodes codes(query);
  const detail::AsciiMasks masks = detail::AsciiMasks::of(codes.query());
  const detail::LaneQuery lane_query{masks.data(), codes.query(), c.p.value_or(detail::kDefaultPrefixScale),
                                     folding(c)};
  std::vector<std::array<char, detail::kMaxLaneLength>> coded(c.distinct.size());
  std::vector<detail::LaneInput> items;
  std::vector<std::size_t> position;
  for (std::size_t i = 0; i < c.distinct.size(); ++i) {
    const std::string text = prepared_text(c.distinct[i], c.fold);
    const Size len = codes.encode(text, coded[i].data(), detail::kMaxLaneLength);
    if (len == 0 || len > detail::kMaxLaneLength) continue;
    items.push_back({coded[i].data(), len});
    position.push_back(i);
  }
  if (items.empty()) return;
  // The codes are folded already, so the kernel may also take them as
  // readable for kMaxLaneLength bytes, with no lowering, as the batch does.
  std::array<char, detail::kMaxLaneLength> padded{};
  std::copy(codes.query().begin(), codes.query().end(), padded.begin());
  const std::string_view padded_text(padded.data(), codes.query().size());
  const detail::LaneQuery padded_query{masks.data(), padded_text, lane_query.p, false, true};
  const detail::LaneQuery gathering_query{masks.data(), padded_text, lane_query.p,
                                          false,        true,        detail::has_byte_shuffles()};
  std::vector<double> scores(items.size());
  const auto kernels = detail::all_jaro_winkler_lane_kernels();
  for (std::size_t k = 0; k < detail::kLaneLevels; ++k) {
    if (!detail::lane_level_supported(k)) continue;
    for (const detail::LaneQuery* query : {&lane_query, &padded_query, &gathering_query}) {
      kernels[k](*query, items, scores.data());
      for (std::size_t j = 0; j < scores.size(); ++j) {
        if (!same_bits(scores[j], expected[position[j]]))
          fail(describe_call(query->gather   ? "jaro_winkler gathering coded lane kernel"
                             : query->padded ? "jaro_winkler padded coded lane kernel"
                                             : "jaro_winkler coded lane kernel",
                             c, position[j]) +
               "\n  level " + std::to_string(k) + " got " + describe(std::optional<double>(scores[j])) +
               "\n  pairwise " + describe(std::optional<double>(expected[position[j]])));
      }
    }
  }
}

// When every candidate is ASCII, a caller may say so and spare the batch its
// own check: the same scores either way.
void check_known_ascii(const Case& c, const std::vector<Size>& lev, const std::vector<Size>& osa,
                       const std::vector<double>* similarities) {
  if (!std::all_of(c.views.begin(), c.views.end(), [](std::string_view v) { return detail::is_ascii(v); })) return;
  std::vector<Size> distances(c.views.size());
  levenshtein_batch(c.query.utf8, c.views, c.fold, distances, CandidateBytes::kAllAscii);
  check_distances<detail::DistanceBatch<detail::Edits::kLevenshtein>>("levenshtein_batch, known ASCII", distances,
                                                                      lev, c);
  damerau_batch(c.query.utf8, c.views, c.fold, distances, CandidateBytes::kAllAscii);
  check_distances<detail::DistanceBatch<detail::Edits::kTranspositions>>("damerau_batch, known ASCII", distances,
                                                                         osa, c);
  if (similarities == nullptr) return;
  std::vector<double> scores(c.views.size());
  if (jaro_winkler_batch(c.query.utf8, c.views, c.p, c.fold, scores, CandidateBytes::kAllAscii))
    fail(describe_call("jaro_winkler_batch, known ASCII", c, 0) + ": failed");
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const double want = (*similarities)[i % similarities->size()];
    if (!same_bits(scores[i], want))
      fail(describe_call("jaro_winkler_batch, known ASCII", c, i) + "\n  got " +
           describe(std::optional<double>(scores[i])) + "\n  pairwise " + describe(std::optional<double>(want)));
  }
}

// An invalid p fails the whole batch, candidates or none.
void check_invalid_prefix_scale(const Case& c) {
  const Result<std::vector<double>> got = jaro_winkler_batch(c.query.utf8, c.views, c.p, c.fold);
  const InvalidPrefixScale* e = got.ok() ? nullptr : got.error().invalid_prefix_scale();
  if (e == nullptr || !same_bits(e->value, *c.p))
    fail(describe_call("jaro_winkler_batch", c, 0) + ": expected InvalidPrefixScale");
}

}  // namespace
}  // namespace quillmatch::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmatch;
  fuzz::FuzzInput in(data, size);
  fuzz::Case c;
  fuzz::read_case(in, c);
  const std::vector<Size> lev = fuzz::pairwise_distances(c, levenshtein_bp);
  const std::vector<Size> osa = fuzz::pairwise_distances(c, damerau_bp);
  fuzz::check_distances<detail::DistanceBatch<detail::Edits::kLevenshtein>>(
      "levenshtein_batch", levenshtein_batch(c.query.utf8, c.views, c.fold), lev, c);
  fuzz::check_distances<detail::DistanceBatch<detail::Edits::kTranspositions>>(
      "damerau_batch", damerau_batch(c.query.utf8, c.views, c.fold), osa, c);
  fuzz::check_distance_lanes(c, lev, osa);
  fuzz::check_multi_word_distance_lanes(c, lev, osa);
  fuzz::check_query_codes(c);
  if (!fuzz::valid_prefix_scale(c.p)) {
    fuzz::check_invalid_prefix_scale(c);
    fuzz::check_known_ascii(c, lev, osa, nullptr);
    return 0;
  }
  const std::vector<double> similarities = fuzz::pairwise_similarities(c);
  fuzz::check_similarities(c, similarities);
  fuzz::check_similarity_lanes(c, similarities);
  fuzz::check_coded_similarity_lanes(c, similarities);
  fuzz::check_known_ascii(c, lev, osa, &similarities);
  return 0;
}
