/*
 * Decides which file names must reach the media libraries with the "unicode:utf8:" prefix, and
 * serves prefixed names through a custom AVIOContext over a POSIX descriptor. ToLibraryName adds
 * the prefix when NeedsWideProtocol asks for it. The open sites (WideOpenInput, WideOpenOutput)
 * and the io_open/io_close2 hooks recognise the prefix, strip it and call OpenCustomIO.
 * OpenCustomIO's TWideFile is the opaque pointer that WideRead, WideWrite and WideSeek use.
 * CloseCustomIO undoes OpenCustomIO, and IsCustomIO recognises such a context by its seek
 * callback. The libraries' own hooks are kept in process-wide atomics, taken from the first
 * context that gets hooked.
 */
#include "core/UnicodeProtocol.h"

#include "core/AVOwners.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr size_t kPrefixLength = 13; // strlen("unicode:utf8:")
constexpr int kIOBufferSize = 64 * 1024;

// Schemes that are URLs and never file names: ":" + scheme + ":" occurs here.
constexpr const char *kUrlPrefixes = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";
// Characters the libraries accept in a protocol name before ":".
constexpr const char *kSchemeChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

bool IsUrl(const std::string &name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos || colon == 0)
    return false;
  const std::string scheme = name.substr(0, colon);
  if (std::string(kUrlPrefixes).find(":" + scheme + ":") != std::string::npos)
    return true;
  // "scheme://..." of any other protocol (https, rtmp, ftp, ...).
  return scheme.find_first_not_of(kSchemeChars) == std::string::npos && name.compare(colon, 3, "://") == 0;
}

// Would the libraries take the start of name for a protocol?
bool LooksLikeProtocol(const std::string &name) {
  // strspn counts the leading scheme characters, and a ":" right after them marks a protocol. For
  // "clip:1.mp4", n is 4 and name[4] is ':'. For ":x", n is 0 and name[0] is ':'.
  const size_t n = std::strspn(name.c_str(), kSchemeChars);
  return (n < name.size() && name[n] == ':') || name.rfind("subfile,", 0) == 0;
}

// Walks the bytes with the lead byte giving the sequence length. Lead bytes 0x80 to 0xC1 and 0xF5
// to 0xFF are refused outright, so 2-byte overlongs never get past the lead byte. For example, C3
// A9 gives cp = 0x03 << 6 | 0x29 = 0xE9, which is accepted.
bool IsValidUtf8(const std::string &s) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is invalid.
    if (i + len > n)
      return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// ---------------------------------------------------------------- the protocol

// The open file behind one custom I/O context; closes the descriptor it
// still holds.
struct TWideFile {
  // The file takes ownership of fd; the descriptor is closed when the object dies unless Close ran
  // first.
  explicit TWideFile(int fd) : Fd(fd) {}
  ~TWideFile() {
    if (Fd >= 0)
      ::close(Fd);
  }
  TWideFile(const TWideFile &) = delete;
  TWideFile &operator=(const TWideFile &) = delete;
  // Closes the descriptor; 0 or the error of close.
  int Close() { return ::close(std::exchange(Fd, -1)) != 0 ? AVERROR(errno) : 0; }
  int Fd = -1;
};

// A read interrupted by a signal is retried. End of file becomes AVERROR_EOF, and any other
// failure is returned as a negative errno code.
int WideRead(void *opaque, uint8_t *buf, int size) {
  const int fd = static_cast<TWideFile *>(opaque)->Fd;
  for (;;) {
    const ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
    if (n > 0)
      return static_cast<int>(n);
    if (n == 0)
      return AVERROR_EOF; // 0 would make some readers loop forever
    if (errno != EINTR)
      return AVERROR(errno);
  }
}

// Loops over short writes and EINTR until all size bytes are written. Any other error is returned
// at once, and what was already written stays written.
int WideWrite(void *opaque, uint8_t *buf, int size) {
  const int fd = static_cast<TWideFile *>(opaque)->Fd;
  // The I/O layer ignores short counts, so everything must go out here.
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

// AVSEEK_SIZE asks for the total size, which only a regular file reports; pipes and devices give
// ENOSYS. Otherwise the force bit is masked off and whence goes straight to lseek.
int64_t WideSeek(void *opaque, int64_t offset, int whence) {
  const int fd = static_cast<TWideFile *>(opaque)->Fd;
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      return AVERROR(errno);
    if (!S_ISREG(st.st_mode))
      return AVERROR(ENOSYS);
    return st.st_size;
  }
  const off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return pos < 0 ? AVERROR(errno) : static_cast<int64_t>(pos);
}

