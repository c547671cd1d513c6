// quillmatch_search._native: the native half of the search module. The
// Python half (quillmatch_search/__init__.py) checks the arguments, names
// them in its errors and wraps the buffers filled here as numpy arrays
// without copying them; this half takes the strings in, runs the core's
// searches with the calling thread detached, and answers Ctrl-C and the
// progress callback between chunks of work.
//
// Every function takes its arguments by position, already checked:
//   build(choices, measure, case_insensitive, prefix_weight) -> collection
//   topk(collection, queries, k, workers, progress) -> (indices, scores, width)
//   all(collection, queries, workers, progress) -> scores
//   within(collection, queries, threshold, workers, progress) -> (indptr, indices, scores)
//   pairs(collection, threshold, workers, progress) -> (first, second, scores)
//   memory(collection) -> bytes held
// A collection is a capsule that owns the core's Collection; results are
// bytearrays of native int64 indices and int32 or float64 scores.
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compat.h"
#include "convert.h"
#include "detach.h"
#include "fault.h"
#include "function.h"
#include "quillmatch/search.h"
#include "ref.h"

namespace quillmatch::py {
namespace {

namespace search = quillmatch::search;

constexpr const char* kCapsuleName = "quillmatch_search.Collection";

void drop_collection(PyObject* capsule) noexcept {
  delete static_cast<search::Collection*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

const search::Collection* collection_of(PyObject* object) noexcept {
  return static_cast<const search::Collection*>(PyCapsule_GetPointer(object, kCapsuleName));
}

// The strings of a sequence, as a tuple of our own (so that nothing another
// thread does to the sequence reaches the views) and views of their UTF-8.
// `what` names the argument in the errors: "choices[3] must be str, not int".
bool take_texts(PyObject* sequence, const char* what, Ref& held, std::vector<std::string_view>& texts) {
  held = Ref::steal(PySequence_Tuple(sequence));
  if (!held) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(held.get());
  texts.resize(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(held.get(), i);
    if (!PyUnicode_Check(item)) {
      PyErr_Format(PyExc_TypeError, "%s[%zd] must be str, not %s", what, i, Py_TYPE(item)->tp_name);
      return false;
    }
    if (!to_text(item, texts[static_cast<std::size_t>(i)])) {
      PyErr_Format(PyExc_ValueError, "%s[%zd] has no UTF-8 form (it holds a lone surrogate)", what, i);
      return false;
    }
  }
  return true;
}

bool check_longest(Size longest, const char* what) {
  if (longest <= search::kMaxLength) return true;
  PyErr_Format(PyExc_ValueError, "%s holds a string of more than %zu code points, whose distances int32 cannot hold",
               what, static_cast<std::size_t>(search::kMaxLength));
  return false;
}

// Runs `work(run)` with the calling thread detached. Between chunks the core
// calls run.poll on this thread, which attaches it, looks for signals
// (Ctrl-C raises KeyboardInterrupt here), calls `progress(done, total)` when
// it is not None, and detaches again; an exception there stops the work.
// Returns false with that exception set when the work was stopped.
template <class Work>
bool run_searching(unsigned workers, PyObject* progress, Work&& work) {
  PyThreadState* state = nullptr;
  bool raised = false;
  search::Run run;
  run.workers = workers;
  run.poll = [&](Size done, Size total) {
    attach(state);
    bool ok = PyErr_CheckSignals() == 0;
    if (ok && progress != Py_None) {
      Ref answer = Ref::steal(PyObject_CallFunction(progress, "nn", static_cast<Py_ssize_t>(done),
                                                    static_cast<Py_ssize_t>(total)));
      ok = static_cast<bool>(answer);
    }
    raised = !ok;
    state = detach();
    return ok;
  };
  std::exception_ptr failure;
  search::Outcome outcome = search::Outcome::kStopped;
  state = detach();
  try {
    outcome = work(run);
  } catch (...) {
    pass_forced_unwind();
    failure = std::current_exception();
  }
  attach(state);
  if (failure) std::rethrow_exception(failure);
  if (outcome == search::Outcome::kStopped && !raised) {
    PyErr_SetString(PyExc_RuntimeError, "search stopped without an exception");
  }
  return outcome == search::Outcome::kDone;
}

Ref bytearray_of(const void* data, std::size_t bytes) {
  return Ref::steal(PyByteArray_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(bytes)));
}
Ref bytearray_sized(std::size_t bytes) {
  return Ref::steal(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes)));
}
template <class T>
std::span<T> span_of(PyObject* bytearray, std::size_t count) noexcept {
  return {reinterpret_cast<T*>(PyByteArray_AS_STRING(bytearray)), count};
}
template <class T>
Ref bytearray_of(const std::vector<T>& v) {
  return bytearray_of(v.data(), v.size() * sizeof(T));
}

