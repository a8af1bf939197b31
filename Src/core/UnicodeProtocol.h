#pragma once
// File names the media libraries would misread, and the engine's own file
// I/O for them.
//
// File names are UTF-8 byte strings and most go to the libraries unchanged.
// A name the libraries would take for a URL or protocol ("clip:1.mp4",
// "concat:x.mp4" as a plain relative file) or one that is not valid UTF-8 is
// handed over as "unicode:utf8:" + name. Today's libraries take no protocol
// registered from outside, so the open sites recognise that prefix and open
// the file through a custom AVIOContext (OpenCustomIO) and install the
// io_open/io_close2 hooks (InstallWideIOHooks) so that muxers and demuxers
// which reopen files by name (mp4 "faststart", image sequences) get the same
// treatment.
//
// Threads: the name routines are pure (a string per call, no shared buffer)
// and may run on any thread. An I/O context is used by one thread at a time.

#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVInputFormat;
struct AVDictionary;

// The prefix that marks a name for the engine's file protocol.
constexpr const char *WIDE_PREFIX = "unicode:utf8:";

// True when name must go through the engine's protocol: it is not a URL of
// a known scheme and either starts with something the libraries read as a
// protocol name (letters, digits, "+", "-", "." up to a ":"; also a leading
// ":") or is not valid UTF-8. URLs ("http:", "udp:", any "scheme://") and
// names that already carry the prefix are never converted.
bool NeedsWideProtocol(const std::string &name);
// The name to give the libraries: WIDE_PREFIX + name when needed, else name.
std::string ToLibraryName(const std::string &name);
// The inverse: a library name (as kept in AVFormatContext::url) back to the
// file name.
std::string FromLibraryName(const std::string &text);
// True when a library name carries the prefix.
bool IsWideProtocolName(const std::string &libraryName);

// Opens the file behind a prefixed library name (or a plain path) as an
// AVIOContext for flags (AVIO_FLAG_READ, _WRITE or _READ_WRITE: read opens
// an existing file, write creates or truncates it, read-write creates it
// without truncating). nullptr with error = -2 when the file cannot be
// opened. The context holds the descriptor and its buffer; free it with
// CloseCustomIO.
AVIOContext *OpenCustomIO(const std::string &libraryName, int flags, int &error);
// Flushes (when writing), closes the descriptor and frees the context.
// Returns 0 or the first write/close error. nullptr is ignored.
int CloseCustomIO(AVIOContext *pb);
// True for a context made by OpenCustomIO.
bool IsCustomIO(const AVIOContext *pb);

// Makes ctx open and close the files it reopens by name (mp4 faststart's
// second pass, image sequence frames, ...) through the engine's protocol
// when the name carries the prefix; other names keep the libraries' own
// opening. Call before avformat_open_input / avformat_write_header.
void InstallWideIOHooks(AVFormatContext *ctx);

// avformat_open_input for a library name: installs the hooks on *ctx
// (allocating it when nullptr) and, for a prefixed name, opens the file
// through OpenCustomIO first (not for formats that open their files
// themselves). Takes the context as the library does: on failure *ctx is
// freed and set to nullptr, and so is the custom I/O. Returns 0 or a
// library error code; the opened input belongs in a TInputFormatPtr
// (AVOwners.h), which closes it with its I/O.
// Image-sequence patterns are not read through the prefix: the image
// demuxer looks its frame files up by protocol, which knows no prefix.
int WideOpenInput(AVFormatContext **ctx, const std::string &libraryName, const AVInputFormat *format,
                  AVDictionary **options);

// Opens the output I/O of a muxer context (instead of avio_open2): the
// engine's protocol for a prefixed name, the libraries' own otherwise. For a
// format that writes its files itself (AVFMT_NOFILE) only the hooks are
// installed. Returns 0 or a library error code.
int WideOpenOutput(AVFormatContext *ctx, const std::string &libraryName, int flags, AVDictionary **options);
// Flushes and closes ctx->pb (whichever kind) and sets it to nullptr.
int WideCloseOutput(AVFormatContext *ctx);
