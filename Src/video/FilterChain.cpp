/*
 * Adds the picture source and sink that every engine video graph starts and ends with, and parses
 * a filter text into the graph between them. Callers make the ends with CreatePictureGraphEnds,
 * pass them to ParseFilterChain, and then configure the graph themselves.
 */
#include "video/FilterChain.h"

#include "core/AVOwners.h"
#include "core/FFmpegEntries.h"
#include "core/StrFormat.h"

#include <cerrno>

int ParseFilterChain(AVFilterGraph *graph, const std::string &text, AVFilterContext *source, AVFilterContext *sink) {
  TFilterInOutPtr outputsOwner(ff.avfilter_inout_alloc());
  TFilterInOutPtr inputsOwner(ff.avfilter_inout_alloc());
  if (!outputsOwner || !inputsOwner)
    return AVERROR(ENOMEM);
  // The parser takes both lists and hands back what it did not use.
  AVFilterInOut *outputs = outputsOwner.release();
  AVFilterInOut *inputs = inputsOwner.release();
  outputs->name = ff.av_strdup("in");
  outputs->filter_ctx = source;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = ff.av_strdup("out");
  inputs->filter_ctx = sink;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  const int parsed = ff.avfilter_graph_parse_ptr(graph, text.c_str(), &inputs, &outputs, nullptr);
  // Whatever link entries the parser left unused come back here, so the owners free them on
  // return, on success or failure alike.
  inputsOwner.reset(inputs);
  outputsOwner.reset(outputs);
  return parsed;
}

int CreatePictureGraphEnds(AVFilterGraph *graph, int width, int height, AVPixelFormat format, AVRational sampleAspect,
                           AVFilterContext *&source, AVFilterContext *&sink, const char *&failed) {
  // A zero or negative part, e.g. 0/0 or -1/1, becomes 0/1, so the buffer source gets a
  // well-formed aspect.
  if (sampleAspect.num <= 0 || sampleAspect.den <= 0)
    sampleAspect = AVRational{0, 1};
  const std::string sourceArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d", width,
                                        height, static_cast<int>(format), sampleAspect.num, sampleAspect.den);
  // Both ends start out null and failed is set before each attempt, so an early return leaves the
  // unmade end null and names it.
  source = sink = nullptr;
  failed = "buffer";
  int ret = ff.avfilter_graph_create_filter(&source, ff.avfilter_get_by_name("buffer"), "src", sourceArgs.c_str(),
                                            nullptr, graph);
  if (ret < 0)
    return ret;
  failed = "buffersink";
  ret = ff.avfilter_graph_create_filter(&sink, ff.avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
  // The empty name means both ends were made.
  if (ret >= 0)
    failed = "";
  return ret;
}