bool is_similarity(const search::Collection& c) noexcept { return c.measure() == search::Measure::kJaroWinkler; }

// Calls body.template operator()<Score>() with the collection's score type:
// double for a similarity, Distance for the distances.
template <class Body>
decltype(auto) with_score_type(const search::Collection& c, Body&& body) {
  if (is_similarity(c)) return body.template operator()<double>();
  return body.template operator()<search::Distance>();
}

bool to_workers(PyObject* object, unsigned& out) {
  const long n = PyLong_AsLong(object);
  if (n == -1 && PyErr_Occurred()) return false;
  if (n < 1) {
    PyErr_SetString(PyExc_ValueError, "workers must be at least 1 here");
    return false;
  }
  out = static_cast<unsigned>(std::min<long>(n, 4096));
  return true;
}

bool check_nargs(const char* name, Py_ssize_t nargs, Py_ssize_t want) {
  if (nargs == want) return true;
  PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given", name, want, nargs);
  return false;
}

// build(choices, measure, case_insensitive, prefix_weight)
PyObject* build(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!check_nargs("build", nargs, 4)) return nullptr;
    const long measure = PyLong_AsLong(args[1]);
    if (measure == -1 && PyErr_Occurred()) return nullptr;
    if (measure < 0 || measure > 2) {
      PyErr_SetString(PyExc_ValueError, "unknown measure code");
      return nullptr;
    }
    const int fold = PyObject_IsTrue(args[2]);
    if (fold < 0) return nullptr;
    std::optional<double> p;
    if (args[3] != Py_None) {
      double value = 0.0;
      if (!to_double(args[3], value)) return nullptr;
      p = value;
    }
    Ref held;
    std::vector<std::string_view> texts;
    if (!take_texts(args[0], "choices", held, texts)) return nullptr;
    Result<search::Collection> made =
        search::Collection::create(texts, static_cast<search::Measure>(measure), fold != 0, p);
    if (!made.ok()) return raise_match_error(made.error()).release();
    if (!check_longest(made.value().longest(), "choices")) return nullptr;
    auto owned = std::make_unique<search::Collection>(std::move(made).value());
    Ref capsule = Ref::steal(PyCapsule_New(owned.get(), kCapsuleName, &drop_collection));
    if (!capsule) return nullptr;
    (void)owned.release();  // the capsule owns it now
    return capsule.release();
  });
}

PyObject* memory(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!check_nargs("memory", nargs, 1)) return nullptr;
    const search::Collection* c = collection_of(args[0]);
    if (c == nullptr) return nullptr;
    return PyLong_FromSize_t(c->memory_bytes());
  });
}

// The queries of a call, held and prepared for the collection.
struct HeldQueries {
  Ref held;
  std::vector<std::string_view> texts;
  std::optional<search::Queries> prepared;
};

bool take_queries(const search::Collection& c, PyObject* sequence, HeldQueries& q) {
  if (!take_texts(sequence, "queries", q.held, q.texts)) return false;
  q.prepared.emplace(c, q.texts);
  return check_longest(q.prepared->longest(), "queries");
}

// topk(collection, queries, k, workers, progress) -> (indices, scores, width)
PyObject* topk(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!check_nargs("topk", nargs, 5)) return nullptr;
    const search::Collection* c = collection_of(args[0]);
    if (c == nullptr) return nullptr;
    Size k = 0;
    unsigned workers = 1;
    if (!to_size(args[2], k) || !to_workers(args[3], workers)) return nullptr;
    HeldQueries q;
    if (!take_queries(*c, args[1], q)) return nullptr;
    const Size width = std::min(k, c->size());
    checked_allocation_size(q.prepared->size(), std::max<Size>(width, 1));
    const Size count = q.prepared->size() * width;
    Ref indices = bytearray_sized(checked_allocation_size(count, sizeof(search::Index)));
    if (!indices) return nullptr;
    const auto idx = span_of<search::Index>(indices.get(), count);
    return with_score_type(*c, [&]<class Score>() -> PyObject* {
      Ref scores = bytearray_sized(checked_allocation_size(count, sizeof(Score)));
      if (!scores) return nullptr;
      if (!run_searching(workers, args[4], [&](const search::Run& run) {
            return search::topk<Score>(*c, *q.prepared, k, idx, span_of<Score>(scores.get(), count), run);
          }))
        return nullptr;
      return Py_BuildValue("(NNn)", indices.release(), scores.release(), static_cast<Py_ssize_t>(width));
    });
  });
}

