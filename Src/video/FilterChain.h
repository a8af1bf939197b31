#pragma once
// The step every video filter graph of the engine shares: a filter text in
// the libraries' graph syntax ("crop=w=100:h=80,hflip") parsed into a graph
// between a source filter and a sink filter that are already in it. The
// converter's video output, the source-picture stage and the player build
// their graphs around this one step.
//
// Threads: the thread that owns the graph; needs the filter library loaded.

#include <string>

struct AVFilterContext;
struct AVFilterGraph;

// Parses text into graph, fed by output pad 0 of source (the text's "in")
// and feeding input pad 0 of sink (its "out"). The link lists the parser
// takes are freed here, whatever it returns. Returns the library's code:
// >= 0 when parsed, a negative error code otherwise (AVERROR(ENOMEM) when
// the lists cannot be allocated). The graph still has to be configured
// (avfilter_graph_config) by the caller.
int ParseFilterChain(AVFilterGraph *graph, const std::string &text, AVFilterContext *source, AVFilterContext *sink);
