#pragma once
// The steps every video filter graph of the engine shares: the picture
// source and sink at its ends, and a filter text in the libraries' graph
// syntax ("crop=w=100:h=80,hflip") parsed into the graph between them. The
// converter's video output, the source-picture stage and the player build
// their graphs around these steps.
//
// Threads: the thread that owns the graph; needs the filter library loaded.

#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

struct AVFilterContext;
struct AVFilterGraph;

// Adds the two ends of a picture graph to graph: a "buffer" source named
// "src" taking pictures of width x height in format (time base 1/1000000;
// a sample aspect without a value counts as unknown) and a "buffersink"
// named "out". Returns the library's code: >= 0 when both are made;
// otherwise failed names the filter that could not be made ("buffer" or
// "buffersink").
int CreatePictureGraphEnds(AVFilterGraph *graph, int width, int height, AVPixelFormat format, AVRational sampleAspect,
                           AVFilterContext *&source, AVFilterContext *&sink, const char *&failed);

// Parses text into graph, fed by output pad 0 of source (the text's "in")
// and feeding input pad 0 of sink (its "out"). The link lists the parser
// takes are freed here, whatever it returns. Returns the library's code:
// >= 0 when parsed, a negative error code otherwise (AVERROR(ENOMEM) when
// the lists cannot be allocated). The graph still has to be configured
// (avfilter_graph_config) by the caller.
int ParseFilterChain(AVFilterGraph *graph, const std::string &text, AVFilterContext *source, AVFilterContext *sink);
