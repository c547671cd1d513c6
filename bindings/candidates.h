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
#include <utility>
#include <vector>

#include "compat.h"
#include "quillmatch/common.h"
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

// One held text per candidate, in iteration order: the references and the
// views in two arrays, so that the views are the array the core reads,
// without a copy. Either every candidate is held by a reference of its own,
// or all of them by one reference to a tuple of them, which cannot lose an
// item while it lives. Can run in arrays that a thread keeps between calls
// (kept_arrays.h): what it is given, it hands back emptied.
class CandidateList {
 public:
  CandidateList() noexcept = default;
  // Runs in the memory of `objects` and `texts`, both empty.
  CandidateList(std::vector<PyObject*>&& objects, std::vector<std::string_view>&& texts) noexcept
      : objects_(std::move(objects)), texts_(std::move(texts)) {}
  CandidateList(const CandidateList&) = delete;
  CandidateList& operator=(const CandidateList&) = delete;
  // Unwound by a thread that the interpreter ends, the list gives its
  // references up unreleased (forced_unwind.h).
  ~CandidateList() noexcept(false) {
    if (attached()) {
      release();
    } else {
      disown();
    }
  }

  [[nodiscard]] std::size_t size() const noexcept { return texts_.size(); }
  [[nodiscard]] std::span<const std::string_view> texts() const noexcept { return texts_; }

  void reserve(std::size_t n) {
    objects_.reserve(n);
    texts_.reserve(n);
  }
  // Takes over `object`'s reference (only once both arrays have room);
  // `ascii` tells whether the str records itself as ASCII.
  void push_back(Ref object, std::string_view text, bool ascii) {
    texts_.push_back(text);
    try {
      objects_.push_back(object.get());
    } catch (...) {
      texts_.pop_back();
      throw;
    }
    (void)object.release();  // objects_ owns it now
    all_ascii_ = all_ascii_ && ascii;
  }
  // Holds `tuple`, an exact tuple whose `n` items the list then takes with
  // push_borrowed(); the list must be empty.
  void hold_items_of(Ref tuple, std::size_t n) {
    objects_.push_back(tuple.get());
    (void)tuple.release();
    texts_.reserve(n);
  }
  // An item of the tuple that the list holds, viewed without a reference of
  // its own.
  void push_borrowed(std::string_view text, bool ascii) {
    texts_.push_back(text);
    all_ascii_ = all_ascii_ && ascii;
  }
  // What the strs themselves record of the candidates' bytes: all ASCII, so
  // that the core need not read every text to find out, or not known.
  [[nodiscard]] CandidateBytes bytes() const noexcept {
    return all_ascii_ ? CandidateBytes::kAllAscii : CandidateBytes::kUnknown;
  }

  // Releases every reference; the arrays keep their memory. Call attached.
  void release();
  // Forgets the references without releasing them, as when the queue of
  // deferred releases has taken them or a dying thread leaves them.
  void disown() noexcept {
    objects_.clear();
    texts_.clear();
    all_ascii_ = true;
  }
  // The array of references (one per candidate, or the one tuple), for
  // handing to the release queue.
  [[nodiscard]] std::vector<PyObject*>& objects() noexcept { return objects_; }
  // Hands the arrays back (after release() or disown()), emptied.
  void give_back(std::vector<PyObject*>& objects, std::vector<std::string_view>& texts) noexcept;

 private:
  std::vector<PyObject*> objects_;  // owned references: the candidates, or their tuple
  std::vector<std::string_view> texts_;
  bool all_ascii_ = true;  // of the candidates held
};
// One owned copy per candidate, in iteration order.
using OwnedList = std::vector<OwnedText>;

// The query of a batch: a str, held (see to_text in convert.h for the errors).
[[nodiscard]] bool from_python(PyObject* object, HeldText& out);

// Makes collections.abc.Sequence ahead of the first conversion; the exec step
// calls it. Importing takes locks of the interpreter's (that of sys.modules,
// the module's import lock), and a daemon thread that the interpreter ends or
// parks at exit while it holds one hangs the exit; so the import is made
// where the module itself is being imported, not in whichever thread first
// converts a list. If it fails with an Exception, that is discarded and the
// conversions try again, faulting while it keeps failing. False, with the
// exception set, for anything else (a KeyboardInterrupt).
[[nodiscard]] bool make_sequence_abc();

// The candidate-list conversion described above. Returns false with the
// exception set (and `out` empty) when the object or an item is refused.
// Throws std::bad_alloc when the list cannot grow, and Fault when
// collections.abc.Sequence cannot be imported.
[[nodiscard]] bool from_python(PyObject* object, CandidateList& out);
[[nodiscard]] bool from_python(PyObject* object, OwnedList& out);

}  // namespace quillmatch::py
