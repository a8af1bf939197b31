#pragma once
// Row-band parallelism for picture passes on the frame hook path (colour
// conversions, effects): a picture's rows are cut into bands, one per core,
// and the bands run at the same time.
//
// Threads: a process-wide set of helper threads (one fewer than the cores),
// started at the first use and kept for the life of the process. Any thread
// may call ParallelRows, several at once (tasks of different components):
// the caller always works on its own bands too, so a call finishes even
// while every helper is busy with another caller's bands. A caller running
// below normal priority (a task at a lowered priority) does all its bands
// itself, so that its work keeps the priority the user chose.

#include <functional>

// The band height below which a picture pass is not worth a thread of its
// own: the minRows the picture passes use.
constexpr int kMinRowsPerBand = 64;

// Runs fn(top, bottom) over bands that cover rows [0, rows) exactly once and
// returns when every band is done. Band edges are multiples of align (the
// last band ends at rows); no band is shorter than minRows, so small
// pictures run in one piece on the calling thread. fn runs on the calling
// thread and on helper threads: it must touch only its own rows. The first
// exception a band throws is rethrown here after all bands have finished.
void ParallelRows(int rows, int align, int minRows, const std::function<void(int top, int bottom)> &fn);
// The same, telling each band its number (0 .. ParallelRowsBands() - 1; the
// same rows get the same number from call to call), for passes that keep a
// state of their own per band.
void ParallelRows(int rows, int align, int minRows, const std::function<void(int band, int top, int bottom)> &fn);

// Number of bands ParallelRows uses at most (the cores, at most 8).
int ParallelRowsBands();