// ---------------------------------------------------------------- reopen hooks

using TIoOpen = int (*)(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **);
using TIoClose2 = int (*)(AVFormatContext *, AVIOContext *);

// The libraries' own hooks (the same for every context), taken from the
// first context the hooks are installed on.
std::atomic<TIoOpen> gDefaultOpen{nullptr};
std::atomic<TIoClose2> gDefaultClose2{nullptr};

// A prefixed name is opened here; every other name goes to the saved library hook. When no hook
// has been saved yet, ENOSYS is returned.
int WideIoOpen(AVFormatContext *s, AVIOContext **pb, const char *url, int flags, AVDictionary **options) {
  if (url && IsWideProtocolName(url)) {
    int error = 0;
    *pb = OpenCustomIO(url, flags, error);
    if (!*pb)
      return error;
    // The main input context: closing the input must leave it to us.
    if (pb == &s->pb && s->iformat)
      s->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
  }
  const TIoOpen def = gDefaultOpen.load();
  return def ? def(s, pb, url, flags, options) : AVERROR(ENOSYS);
}

// Custom contexts are closed here whatever the caller. Others use the saved hook, or avio_close
// when none was saved.
int WideIoClose2(AVFormatContext *s, AVIOContext *pb) {
  if (IsCustomIO(pb))
    return CloseCustomIO(pb);
  const TIoClose2 def = gDefaultClose2.load();
  if (def)
    return def(s, pb);
  return pb ? ff.avio_close(pb) : 0;
}

} // namespace

// ---------------------------------------------------------------- names

bool NeedsWideProtocol(const std::string &name) {
  if (IsUrl(name))
    return false;
  return LooksLikeProtocol(name) || !IsValidUtf8(name);
}

std::string ToLibraryName(const std::string &name) {
  return NeedsWideProtocol(name) ? std::string(WIDE_PREFIX) + name : name;
}

std::string FromLibraryName(const std::string &text) {
  // The prefix alone (exactly 13 characters) is returned unchanged rather than as an empty name.
  if (text.size() > kPrefixLength && IsWideProtocolName(text))
    return text.substr(kPrefixLength);
  return text;
}

bool IsWideProtocolName(const std::string &libraryName) {
  return libraryName.rfind(WIDE_PREFIX, 0) == 0;
}

// ---------------------------------------------------------------- I/O contexts

AVIOContext *OpenCustomIO(const std::string &libraryName, int flags, int &error) {
  // A plain path is accepted too and is used as given.
  const std::string path = IsWideProtocolName(libraryName) ? libraryName.substr(kPrefixLength) : libraryName;
  int mode;
  switch (flags & AVIO_FLAG_READ_WRITE) {
  case AVIO_FLAG_WRITE:
    mode = O_WRONLY | O_CREAT | O_TRUNC;
    break;
  case AVIO_FLAG_READ_WRITE:
    mode = O_RDWR | O_CREAT;
    break;
  default:
    mode = O_RDONLY;
    break;
  }
  // Any open failure is reported as ENOENT, whatever errno says.
  const int fd = ::open(path.c_str(), mode | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = AVERROR(ENOENT);
    return nullptr;
  }
  // Until the context exists, buffer and file are owned here, so a failed allocation frees the
  // buffer and closes the descriptor.
  auto file = std::make_unique<TWideFile>(fd);
  TAVMemPtr<unsigned char> buffer(static_cast<unsigned char *>(ff.av_malloc(kIOBufferSize)));
  AVIOContext *pb = nullptr;
  if (buffer) {
    // A context is readable when READ is asked for or when no flag is given, so flags 0 opens for
    // reading.
    const bool reads = flags & AVIO_FLAG_READ || !(flags & AVIO_FLAG_WRITE);
    const bool writes = flags & AVIO_FLAG_WRITE;
    pb = ff.avio_alloc_context(buffer.get(), kIOBufferSize, writes ? 1 : 0, file.get(), reads ? WideRead : nullptr,
                               writes ? WideWrite : nullptr, WideSeek);
  }
  if (!pb) {
    error = AVERROR(ENOMEM);
    return nullptr;
  }
  // The context holds both from here on (CloseCustomIO frees them).
  buffer.release();
  file.release();
  struct stat st {};
  // Pipes, FIFOs and devices are marked unseekable, so the library does not seek back in them.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
    pb->seekable = 0;
  error = 0;
  return pb;
}

