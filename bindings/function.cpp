#include "function.h"

#include <string>

namespace quillmatch::py {
namespace {

Ref raise_match_error(const MatchError& error) {
  const std::string text = to_string(error);
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return {};
}

Ref made_result(PyObject* object) {
  if (object == nullptr) throw Fault("the result object could not be created");
  return Ref::steal(object);
}

template <class T>
Ref list_of(const std::vector<T>& values, Ref (*element)(T)) {
  Ref list = made_result(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A list dropped half filled releases only the elements it has.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), element(values[i]).release());
  }
  return list;
}

}  // namespace

Ref new_int(Size value) { return made_result(PyLong_FromUnsignedLongLong(value)); }

Ref new_float(double value) { return made_result(PyFloat_FromDouble(value)); }

Ref to_python(const Result<Size>& result) {
  if (!result.ok()) return raise_match_error(result.error());
  return new_int(result.value());
}

Ref to_python(const Result<double>& result) {
  if (!result.ok()) return raise_match_error(result.error());
  return new_float(result.value());
}

Ref to_python(const std::vector<Size>& values) { return list_of(values, &new_int); }

Ref to_python(const std::vector<double>& values) { return list_of(values, &new_float); }

Ref to_python(const Result<std::vector<double>>& result) {
  if (!result.ok()) return raise_match_error(result.error());
  return to_python(result.value());
}

}  // namespace quillmatch::py
