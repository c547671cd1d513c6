// _quillmatch_testing: a module for the Python tests only, built with
// -DQUILLMATCH_TESTING=ON. No real input makes the core fault on a 64-bit
// platform, so these functions provoke each kind of failure inside the same
// fault barrier, binder and conversions that quillmatch itself uses.
//
// This module is a shared object of its own and so has its own copy of the
// process-wide objects: its fault exception class has the same name as
// quillmatch's but is a different class object.
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "compat.h"
#include "exports.h"
#include "fault.h"
#include "function.h"
#include "quillmatch/common.h"
#include "ref.h"

namespace quillmatch::py {
namespace {

constexpr Signature kRaiseFault{"raise_fault", {}, 0};
constexpr Signature kRaiseFaultWithoutMessage{"raise_fault_without_message", {}, 0};
constexpr Signature kRaiseStdException{"raise_std_exception", {}, 0};
constexpr Signature kRaiseOpaque{"raise_opaque", {}, 0};
constexpr Signature kRaiseBadAlloc{"raise_bad_alloc", {}, 0};
constexpr Signature kAbortAtBoundary{"abort_at_boundary", {}, 0};

constexpr std::string_view kCallableParam[] = {"function"};
constexpr Signature kCall{"call", kCallableParam, 1};

constexpr std::string_view kValueParam[] = {"value"};
constexpr Signature kSize{"size", kValueParam, 0};

constexpr std::string_view kBindParams[] = {"a", "b", "c", "d", "e"};
constexpr Signature kBind{"bind", kBindParams, 4};

constexpr std::string_view kModuleParam[] = {"module"};
constexpr Signature kExecQuillmatch{"exec_quillmatch", kModuleParam, 1};

Ref raise_fault(const BoundArgs&) { throw Fault("fault raised for testing"); }

Ref raise_fault_without_message(const BoundArgs&) { throw Fault(nullptr); }

Ref raise_std_exception(const BoundArgs&) { throw std::runtime_error("runtime_error raised for testing"); }

Ref raise_opaque(const BoundArgs&) { throw 42; }

Ref raise_bad_alloc(const BoundArgs&) { throw std::bad_alloc(); }

Ref abort_at_boundary(const BoundArgs&) { fault_escaped("requested by _quillmatch_testing"); }

// Calls `function()`; a fault exception that it raises becomes a fault of
// this module, as for any Python code that the module calls.
Ref call(const BoundArgs& args) {
  Ref result = Ref::steal(PyObject_CallNoArgs(args[0]));
  if (!result) escalate_python_fault();
  return result;
}

// The optional size conversion, round-tripped: None stays None.
Ref size(const BoundArgs& args) {
  std::optional<Size> value;
  if (!args.convert(0, value)) return {};
  if (!value) return Ref::borrow(Py_None);
  return Ref::steal(PyLong_FromSize_t(*value));
}

// What the binder made of the arguments: one element per parameter, Ellipsis
// for a parameter that was not given.
Ref bind(const BoundArgs& args) {
  Ref bound = Ref::steal(PyTuple_New(std::size(kBindParams)));
  if (!bound) return {};
  for (std::size_t i = 0; i < std::size(kBindParams); ++i) {
    PyObject* value = args[i] != nullptr ? args[i] : Py_Ellipsis;
    PyTuple_SET_ITEM(bound.get(), static_cast<Py_ssize_t>(i), Py_NewRef(value));
  }
  return bound;
}

// Runs quillmatch's exec step on any object.
Ref exec_quillmatch(const BoundArgs& args) {
  if (exec_module(args[0]) < 0) return {};
  return Ref::borrow(Py_None);
}

PyMethodDef functions[] = {
    function_def<kRaiseFault, &raise_fault>(),
    function_def<kRaiseFaultWithoutMessage, &raise_fault_without_message>(),
    function_def<kRaiseStdException, &raise_std_exception>(),
    function_def<kRaiseOpaque, &raise_opaque>(),
    function_def<kRaiseBadAlloc, &raise_bad_alloc>(),
    function_def<kAbortAtBoundary, &abort_at_boundary>(),
    function_def<kCall, &call>(),
    function_def<kSize, &size>(),
    function_def<kBind, &bind>(),
    function_def<kExecQuillmatch, &exec_quillmatch>(),
};

int exec_testing_module(PyObject* module) {
  return barrier(-1, [&] {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef& definition : functions) {
      Ref function = Ref::steal(PyCMethod_New(&definition, module, module_name.get(), nullptr));
      if (!function || PyModule_AddObjectRef(module, definition.ml_name, function.get()) < 0) return -1;
    }
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_testing_module)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_quillmatch_testing",
    .m_doc = "Failure injection for quillmatch's tests; not part of any release.",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace quillmatch::py

PyMODINIT_FUNC PyInit__quillmatch_testing() { return PyModuleDef_Init(&quillmatch::py::module_definition); }
