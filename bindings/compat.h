// The few C API functions that the module uses but that older supported
// interpreters (3.11 and up) do not have yet. Each shim is defined only for
// the versions that lack the real function and behaves like it as far as this
// module relies on it, so the rest of the code is written against the newest
// API only.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>

// Added in 3.12: the raised exception as one object instead of the
// (type, value, traceback) triple.
#if PY_VERSION_HEX < 0x030C0000
inline PyObject* PyErr_GetRaisedException() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  // Normalisation leaves the traceback beside the value; the 3.12 form keeps
  // it on the exception object itself.
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_DECREF(type);
  Py_XDECREF(traceback);
  return value;
}

// Steals `exc`; NULL clears the error indicator, as in 3.12.
inline void PyErr_SetRaisedException(PyObject* exc) {
  if (exc == nullptr) {
    PyErr_Clear();
    return;
  }
  PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc)));
  PyErr_Restore(type, exc, PyException_GetTraceback(exc));
}

inline void PyErr_DisplayException(PyObject* exc) {
  PyObject* traceback = PyException_GetTraceback(exc);
  PyErr_Display(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc, traceback);
  Py_XDECREF(traceback);
}
#endif

// Added in 3.13: a type's __module__ read without going through the
// metaclass. Heap types keep it in their dict; static types carry it as the
// part of tp_name before the last dot ("builtins" when there is none).
#if PY_VERSION_HEX < 0x030D0000
inline PyObject* PyType_GetModuleName(PyTypeObject* type) {
  if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
    PyObject* module = PyDict_GetItemString(type->tp_dict, "__module__");
    if (module == nullptr) {
      PyErr_SetString(PyExc_AttributeError, "__module__");
      return nullptr;
    }
    return Py_NewRef(module);
  }
  const char* dot = std::strrchr(type->tp_name, '.');
  if (dot == nullptr) return PyUnicode_FromString("builtins");
  return PyUnicode_FromStringAndSize(type->tp_name, dot - type->tp_name);
}
#endif

// Public from 3.13; the same function had a leading underscore before.
// Safe to call while detached: it only reads the runtime's state.
#if PY_VERSION_HEX < 0x030D0000
inline int Py_IsFinalizing() { return _Py_IsFinalizing(); }
#endif

// Public from 3.13: the calling thread's state while it is attached, else
// NULL. 3.12 has it with a leading underscore. Before 3.12 that function
// gives the state of whichever thread holds the GIL, so the shim compares it
// with the calling thread's own state (PyGILState_GetThisThreadState only
// reads a thread-specific pointer).
#if PY_VERSION_HEX < 0x030C0000
inline PyThreadState* PyThreadState_GetUnchecked() {
  PyThreadState* holder = _PyThreadState_UncheckedGet();
  return holder != nullptr && holder == PyGILState_GetThisThreadState() ? holder : nullptr;
}
#elif PY_VERSION_HEX < 0x030D0000
inline PyThreadState* PyThreadState_GetUnchecked() { return _PyThreadState_UncheckedGet(); }
#endif

// Added in 3.14: 1 with a new reference in *item, 0 at the end (*item NULL),
// -1 with an exception set (*item NULL), also when `iter` is no iterator.
#if PY_VERSION_HEX < 0x030E0000
// Calls the iterator slot itself, as 3.14 does: a batch takes every candidate
// through here, and the detour through PyIter_Next costs as much as the slot.
inline int PyIter_NextItem(PyObject* iter, PyObject** item) {
  *item = nullptr;
  const iternextfunc next = Py_TYPE(iter)->tp_iternext;
#if PY_VERSION_HEX < 0x030D0000
  // PyIter_Check() spelt out, which these versions' headers allow: a call of
  // its own for every item costs more than the test.
  if (next == nullptr || next == &_PyObject_NextNotImplemented) {
#else
  if (!PyIter_Check(iter)) {
#endif
    PyErr_Format(PyExc_TypeError, "expected an iterator, got '%s'", Py_TYPE(iter)->tp_name);
    return -1;
  }
  *item = next(iter);
  if (*item != nullptr) return 1;
  if (PyErr_Occurred() == nullptr) return 0;
  // The end of an iterator may also be a raised StopIteration.
  if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return -1;
  PyErr_Clear();
  return 0;
}
#endif

// Added in 3.14: asks the free-threaded build to count the interpreter's own
// references to `object` lazily, so that threads sharing it do not all write
// its reference count. 3.13 has no public way to ask; there the answer is
// "not supported", as the real function gives on a build with the GIL.
#if PY_VERSION_HEX < 0x030E0000
inline int PyUnstable_Object_EnableDeferredRefcount(PyObject* /*object*/) { return 0; }
#endif

// Py_mod_gil and Py_MOD_GIL_NOT_USED exist from 3.13 on. Before that there is
// no slot to declare and every interpreter has a GIL, so the module definition
// simply leaves the slot out (tested with #ifdef Py_mod_gil there).