// all(collection, queries, workers, progress) -> scores
PyObject* all(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!check_nargs("all", nargs, 4)) return nullptr;
    const search::Collection* c = collection_of(args[0]);
    if (c == nullptr) return nullptr;
    unsigned workers = 1;
    if (!to_workers(args[2], workers)) return nullptr;
    HeldQueries q;
    if (!take_queries(*c, args[1], q)) return nullptr;
    checked_allocation_size(q.prepared->size(), c->size() == 0 ? 1 : c->size());
    const Size count = q.prepared->size() * c->size();
    return with_score_type(*c, [&]<class Score>() -> PyObject* {
      Ref scores = bytearray_sized(checked_allocation_size(count, sizeof(Score)));
      if (!scores) return nullptr;
      if (!run_searching(workers, args[3], [&](const search::Run& run) {
            return search::all<Score>(*c, *q.prepared, span_of<Score>(scores.get(), count), run);
          }))
        return nullptr;
      return scores.release();
    });
  });
}

bool to_threshold(const search::Collection& c, PyObject* object, search::Threshold& out) {
  if (is_similarity(c)) return to_double(object, out.min_similarity);
  return to_size(object, out.max_distance);
}

// Three result arrays as a tuple of bytearrays.
template <class A, class B, class C>
PyObject* arrays_result(const std::vector<A>& a, const std::vector<B>& b, const std::vector<C>& c) {
  Ref first = bytearray_of(a);
  Ref second = first ? bytearray_of(b) : Ref();
  Ref third = second ? bytearray_of(c) : Ref();
  if (!third) return nullptr;
  return Py_BuildValue("(NNN)", first.release(), second.release(), third.release());
}
template <class Score>
PyObject* sparse_result(const search::Sparse<Score>& s) {
  return arrays_result(s.indptr, s.indices, s.scores);
}
template <class Score>
PyObject* pair_result(const search::PairList<Score>& s) {
  return arrays_result(s.first, s.second, s.scores);
}

// within(collection, queries, threshold, workers, progress) -> (indptr, indices, scores)
PyObject* within(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!check_nargs("within", nargs, 5)) return nullptr;
    const search::Collection* c = collection_of(args[0]);
    if (c == nullptr) return nullptr;
    search::Threshold threshold;
    unsigned workers = 1;
    if (!to_threshold(*c, args[2], threshold) || !to_workers(args[3], workers)) return nullptr;
    HeldQueries q;
    if (!take_queries(*c, args[1], q)) return nullptr;
    return with_score_type(*c, [&]<class Score>() -> PyObject* {
      search::Sparse<Score> out;
      if (!run_searching(workers, args[4], [&](const search::Run& run) {
            return search::within<Score>(*c, *q.prepared, threshold, out, run);
          }))
        return nullptr;
      return sparse_result(out);
    });
  });
}

// pairs(collection, threshold, workers, progress) -> (first, second, scores)
PyObject* pairs(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!check_nargs("pairs", nargs, 4)) return nullptr;
    const search::Collection* c = collection_of(args[0]);
    if (c == nullptr) return nullptr;
    search::Threshold threshold;
    unsigned workers = 1;
    if (!to_threshold(*c, args[1], threshold) || !to_workers(args[2], workers)) return nullptr;
    return with_score_type(*c, [&]<class Score>() -> PyObject* {
      search::PairList<Score> out;
      if (!run_searching(workers, args[3],
                         [&](const search::Run& run) { return search::pairs<Score>(*c, threshold, out, run); }))
        return nullptr;
      return pair_result(out);
    });
  });
}

PyObject* cores(PyObject*, PyObject* const*, Py_ssize_t) {
  return PyLong_FromUnsignedLong(search::available_cores());
}

PyMethodDef methods[] = {
    {"build", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&build)), METH_FASTCALL, nullptr},
    {"memory", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&memory)), METH_FASTCALL, nullptr},
    {"topk", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&topk)), METH_FASTCALL, nullptr},
    {"all", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&all)), METH_FASTCALL, nullptr},
    {"within", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&within)), METH_FASTCALL, nullptr},
    {"pairs", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&pairs)), METH_FASTCALL, nullptr},
    {"cores", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&cores)), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "quillmatch_search._native",
    .m_doc = "The native half of quillmatch_search; use quillmatch_search instead.",
    .m_size = 0,
    .m_methods = methods,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace quillmatch::py

PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&quillmatch::py::definition); }
