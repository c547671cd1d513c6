// Candidate lists: a Python sequence of str taken in as native text.
//
// The batch functions hold every candidate (a reference of their own to the
// str object and a view of its cached UTF-8 form; no text is copied), so that
// nothing another thread does to the sequence afterwards can reach the core.
// The ingestion probe _ingest_owned copies the bytes instead and keeps no
// Python object. Both are taken in by the same conversion:
//   1. a str is refused: it is never read as a sequence of characters;
//   2. anything PySequence_Check refuses (sets, dicts, generators) is refused
//      by the name of collections.abc.Sequence;
//   3. the length, if there is one, only sizes the first reservation;
//   4. the items come from the sequence's iterator and must each be a str
//      with a UTF-8 form.
// On the first failure everything taken so far is released.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "compat.h"
#include "ref.h"

namespace quillmatch::py {

// A str kept alive by a reference of our own and viewed as its cached UTF-8
// form, which stays valid (and unchanged: str is immutable) while the
// reference is held.
struct HeldText {
  Ref object;
  std::string_view text;
};

// A private copy of a str's UTF-8 bytes in a buffer of exactly their length
// (no buffer at all for the empty string). Holds no Python object.
class OwnedText {
 public:
  explicit OwnedText(std::string_view text);
  [[nodiscard]] std::string_view text() const noexcept { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// One held text per candidate, in iteration order; owns one reference each.
using CandidateList = std::vector<HeldText>;
// One owned copy per candidate, in iteration order.
using OwnedList = std::vector<OwnedText>;

// The query of a batch: a str, held (see to_text in convert.h for the errors).
[[nodiscard]] bool from_python(PyObject* object, HeldText& out) noexcept;

// The candidate-list conversion described above. Returns false with the
// exception set (and `out` empty) when the object or an item is refused.
// Throws std::bad_alloc when the list cannot grow, and Fault when
// collections.abc.Sequence cannot be imported.
[[nodiscard]] bool from_python(PyObject* object, CandidateList& out);
[[nodiscard]] bool from_python(PyObject* object, OwnedList& out);

// The views of `candidates`, in order: what the core reads. Valid while
// `candidates` is alive; touches no Python object.
[[nodiscard]] std::vector<std::string_view> view_array(std::span<const HeldText> candidates);

}  // namespace quillmatch::py
