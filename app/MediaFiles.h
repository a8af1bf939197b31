#pragma once
// Which files the Add command offers and accepts: the open-file dialog's
// filter text, its translation into the "Name (*.a *.b);;..." form of Qt's
// file dialog, and the expansion of folders given on the command line or
// dropped on the list into the media files inside them.
//
// Threads: any (plain functions; the folder listing reads the file system).

#include <string>
#include <vector>

// The filter of the add-files dialog as pairs "Name|patterns|Name|patterns".
extern const char *const ADD_FILES_FILTER;

// ADD_FILES_FILTER in the form Qt's file dialog reads: one "Name (*.a *.b)"
// entry per pair joined by ";;", empty patterns dropped.
std::string QtFileDialogFilter(const std::string &filter);

// True when the file name's extension is one the filter's pictures list
// (compared without regard to case); "*.*" is not counted.
bool IsMediaFileName(const std::string &name);

// The paths to add for paths given by the user: files stay as they are, in
// order; a folder gives the media files directly inside it, sorted by name.
// Paths that do not exist stay too (the add step then refuses them with a
// reason).
std::vector<std::string> ExpandMediaPaths(const std::vector<std::string> &paths);