bool IsCustomIO(const AVIOContext *pb) {
  // Every context from OpenCustomIO has WideSeek as its seek callback, which no other context has.
  return pb && pb->seek == WideSeek;
}

int CloseCustomIO(AVIOContext *pb) {
  if (!pb)
    return 0;
  // The file pointer is taken before the context goes, because it lives in pb->opaque. The context
  // is flushed and freed before the descriptor is closed, so buffered data is written first. A
  // write error wins over a close error.
  TIOContextPtr context(pb);
  const std::unique_ptr<TWideFile> file(static_cast<TWideFile *>(pb->opaque));
  int ret = 0;
  if (pb->write_flag) {
    ff.avio_flush(pb);
    ret = pb->error;
  }
  context.reset();
  if (file) {
    const int closed = file->Close();
    if (ret >= 0)
      ret = closed;
  }
  return ret < 0 ? ret : 0;
}

void InstallWideIOHooks(AVFormatContext *ctx) {
  if (!ctx)
    return;
  // Checking for our own hook first makes repeated calls harmless. Only the first non-null default
  // seen is kept, so the saved hooks never point back at ours.
  if (ctx->io_open != WideIoOpen) {
    if (ctx->io_open && !gDefaultOpen.load())
      gDefaultOpen = ctx->io_open;
    ctx->io_open = WideIoOpen;
  }
  if (ctx->io_close2 != WideIoClose2) {
    if (ctx->io_close2 && !gDefaultClose2.load())
      gDefaultClose2 = ctx->io_close2;
    ctx->io_close2 = WideIoClose2;
  }
}

int WideOpenInput(AVFormatContext **ctx, const std::string &libraryName, const AVInputFormat *format,
                  AVDictionary **options) {
  // *ctx is cleared at once, so on every failure path the caller holds nullptr; until the library
  // is called, prepared frees the context.
  TFormatContextPtr prepared(*ctx ? *ctx : ff.avformat_alloc_context());
  *ctx = nullptr;
  if (!prepared)
    return AVERROR(ENOMEM);
  InstallWideIOHooks(prepared.get());
  AVIOContext *custom = nullptr;
  // Formats that open their files themselves get no context, and their name goes to the library as
  // is.
  if (IsWideProtocolName(libraryName) && !(format && (format->flags & AVFMT_NOFILE))) {
    int error = 0;
    custom = OpenCustomIO(libraryName, AVIO_FLAG_READ, error);
    if (!custom)
      return error;
    prepared->pb = custom;
  }
  // The library takes the context, and frees it when the open fails.
  AVFormatContext *ic = prepared.release();
  const int ret = ff.avformat_open_input(&ic, libraryName.c_str(), format, options);
  if (ret < 0) {
    // A caller's I/O context is left alone by the library.
    CloseCustomIO(custom);
    return ret;
  }
  *ctx = ic;
  return ret;
}

// NOFILE formats return 0 after the hooks are installed, leaving ctx->pb untouched.
int WideOpenOutput(AVFormatContext *ctx, const std::string &libraryName, int flags, AVDictionary **options) {
  if (!ctx)
    return AVERROR(EINVAL);
  InstallWideIOHooks(ctx);
  if (ctx->oformat && (ctx->oformat->flags & AVFMT_NOFILE))
    return 0;
  if (IsWideProtocolName(libraryName)) {
    int error = 0;
    ctx->pb = OpenCustomIO(libraryName, flags, error);
    return ctx->pb ? 0 : error;
  }
  return ff.avio_open2(&ctx->pb, libraryName.c_str(), flags, &ctx->interrupt_callback, options);
}

int WideCloseOutput(AVFormatContext *ctx) {
  if (!ctx || !ctx->pb)
    return 0;
  if (IsCustomIO(ctx->pb)) {
    const int ret = CloseCustomIO(ctx->pb);
    ctx->pb = nullptr;
    return ret;
  }
  // The error is read after flushing and before closing; a pending write error is returned in
  // place of the close result, and avio_closep sets ctx->pb to nullptr.
  ff.avio_flush(ctx->pb);
  const int error = ctx->pb->error;
  const int ret = ff.avio_closep(&ctx->pb);
  return error < 0 ? error : ret;
}
