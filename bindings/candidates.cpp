#include "candidates.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "convert.h"
#include "detach.h"
#include "fault.h"
#include "process_object.h"
#include "quillmatch/common.h"

namespace quillmatch::py {
namespace {

constexpr char kStrRefused[] = "a str cannot be extracted into a list of candidates";

// The length of a sequence is only a hint (a __len__ may report anything), so
// the first reservation is capped and the list grows as items arrive.
constexpr std::size_t kMaxReservation = std::size_t{1} << 20;

Ref import_sequence_abc() {
  Ref module = Ref::steal(PyImport_ImportModule("collections.abc"));
  if (!module) return {};
  Ref sequence = Ref::steal(PyObject_GetAttrString(module.get(), "Sequence"));
  if (sequence && !PyType_Check(sequence.get())) {
    raise_not_instance(sequence.get(), "type");
    return {};
  }
  return sequence;
}

// Imported by the exec step (make_sequence_abc), or, should that fail, by the
// first conversion after it; never waited for: a thread that blocked on a
// lock here while another imports could deadlock against the import lock or
// the interpreter (see process_object.h).
constinit const ProcessObject sequence_abc_object{&import_sequence_abc};

// collections.abc.Sequence, borrowed. Without it the module cannot name what
// it expects, which is a fault of the installation, not of the arguments.
PyTypeObject* sequence_abc() {
  PyObject* sequence = sequence_abc_object.get();
  if (sequence == nullptr) {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    PySys_WriteStderr("quillmatch: collections.abc.Sequence could not be imported:\n");
    if (raised) PyErr_DisplayException(raised.get());
    throw Fault("collections.abc.Sequence could not be imported");
  }
  return reinterpret_cast<PyTypeObject*>(sequence);
}

// Steps 1 and 2 of the conversion: false with TypeError set when `object`
// cannot be a list of candidates.
bool accept_sequence(PyObject* object) {
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, kStrRefused);
    return false;
  }
  PyTypeObject* sequence = sequence_abc();
  if (PySequence_Check(object)) return true;
  Ref name = Ref::steal(PyType_GetQualName(sequence));
  const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
  if (text != nullptr) raise_not_instance(object, text);
  return false;
}

// How many elements to reserve for `object`: its length, capped, or 0 when it
// has none. False only when its __len__ let a fault of the module through,
// which must not be discarded with the other errors.
bool reservation(PyObject* object, std::size_t& out) {
  const Py_ssize_t length = PyObject_Size(object);
  if (length < 0) {
    if (fault_exception_pending()) return false;
    PyErr_Clear();
    out = 0;
    return true;
  }
  out = std::min(static_cast<std::size_t>(length), kMaxReservation);
  return true;
}

// `item` is a str: its record of being ASCII is read beside its header, which
// taking it has just read.
[[gnu::always_inline]] inline void keep(CandidateList& list, Ref item, std::string_view text) {
  const bool ascii = detail::stored_as_ascii(item.get());
  list.push_back(std::move(item), text, ascii);
}

// The item's reference is released as soon as its bytes are copied, here
// rather than by its destructor, which would first ask whether the thread is
// attached: it is, on this path.
void keep(OwnedList& list, Ref item, std::string_view text) {
  list.emplace_back(text);
  item = Ref();
}

// The same for an item of a tuple that keeps it alive.
[[gnu::always_inline]] inline void keep_borrowed(CandidateList& list, PyObject* item, std::string_view text) {
  list.push_borrowed(text, detail::stored_as_ascii(item));
}
void keep_borrowed(OwnedList& list, PyObject* /*item*/, std::string_view text) { list.emplace_back(text); }

// Readies `list` for the `n` items of `tuple`. A candidate list holds the
// tuple, which holds the items; an owned list needs nothing held, as the
// caller's argument keeps the tuple alive while its items are copied.
void hold_tuple(CandidateList& list, PyObject* tuple, std::size_t n) { list.hold_items_of(Ref::borrow(tuple), n); }
void hold_tuple(OwnedList& list, PyObject* /*tuple*/, std::size_t n) { list.reserve(n); }

// Takes items from next(&item), which returns 1 with a new reference, 0 at
// the end and -1 with an exception set, as PyIter_NextItem does.
template <class List, class Next>
bool take_items(List& out, Next next) {
  for (;;) {
    PyObject* taken = nullptr;
    const int status = next(&taken);
    if (status == 0) return true;
    if (status < 0) return false;
    Ref item = Ref::steal(taken);
    std::string_view text;
    if (!to_text(item.get(), text)) return false;
    keep(out, std::move(item), text);
  }
}

