/*
 * Turns Python arguments into native sizes, doubles, bools and text views, with a Python exception
 * set on refusal. The public converters try the exact or usual type first and fall back to a
 * slower protocol or type lookup. Results go through an out parameter that is written only on
 * success, so a refused argument leaves the caller's value alone. Type refusals made here share
 * one TypeError wording, and the note step later decorates whichever exception is pending.
 */
#include "convert.h"

#include <limits>

#include "process_object.h"
#include "ref.h"

namespace quillmatch::py {
namespace {

bool int_to_size(PyObject* integer, Size& out) {
  const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
  // All bits set is both the error marker and a legitimate value, 18446744073709551615 with 64
  // bits, so only a pending exception tells them apart.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  // Matters where Size is narrower: with 32 bits, 4294967296 would otherwise be cut to 0 by the
  // cast below.
  if constexpr (std::numeric_limits<Size>::max() < std::numeric_limits<unsigned long long>::max()) {
    if (value > std::numeric_limits<Size>::max()) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return false;
    }
  }
  out = static_cast<Size>(value);
  return true;
}

bool equals_ascii(PyObject* text, const char* ascii) noexcept {
  return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, ascii) == 0;
}

// numpy's boolean scalar type: named "bool_" in numpy 1.x and "bool" in 2.x,
// in the module "numpy" either way. Recognised by name so that numpy need not
// be imported. 1 if it is, 0 if not, -1 with an exception set.
int is_numpy_bool_type(PyTypeObject* type) {
  Ref name = Ref::steal(PyType_GetName(type));
  if (!name) return -1;
  if (!equals_ascii(name.get(), "bool") && !equals_ascii(name.get(), "bool_")) return 0;
  Ref module = Ref::steal(PyType_GetModuleName(type));
  if (!module) return -1;
  return equals_ascii(module.get(), "numpy") ? 1 : 0;
}

bool numpy_bool(PyObject* object, bool& out) {
  PyTypeObject* type = Py_TYPE(object);
  // A type without number methods has a null tp_as_number, so that must be tested before nb_bool
  // is read.
  inquiry truth = type->tp_as_number != nullptr ? type->tp_as_number->nb_bool : nullptr;
  if (truth == nullptr) {
    PyErr_Format(PyExc_TypeError, "object of type '%S' does not define a '__bool__' conversion",
                 reinterpret_cast<PyObject*>(type));
    return false;
  }
  const int value = truth(object);
  if (value < 0) return false;
  out = value != 0;
  return true;
}

}  // namespace

void raise_not_instance(PyObject* object, const char* expected) {
  if (object == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    return;
  }
  Ref type_name = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
  if (!type_name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", type_name.get(), expected);
}

bool detail::to_text_general(PyObject* object, std::string_view& out) {
  if (!PyUnicode_Check(object)) {
    raise_not_instance(object, "str");
    return false;
  }
  Py_ssize_t length = 0;
  // The buffer belongs to the str object, so the view needs no copy and nothing is freed here.
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &length);
  if (utf8 == nullptr) return false;
  out = std::string_view(utf8, static_cast<std::size_t>(length));
  return true;
}

bool to_size(PyObject* object, Size& out) {
  if (PyLong_Check(object)) return int_to_size(object, out);
  // PyLong_AsUnsignedLongLong does not call __index__ itself, so other objects are first turned
  // into an int, held until it has been read.
  Ref index = Ref::steal(PyNumber_Index(object));
  return index && int_to_size(index.get(), out);
}

bool to_double(PyObject* object, double& out) {
  if (PyFloat_CheckExact(object)) {
    out = PyFloat_AS_DOUBLE(object);
    return true;
  }
  const double value = PyFloat_AsDouble(object);
  // -1.0 is also an ordinary result, hence the second test.
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool to_bool(PyObject* object, bool& out) {
  if (PyBool_Check(object)) {
    out = object == Py_True;
    return true;
  }
  switch (is_numpy_bool_type(Py_TYPE(object))) {
    case 1: return numpy_bool(object, out);
    case 0: raise_not_instance(object, "bool"); return false;
    // The type lookup failed and has already set its exception.
    default: return false;
  }
}

void add_conversion_note(std::string_view param) {
  // Takes the exception off the thread state, since the calls below must not run with one pending.
  Ref raised = Ref::steal(PyErr_GetRaisedException());
  if (!raised) return;
  PyObject* add_note = names::add_note();
  Ref name = Ref::steal(PyUnicode_FromStringAndSize(param.data(), static_cast<Py_ssize_t>(param.size())));
  Ref note = name ? Ref::steal(PyUnicode_FromFormat("while processing '%U'", name.get())) : Ref();
  Ref added = note && add_note != nullptr
                  ? Ref::steal(PyObject_CallMethodOneArg(raised.get(), add_note, note.get()))
                  : Ref();
  // Must come before the original is put back, or it would wipe that one instead.
  if (!added) PyErr_Clear();
  PyErr_SetRaisedException(raised.release());
}

}  // namespace quillmatch::py
