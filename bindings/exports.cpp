#include "exports.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "bodies.h"
#include "candidates.h"
#include "detach.h"
#include "function.h"
#include "process_object.h"
#include "quillmatch/damerau_bp.h"
#include "quillmatch/jaro_winkler.h"
#include "quillmatch/levenshtein_bp.h"
#include "quillmatch/plain_ascii.h"
#include "ref.h"

namespace quillmatch::py {
namespace {

constexpr std::string_view kDistanceParams[] = {"str_1", "str_2", "max_len", "case_insensitive", "score_cutoff"};
constexpr std::string_view kJaroWinklerParams[] = {"str_1",       "str_2", "p", "max_len", "case_insensitive",
                                                   "score_cutoff"};
constexpr std::string_view kDistanceBatchParams[] = {"query", "candidates", "case_insensitive"};
constexpr std::string_view kJaroWinklerBatchParams[] = {"query", "candidates", "p", "case_insensitive"};
constexpr std::string_view kProbeParams[] = {"candidates"};

constexpr Signature kLevenshteinBp{"levenshtein_bp", kDistanceParams, 2};
constexpr Signature kDamerauBp{"damerau_bp", kDistanceParams, 2};
constexpr Signature kJaroWinklerSimilarity{"jaro_winkler_similarity", kJaroWinklerParams, 2};
constexpr Signature kLevenshteinBatch{"levenshtein_batch", kDistanceBatchParams, 2};
constexpr Signature kDamerauBatch{"damerau_batch", kDistanceBatchParams, 2};
constexpr Signature kJaroWinklerBatch{"jaro_winkler_batch", kJaroWinklerBatchParams, 2};
constexpr Signature kIngestOwned{"_ingest_owned", kProbeParams, 1};
constexpr Signature kIngestBorrow{"_ingest_borrow", kProbeParams, 1};
constexpr Signature kIngestBorrowAndDeref{"_ingest_borrow_and_deref", kProbeParams, 1};

// One row per exported function, in the order the exec step adds them (and
// so the order of __all__). Function objects keep pointers to their rows, so
// the table lives as long as the process.
PyMethodDef functions[] = {
    pairwise_function_def<kLevenshteinBp, &quillmatch::levenshtein_bp, &quillmatch::levenshtein_plain_ascii>(),
    pairwise_function_def<kDamerauBp, &quillmatch::damerau_bp, &quillmatch::damerau_plain_ascii>(),
    pairwise_function_def<kJaroWinklerSimilarity, &quillmatch::jaro_winkler,
                          &quillmatch::jaro_winkler_plain_ascii>(),
    function_def<kLevenshteinBatch, &bodies::levenshtein_batch>(),
    function_def<kDamerauBatch, &bodies::damerau_batch>(),
    function_def<kJaroWinklerBatch, &bodies::jaro_winkler_batch>(),
    function_def<kIngestOwned, &bodies::ingest_owned>(),
    function_def<kIngestBorrow, &bodies::ingest_borrow>(),
    function_def<kIngestBorrowAndDeref, &bodies::ingest_borrow_and_deref>(),
};

// The module's __all__, made an empty list first if it is missing. Only an
// AttributeError counts as missing; a __all__ that is not a list is refused.
Ref module_all(PyObject* module) {
  PyObject* key = names::dunder_all();
  if (key == nullptr) return {};
  Ref all = Ref::steal(PyObject_GetAttr(module, key));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttr(module, key, all.get()) < 0) return {};
  }
  if (!PyList_Check(all.get())) {
    raise_not_instance(all.get(), "list");
    return {};
  }
  return all;
}

// Every thread that calls a function object writes its reference count (the
// interpreter takes a reference for the call), and on the free-threaded build
// all threads but the one that made the object write the same shared count,
// so that calls from many threads take turns at one cache line. 3.14 can be
// asked to count those references lazily. 3.13 has no such request, but its
// free-threaded build documents a count set above UINT32_MAX by the owning
// thread as making the object immortal, which is what the interpreter does
// for its own shared objects: the function object is then never counted nor
// freed (nor the module it is bound to), and a failed exec leaves it behind.
// A hint only on every build: it cannot fail, and builds with the GIL, where
// one thread runs at a time, are left as they are.
void spare_reference_counting(PyObject* function) noexcept {
#if defined(Py_GIL_DISABLED) && PY_VERSION_HEX < 0x030E0000
  // Only the thread that owns an object may make it immortal this way; the
  // object was made by this thread just now and nobody else can see it yet.
  if (_Py_IsOwnedByCurrentThread(function)) {
    Py_SET_REFCNT(function, static_cast<Py_ssize_t>(std::numeric_limits<std::uint32_t>::max()) + 1);
  }
#else
  (void)PyUnstable_Object_EnableDeferredRefcount(function);
#endif
}

bool add_function(PyObject* module, PyObject* module_name, PyMethodDef& definition) {
  Ref function = Ref::steal(PyCMethod_New(&definition, module, module_name, nullptr));
  if (!function) return false;
  spare_reference_counting(function.get());
  PyObject* name_key = names::dunder_name();
  if (name_key == nullptr) return false;
  Ref name = Ref::steal(PyObject_GetAttr(function.get(), name_key));
  if (!name) return false;
  if (!PyUnicode_Check(name.get())) {
    raise_not_instance(name.get(), "str");
    return false;
  }
  Ref all = module_all(module);
  return all && PyList_Append(all.get(), name.get()) == 0 &&
         PyObject_SetAttr(module, name.get(), function.get()) == 0;
}

}  // namespace

int exec_module(PyObject* module) {
  return barrier(-1, [&] {
    if (!PyModule_Check(module)) {
      raise_not_instance(module, "module");
      return -1;
    }
    if (!make_queue_fork_safe()) {
      PyErr_NoMemory();
      return -1;
    }
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef& definition : functions) {
      if (!add_function(module, module_name.get(), definition)) return -1;
    }
    return make_sequence_abc() ? 0 : -1;
  });
}

}  // namespace quillmatch::py
