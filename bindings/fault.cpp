#include "fault.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "forced_unwind.h"
#include "process_object.h"
#include "quillmatch/common.h"
#include "ref.h"

namespace quillmatch::py {
namespace {

constexpr char kFaultClassName[] = "quillmatch_native.NativeFault";
constexpr char kFaultClassDoc[] =
    "Raised when native code called from Python faults: an internal error of\n"
    "the extension, not a problem with the arguments. The report on standard\n"
    "error says where it happened.\n"
    "\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so\n"
    "`except Exception` does not catch it and it normally ends the program.";

// Used when a fault carries no text (a null or empty message, or an exception
// that is not a std::exception).
constexpr char kNoMessage[] = "internal fault in native code";

Ref make_fault_class() {
  return Ref::steal(PyErr_NewExceptionWithDoc(kFaultClassName, kFaultClassDoc, PyExc_BaseException, nullptr));
}

constinit const ProcessObject fault_class_object{&make_fault_class};

const char* message_text(const char* message) noexcept {
  return message != nullptr && message[0] != '\0' ? message : kNoMessage;
}

// Written with stdio, which needs no memory of its own, so that a fault caused
// by exhausted memory can still be reported.
void report_fault(const char* text, const std::source_location& where, const char* place) noexcept {
  std::fprintf(stderr, "quillmatch: internal fault: %s\n  %s %s:%u in %s\n", text, place, where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name());
  std::fflush(stderr);
}

// Replaces any pending exception with a new fault exception whose one
// argument is `message`. False when that exception could not be made.
bool set_fault_exception(PyObject* message) {
  PyErr_Clear();
  PyObject* cls = fault_class();
  if (cls == nullptr) return false;
  Ref exception = Ref::steal(PyObject_CallOneArg(cls, message));
  if (!exception) return false;
  PyErr_SetRaisedException(exception.release());
  return true;
}

void raise_fault(const char* message, const std::source_location& where, const char* place) {
  const char* text = message_text(message);
  report_fault(text, where, place);
  // Decoded leniently: a fault message is diagnostic text and must never
  // fail to become a str.
  Ref python_text =
      Ref::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "backslashreplace"));
  if (!python_text || !set_fault_exception(python_text.get())) fault_escaped(text);
}

// The message of a fault exception instance: its first argument, or the
// generic text when it has none.
Ref fault_message(PyObject* exception) {
  Ref args = Ref::steal(PyObject_GetAttrString(exception, "args"));
  if (args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) > 0) {
    return Ref::borrow(PyTuple_GET_ITEM(args.get(), 0));
  }
  PyErr_Clear();
  return Ref::steal(PyUnicode_FromString(kNoMessage));
}

}  // namespace

PyObject* fault_class() { return fault_class_object.get(); }

void raise_current_exception(std::source_location caught_at) {
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const Fault& fault) {
      raise_fault(fault.what(), fault.where(), "at");
    } catch (const std::exception& error) {
      raise_fault(error.what(), caught_at, "C++ exception caught at");
    } catch (...) {
      raise_fault(nullptr, caught_at, "unidentified C++ exception caught at");
    }
  } catch (...) {
    pass_forced_unwind();
    fault_escaped("a C++ exception while raising the fault exception");
  }
}

bool fault_exception_pending() noexcept {
  // A class that was never made cannot have been raised.
  PyObject* cls = fault_class_object.peek();
  return cls != nullptr && PyErr_ExceptionMatches(cls);
}

bool escalate_python_fault() {
  if (!fault_exception_pending()) return false;
  Ref raised = Ref::steal(PyErr_GetRaisedException());
  PySys_WriteStderr("quillmatch: the fault exception was raised by Python code called from native code:\n");
  PyErr_DisplayException(raised.get());
  Ref message = fault_message(raised.get());
  if (!message || !set_fault_exception(message.get())) {
    fault_escaped("the fault exception could not be raised again");
  }
  return true;
}

// UBSan's null check is off here: the handler's reference is bound to no
// object at all (the runtime passes NULL for a forced unwinding), which is how
// the C++ runtime documents letting it pass, and the reference is never read.
// Out of line, so that no caller compiled with the check inlines it.
__attribute__((no_sanitize("null"), noinline)) void pass_forced_unwind() {
  try {
    throw;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Any other exception: the caller's handler goes on with it.
  }
}

void fault_escaped(const char* detail) noexcept {
  std::fprintf(stderr, "quillmatch: fatal: fault escaped at the module boundary (%s)\n", detail);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quillmatch::py
