#include "video/FilterChain.h"

#include "core/AVOwners.h"
#include "core/FFmpegEntries.h"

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
  inputsOwner.reset(inputs);
  outputsOwner.reset(outputs);
  return parsed;
}
