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

}  // namespace

Ref to_python(const Result<Size>& result) {
  if (!result.ok()) return raise_match_error(result.error());
  return made_result(PyLong_FromUnsignedLongLong(result.value()));
}

Ref to_python(const Result<double>& result) {
  if (!result.ok()) return raise_match_error(result.error());
  return made_result(PyFloat_FromDouble(result.value()));
}

}  // namespace quillmatch::py
