#pragma once
// Output file names and the files behind them, in one place: the naming
// rule of converted files ("_(new)", "_(new_1)", ...), the names this
// process has handed out to tasks that have not written them yet, the
// hidden temporary an output is written to, and the final rename, which
// never replaces a file that is already there.
//
// A name counts as taken when anything exists under it (a dangling link
// included) or when a task of this process holds it (TOutputNameReservation),
// so two tasks of one batch never get the same destination, and a file that
// another program puts there meanwhile is never overwritten: the output
// then takes the next free number.
//
// Threads: every routine may be called from any thread; the reservation
// list has its own lock.

#include <string>

// The candidate n of the naming rule: base + "_(new)" + suffix for n = 0,
// base + "_(new_" + n + ")" + suffix for n >= 1. suffix is "." + extension.
std::string NumberedOutputName(const std::string &base, const std::string &suffix, int n);

// True when something exists under path (a dangling link included) or a
// task of this process holds the name.
bool OutputNameTaken(const std::string &path);

// The first candidate of base + suffix that is not taken.
std::string FreeOutputName(const std::string &base, const std::string &suffix);

// The first free name after path in the naming rule: "clip_(new).mp3" goes
// on with "clip_(new_1).mp3", "clip_(new_4).mp3" with "clip_(new_5).mp3";
// a name outside the rule starts it ("out.mp4" -> "out_(new).mp4").
std::string NextFreeOutputName(const std::string &path);

// Holds a name in this process's list of handed-out names for its life.
// Several holders of one name are counted (the name is free again when the
// last one goes).
class TOutputNameReservation {
public:
  TOutputNameReservation() = default;
  explicit TOutputNameReservation(const std::string &path) { Reset(path); }
  ~TOutputNameReservation() { Reset(); }
  TOutputNameReservation(TOutputNameReservation &&other) noexcept;
  TOutputNameReservation &operator=(TOutputNameReservation &&other) noexcept;
  TOutputNameReservation(const TOutputNameReservation &) = delete;
  TOutputNameReservation &operator=(const TOutputNameReservation &) = delete;

  // Releases the name held and holds path instead (nothing when empty).
  void Reset(const std::string &path = {});
  // The name held as given, empty when none.
  const std::string &Path() const { return FPath; }

private:
  std::string FPath;
  std::string FKey;
};

// The hidden file an output is written to until the run ends well: "." +
// the target's name + "." + six random hex digits + ".part" beside the
// target, so that an interrupted run never leaves anything that looks like a
// finished output. The object holds an advisory lock (flock) on the file
// for as long as it may be written; a file of that pattern whose lock can
// be taken belongs to no live process (a killed or crashed run) and is
// removed by SweepStaleTemporaries. The file appears already locked where
// the file system allows (O_TMPFILE, then a link), so a sweep never sees it
// unlocked. Destroying the object removes the file unless Keep was called.
class TOutputTemporary {
public:
  TOutputTemporary() = default;
  ~TOutputTemporary() { Remove(); }
  TOutputTemporary(const TOutputTemporary &) = delete;
  TOutputTemporary &operator=(const TOutputTemporary &) = delete;

  // Creates the file beside target; false with err = errno.
  bool Create(const std::string &target, int &err);
  // Empty when no file is held.
  const std::string &Path() const { return FPath; }
  // Removes the file and drops the lock (nothing when none is held).
  void Remove();
  // Moves the file to target without replacing anything (see
  // CommitWithoutReplacing), drops the lock and lets go of the file; target
  // receives the name written. 0, or the errno of the failure (the file is
  // still held then).
  int Commit(std::string &target);

private:
  std::string FPath;
  int FLockFd = -1;
};

// Checks that a file can be made beside target (the folder exists, is a
// folder and may be written), by making and removing one; 0 or the errno.
int CheckFolderWritable(const std::string &target);

// Removes the temporaries of the pattern above in folder whose lock can be
// taken: left by a run that was killed or lost its power. A folder is
// looked through at most once in a few seconds (a batch sets up many
// outputs in one folder); force looks at once.
void SweepStaleTemporaries(const std::string &folder, bool force = false);

// Moves the written temporary to target without replacing anything: when
// target is taken (meanwhile, by another program or another task), the next
// free name of the naming rule is used, and target is set to the name
// written. Uses renameat2 with RENAME_NOREPLACE; where the file system
// refuses that, link and unlink; where it has no links either, a check and a
// rename. Returns 0, or the errno of the failure (the temporary stays).
int CommitWithoutReplacing(const std::string &temporary, std::string &target);
