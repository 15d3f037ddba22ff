// The sample drawings of the graphics test box, each drawing into a context
// at the given width and height (or in a unit square scaled to it).
#pragma once

#include "kiv/jgraphics.h"
#include "kiv/jsvg.h"

using t_tester_snippet = void (*)(t_jgraphics *g, double w, double h);

constexpr int kTesterSnippetCount = 30;
extern const t_tester_snippet g_tester_snippets[kTesterSnippetCount];

// What the image, SVG and text-layout snippets read from the box being painted.
struct TesterSource {
    t_jsurface *image = nullptr;
    t_jsvg_drawing *svg = nullptr;
    const char *text = "testing the textlayout stuff";
};
// Set for the duration of one paint.
extern TesterSource *g_tester_current;

void tester_snippet_image(t_jgraphics *g, double w, double h);
void tester_snippet_svg(t_jgraphics *g, double w, double h);
