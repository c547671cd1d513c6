// The forced unwinding that ends a thread.
//
// CPython 3.11 to 3.13 end a thread that wants to attach while the
// interpreter is finalizing with pthread_exit, whose forced unwinding
// (abi::__forced_unwind) runs up through every frame of the thread like an
// exception until the thread's start. Any Python code can be where that
// happens: a daemon thread is ended on waking in time.sleep, or on taking
// the interpreter back in the evaluation loop, wherever this module has
// called into Python. A catch-all that keeps the unwinding, or any noexcept
// frame it meets, aborts the process instead. Hence the rules:
//
//   * No function of this module that can run Python code, or that calls
//     one that can, is noexcept; nor is any function that attaches. Python
//     code runs far more often than calls into Python suggest: a
//     conversion slot (__index__, __float__, a truth slot), a sequence's
//     __len__, __iter__ or __getitem__, add_note, an import, a write to
//     sys.stderr, a str subclass's __str__, and any reference released,
//     exception replaced or error cleared (a __del__); on 3.11 even an
//     object allocated (the garbage collector runs finalizers). So
//     noexcept is kept for what makes no CPython call but plain reads,
//     type checks, new references and detaching. Destructors are noexcept
//     unless declared otherwise: a type that releases references in its
//     destructor declares it noexcept(false) (Ref, CandidateList, a
//     batch's input).
//   * Every catch-all on the way lets the unwinding pass
//     (pass_forced_unwind()).
//   * The thread holds no thread state while it unwinds, so nothing on the
//     way may touch a Python object: destructors that would release
//     references give them up unreleased instead, a leak in a process that
//     is exiting, or queue them for a thread that attaches later (a batch's
//     input); attached() tells such an unwinding from an ordinary release.
//
// tests/test_exit_inside_calls.py ends a daemon thread inside each kind of
// Python code that a call runs, and inside every parameter of every
// exported function, so that a noexcept frame added on such a path aborts
// a test.
#pragma once

#include "compat.h"

namespace quillmatch::py {

// Call only inside a catch-all handler: throws the exception being handled on
// when it is a thread's forced unwinding, and returns otherwise.
void pass_forced_unwind();

// True when the calling thread is attached to the interpreter. A thread that
// the interpreter ends unwinds unattached, and this module never drops a
// reference unattached otherwise.
[[nodiscard]] inline bool attached() noexcept { return PyThreadState_GetUnchecked() != nullptr; }

}  // namespace quillmatch::py
