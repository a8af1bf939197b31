#pragma once
// Limits and allocator settings of the whole process, for programs that run
// long batches.
//
// Threads: call at start, before other threads exist.

// Raises the soft limit of open files (RLIMIT_NOFILE) to the hard limit
// (capped at the system's per-process maximum), as a margin for batches:
// the engine holds files only for the tasks that run, so this is not what
// makes a large batch work. Failures are ignored.
void RaiseOpenFileLimit();

// Sets the memory allocator up for batches of thousands of files, where a
// process would otherwise grow with every file it touched:
// - one heap for all threads: a task's worker thread leaves a few small
//   blocks behind (its task's texts), which in a heap of its own would keep
//   that heap's freed space resident; in the one heap the next task reuses
//   it;
// - a fixed size (4 MiB) from which a block is mapped on its own: the
//   allocator otherwise raises that bound whenever it frees a mapped block,
//   and the demuxers' and I/O buffers of one file come from mappings, those
//   of the next from the heap, leaving holes there.
// Conversions are as fast as without (bench_batch; a 720p H.264 conversion
// through vantic-cli).
void TuneAllocatorForBatches();

// Gives the pages of freed heap memory back to the system (malloc_trim) on
// every 32nd call. Called when a file's transient buffers went (a probe
// closed, a task released its files or ended): the holes they leave between
// the small blocks a long batch keeps then do not stay resident. Any thread.
void ReturnFreedMemoryNowAndThen();
