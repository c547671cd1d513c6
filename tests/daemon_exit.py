"""What CPython itself does to daemon threads at exit, for the tests that
leave such threads running while the interpreter exits."""

import os

# CPython before 3.14 frees the thread states of daemon threads early in
# finalization, and a daemon thread that was preempted in take_gil just past
# its check for finalization reads its freed state when it runs again
# (python/cpython#110052; 3.14 keeps thread states alive by reference count).
# Ordinary allocators leave the freed block as it was and the read goes
# unnoticed; the debug allocator fills freed blocks with 0xDD and
# AddressSanitizer reports the read, so there the interpreter crashes itself,
# in about one of 6,000 runs of the exit test of test_fork_and_exit.py, and
# as often with time.sleep(0) in place of its batches.
INTERPRETER_READS_FREED_THREAD_STATES = (
    "CPython before 3.14 reads a daemon thread's freed thread state at exit, "
    "which the debug allocator and AddressSanitizer turn into a crash"
)


def freed_memory_is_poisoned(sanitized):
    return sanitized or "debug" in os.environ.get("PYTHONMALLOC", "")
