// The forced unwinding that ends a thread.
//
// CPython 3.11 to 3.13 end a thread that waits to attach while the
// interpreter is finalizing with pthread_exit, whose forced unwinding
// (abi::__forced_unwind) runs up through this module's frames like an
// exception until the thread's start. A catch-all that keeps it, or any
// noexcept frame it meets, aborts the process instead. So the functions that
// can see it are not noexcept, and every catch-all on its way lets it pass.
// The thread is not attached while it unwinds: nothing on the way may touch a
// Python object.
#pragma once

namespace quillmatch::py {

// Call only inside a catch-all handler: throws the exception being handled on
// when it is a thread's forced unwinding, and returns otherwise.
void pass_forced_unwind();

}  // namespace quillmatch::py
