/*
 * A fixed table of named encoder option sets, each a run of "key=value" lines ended by newlines,
 * built at compile time from string literals, some of them glued together from shared macro
 * fragments. BuiltinPresets hands out the whole table, and FindBuiltinPreset looks up one entry by
 * name, ignoring letter case, returning a pointer into the table or null. The table has static
 * storage duration and never changes, so the span and the pointers stay valid for the whole run
 * and the two functions can be called in any order.
 */
#include "transcode/FFmpegPresets.h"

#include <string>
#include <strings.h>

namespace {

// Settings of a fast first pass of a two-pass encode: one reference, no
// sub-partitions, no 8x8 transform, no trellis, diamond search, cheap
// sub-pel refinement. "partitions=none" is written out: the partition
// string is scanned for the names it contains, so "-i8x8" would switch
// i8x8 on.
#define FIRST_PASS                                                                                                     \
  "fastfirstpass=1\n"                                                                                                  \
  "refs=1\n"                                                                                                           \
  "partitions=none\n"                                                                                                  \
  "8x8dct=0\n"                                                                                                         \
  "trellis=0\n"                                                                                                        \
  "me_method=dia\n"                                                                                                    \
  "subq=2\n"

// The portable-player profile shared by the psp, ps3, ipod and mp4 presets
// (bit rate lines are added per preset).
#define PORTABLE_COMMON                                                                                                \
  "flags=+loop\n"                                                                                                      \
  "level=30\n"                                                                                                         \
  "cmp=+chroma\n"                                                                                                      \
  "me_method=umh\n"                                                                                                    \
  "subq=7\n"                                                                                                           \
  "me_range=16\n"                                                                                                      \
  "g=250\n"                                                                                                            \
  "keyint_min=25\n"                                                                                                    \
  "sc_threshold=40\n"                                                                                                  \
  "i_qfactor=0.71\n"                                                                                                   \
  "b_strategy=1\n"                                                                                                     \
  "qcomp=0.6\n"                                                                                                        \
  "qmin=10\n"                                                                                                          \
  "qmax=51\n"                                                                                                          \
  "qdiff=4\n"

// The body shared by the psp, ps3 and mp4 entries: "coder=1", then the portable-player block, then
// the partitions, B-frames, reference and trellis lines; each entry appends its own bit rate lines
// after it. Adjacent string literals join into one, so every fragment must end its last line with
// a newline, or that line would run into the first line of whatever follows. The psp and mp4
// entries end up with identical text, and each entry repeats "sc_threshold=40", which the common
// block already sets.
#define PSP_BODY                                                                                                       \
  "coder=1\n" PORTABLE_COMMON "partitions=i4x4,i8x8,p8x8,b8x8\n"                                                       \
  "bf=3\n"                                                                                                             \
  "refs=1\n"                                                                                                           \
  "direct-pred=1\n"                                                                                                    \
  "trellis=2\n"

// Profiles are given as the generic codec option "profile" with the H.264
// profile number (66 baseline, 77 main), which the libx264 wrapper turns
// into x264's profile restriction.
constexpr TBuiltinPreset kPresets[] = {
    {"libx264-baseline", "coder=0\n"
                         "bf=0\n"
                         "weightb=0\n"
                         "8x8dct=0\n"
                         "wpredp=0\n"},
    {"libx264-default", "coder=1\n"
                        "flags=+loop\n"
                        "cmp=+chroma\n"
                        "partitions=i8x8,i4x4,p8x8,b8x8\n"
                        "me_method=hex\n"
                        "subq=7\n"
                        "me_range=16\n"
                        "g=250\n"
                        "keyint_min=25\n"
                        "sc_threshold=40\n"
                        "i_qfactor=0.71\n"
                        "b_strategy=1\n"
                        "qcomp=0.6\n"
                        "qmin=10\n"
                        "qmax=51\n"
                        "qdiff=4\n"
                        "bf=3\n"
                        "refs=3\n"
                        "direct-pred=1\n"
                        "trellis=1\n"
                        "mixed-refs=1\n"
                        "weightb=1\n"
                        "8x8dct=1\n"
                        "fast-pskip=1\n"
                        "wpredp=2\n"},
    {"libx264-fast", "preset=fast\n"},
    {"libx264-fast_firstpass", "preset=fast\n" FIRST_PASS},
    {"libx264-faster", "preset=faster\n"},
    {"libx264-faster_firstpass", "preset=faster\n" FIRST_PASS},
    {"libx264-fastfirstpass", "preset=medium\n" FIRST_PASS},
    {"libx264-hq", "preset=slow\n"},
    {"libx264-ipod320", "profile=66\n"
                        "level=13\n"
                        "refs=1\n"
                        "bf=0\n"
                        "maxrate=768000\n"
                        "bufsize=2000000\n"},
    {"libx264-ipod640", "profile=66\n"
                        "level=30\n"
                        "refs=1\n"
                        "bf=0\n"
                        "maxrate=10000000\n"
                        "bufsize=10000000\n"},
    {"libx264-lossless_fast", "preset=fast\n"
                              "qp=0\n"},
    {"libx264-lossless_max", "preset=placebo\n"
                             "qp=0\n"},
    {"libx264-lossless_medium", "preset=medium\n"
                                "qp=0\n"},
    {"libx264-lossless_slow", "preset=slow\n"
                              "qp=0\n"},
    {"libx264-lossless_slower", "preset=slower\n"
                                "qp=0\n"},
    {"libx264-lossless_ultrafast", "preset=ultrafast\n"
                                   "qp=0\n"},
    {"libx264-main", "profile=77\n"},
    {"libx264-max", "preset=placebo\n"},
    {"libx264-medium", "preset=medium\n"},
    {"libx264-medium_firstpass", "preset=medium\n" FIRST_PASS},
    {"libx264-normal", "preset=medium\n"},
    {"libx264-placebo", "preset=placebo\n"},
    {"libx264-placebo_firstpass", "preset=placebo\n" FIRST_PASS},
    {"libx264-slow", "preset=slow\n"},
    {"libx264-slow_firstpass", "preset=slow\n" FIRST_PASS},
    {"libx264-slower", "preset=slower\n"},
    {"libx264-slower_firstpass", "preset=slower\n" FIRST_PASS},
    // A first pass with the full analysis of the second.
    {"libx264-slowfirstpass", "preset=slow\n"
                              "fastfirstpass=0\n"},
    {"libx264-superfast", "preset=superfast\n"},
    // superfast already uses one reference, diamond search and no trellis;
    // a lower sub-pel setting than its own would be slower, not faster.
    {"libx264-superfast_firstpass", "preset=superfast\n"
                                    "fastfirstpass=1\n"
                                    "partitions=none\n"
                                    "8x8dct=0\n"},
    {"libx264-ultrafast", "preset=ultrafast\n"},
    // ultrafast is already as cheap as a first pass gets.
    {"libx264-ultrafast_firstpass", "preset=ultrafast\n"
                                    "fastfirstpass=1\n"},
    {"libx264-veryfast", "preset=veryfast\n"},
    {"libx264-veryfast_firstpass", "preset=veryfast\n" FIRST_PASS},
    {"libx264-veryslow", "preset=veryslow\n"},
    {"libx264-veryslow_firstpass", "preset=veryslow\n" FIRST_PASS},
    {"libx264-psp", PSP_BODY "b=1250000\n"
                             "maxrate=1500000\n"
                             "bufsize=4000000\n"
                             "bt=256000\n"
                             "sc_threshold=40\n"},
    {"libx264-ps3", PSP_BODY "maxrate=3500000\n"
                             "bufsize=4000000\n"
                             "bt=256000\n"
                             "sc_threshold=40\n"},
    {"libx264-ipod", "coder=0\n" PORTABLE_COMMON "partitions=i4x4,i8x8,p8x8\n"
                     "refs=1\n"
                     "direct-pred=1\n"
                     "trellis=2\n"
                     "b=1000000\n"
                     "maxrate=1250000\n"
                     "bufsize=4000000\n"
                     "bt=256000\n"
                     "sc_threshold=40\n"},
    {"libx264-mp4", PSP_BODY "b=1250000\n"
                             "maxrate=1500000\n"
                             "bufsize=4000000\n"
                             "bt=256000\n"
                             "sc_threshold=40\n"},
};

// Adding or removing an entry breaks the build until this count is changed, so a change to the
// table's size is always deliberate. Counting the entries above gives 40: seven in the
// baseline-to-fastfirstpass group, hq, the two ipod sizes, six lossless variants, and so on, up to
// psp, ps3, ipod and mp4 at the end.
static_assert(std::size(kPresets) == 40);

} // namespace

// The span is built straight from the array reference, so it covers all entries in table order and
// copies nothing. Callers that list the presets see them in the order written above, not sorted,
// since the table itself is not in strict alphabetical order.
std::span<const TBuiltinPreset> BuiltinPresets() {
  return kPresets;
}

// A linear scan over the table. The whole name must match, not a prefix: "LIBX264-Slow" finds the
// "libx264-slow" entry and never "libx264-slow_firstpass" or "libx264-slowfirstpass", because
// strcasecmp compares the strings to their terminating null.
const TBuiltinPreset *FindBuiltinPreset(std::string_view name) {
  // A string_view need not be null-terminated, while strcasecmp reads up to a terminating null, so
  // the name is copied into a std::string to get a terminated buffer.
  const std::string key(name);
  // Every name in the table is lowercase and distinct, so at most one entry can match, and the
  // order of the table never changes the result of a lookup.
  for (const TBuiltinPreset &p : kPresets)
    if (strcasecmp(p.Name, key.c_str()) == 0)
      return &p;
  // Reached when no entry matches, which includes an empty name, since no entry's name is empty;
  // callers must check for null before reading the entry's fields.
  return nullptr;
}
