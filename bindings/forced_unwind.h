// The forced unwinding that ends a thread.
//
// CPython 3.11 to 3.13 end a thread that waits to attach while the
// interpreter is finalizing with pthread_exit, whose forced unwinding
// (abi::__forced_unwind) runs up through this module's frames like an
// exception until the thread's start. A catch-all that keeps it, or any
// noexcept frame it meets, aborts the process instead. So the functions that
// can see it are not noexcept, and a catch-all on its way first catches it by
// type and throws it on.
#pragma once

#include <cxxabi.h>

// For a function that catches abi::__forced_unwind. The handler's reference
// is bound to an exception object that does not exist (the runtime passes
// NULL): that is how the C++ runtime documents letting the unwinding pass,
// and the reference is never read, but UBSan's null check reports the
// binding.
#define QUILLMATCH_SEES_FORCED_UNWIND __attribute__((no_sanitize("null")))
