/*
 * Interns each attribute name on first request, then lends out that same object for good.
 */
#include "process_object.h"

namespace quillmatch::py::names {
namespace {

// Make takes no arguments, so the text is a template argument, which must be a named array, not a
// string literal.
template <const char* text>
Ref intern() {
  return Ref::steal(PyUnicode_InternFromString(text));
}

constexpr char kDunderName[] = "__name__";
constexpr char kDunderAll[] = "__all__";
constexpr char kAddNote[] = "add_note";

constinit const ProcessObject dunder_name_object{&intern<kDunderName>};
constinit const ProcessObject dunder_all_object{&intern<kDunderAll>};
constinit const ProcessObject add_note_object{&intern<kAddNote>};

}  // namespace

PyObject* dunder_name() { return dunder_name_object.get(); }
PyObject* dunder_all() { return dunder_all_object.get(); }
PyObject* add_note() { return add_note_object.get(); }

}  // namespace quillmatch::py::names