// Each item's header is a cache miss of its own: the loops below ask for
// the one this many items ahead while they take one.
constexpr Py_ssize_t kItemsAhead = 32;

// An exact tuple yields through its iterator exactly its items by index, and
// cannot lose one while it lives: its items are viewed in place under one
// reference to the tuple, with none taken per item, so that threads sharing
// one tuple of candidates write nothing of it or of its strings. Reading an
// item runs no Python code.
template <class List>
bool take_tuple_items(PyObject* tuple, List& out) {
  const Py_ssize_t size = PyTuple_GET_SIZE(tuple);
  hold_tuple(out, tuple, static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (i + kItemsAhead < size) __builtin_prefetch(PyTuple_GET_ITEM(tuple, i + kItemsAhead));
    PyObject* item = PyTuple_GET_ITEM(tuple, i);
    std::string_view text;
    if (!to_text(item, text)) return false;
    keep_borrowed(out, item, text);
  }
  return true;
}

// An exact list yields through its iterator exactly its items by index, its
// length read afresh at each step; reading them in place spares the
// iterator's call per item. Nothing else can be told apart: the type's
// __iter__ cannot be replaced, and taking an item runs no Python code. A
// list can lose an item at any moment, so each one is taken with a reference
// of its own.
template <class List>
bool take_list_items(PyObject* list, List& out) {
  Py_ssize_t i = 0;
  return take_items(out, [&](PyObject** item) {
#ifdef Py_GIL_DISABLED
    // Another thread may change the list meanwhile; this reads item i, or
    // finds the end, safely against that, as the list's iterator does, and
    // without a lock, so that threads sharing one list take it in at once.
    *item = PyList_GetItemRef(list, i++);
    if (*item != nullptr) return 1;
    PyErr_Clear();
    return 0;
#else
    // Holding the GIL, and running no Python code, nothing changes the list.
    const Py_ssize_t size = PyList_GET_SIZE(list);
    if (i >= size) return 0;
    if (i + kItemsAhead < size) __builtin_prefetch(PyList_GET_ITEM(list, i + kItemsAhead));
    *item = Py_NewRef(PyList_GET_ITEM(list, i++));
    return 1;
#endif
  });
}

// Releases what was taken before the caller notes the error.
void discard(CandidateList& list) { list.release(); }
void discard(OwnedList& list) { OwnedList().swap(list); }

template <class List>
bool take_candidates(PyObject* object, List& out) {
  discard(out);
  if (!accept_sequence(object)) return false;
  if (PyTuple_CheckExact(object)) {
    if (take_tuple_items(object, out)) return true;  // its length is exact: no hint needed
    discard(out);
    return false;
  }
  std::size_t reserve = 0;
  if (!reservation(object, reserve)) return false;
  out.reserve(reserve);
  if (PyList_CheckExact(object)) {
    if (take_list_items(object, out)) return true;
    discard(out);
    return false;
  }
  Ref iterator = Ref::steal(PyObject_GetIter(object));
  if (iterator && take_items(out, [&](PyObject** item) { return PyIter_NextItem(iterator.get(), item); })) {
    return true;
  }
  discard(out);
  return false;
}

}  // namespace

OwnedText::OwnedText(std::string_view text) : size_(text.size()) {
  if (size_ == 0) return;
  bytes_ = std::make_unique_for_overwrite<char[]>(size_);
  std::memcpy(bytes_.get(), text.data(), size_);
}

bool make_sequence_abc() {
  if (sequence_abc_object.get() != nullptr) return true;
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  PyErr_Clear();
  return true;
}

bool from_python(PyObject* object, HeldText& out) {
  std::string_view text;
  if (!to_text(object, text)) return false;
  out = HeldText{Ref::borrow(object), text};
  return true;
}

bool from_python(PyObject* object, CandidateList& out) { return take_candidates(object, out); }

bool from_python(PyObject* object, OwnedList& out) { return take_candidates(object, out); }

void CandidateList::release() {
  // Emptied before any reference is released: releasing a str subclass can
  // run its __del__, which must not find this list half released.
  std::vector<PyObject*> owned;
  owned.swap(objects_);
  texts_.clear();
  all_ascii_ = true;
  release_all(owned);
  owned.clear();
  objects_.swap(owned);
}

void CandidateList::give_back(std::vector<PyObject*>& objects, std::vector<std::string_view>& texts) noexcept {
  disown();
  objects.swap(objects_);
  texts.swap(texts_);
}

}  // namespace quillmatch::py
