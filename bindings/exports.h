// The exported functions and the exec step that installs them in a module.
#pragma once

#include "compat.h"

namespace quillmatch::py {

// The Py_mod_exec step of the quillmatch module: adds every exported
// function, in table order, as an attribute of `module` and to its __all__.
// Returns 0, or -1 with the exception that makes the import fail. Like every
// function that runs a fault barrier for CPython, not noexcept (fault.h).
int exec_module(PyObject* module);

}  // namespace quillmatch::py
