#pragma once
// Limits of the whole process.
//
// Threads: call at start, before other threads exist.

// Raises the soft limit of open files (RLIMIT_NOFILE) to the hard limit
// (capped at the system's per-process maximum), as a margin for batches:
// the engine holds files only for the tasks that run, so this is not what
// makes a large batch work. Failures are ignored.
void RaiseOpenFileLimit();
