// Helpers for drawing tests: contexts over image surfaces and pixel reads.
#pragma once

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "jpatcherlib/graphics/jgraphics_private.h"

namespace gfxtest {

struct Rgb {
    int r, g, b;
};

// An ARGB surface with a context on it, both freed at the end of the scope.
struct Canvas {
    t_jsurface *surface;
    t_jgraphics *g;
    explicit Canvas(int w = 64, int h = 64, double zoom = 1.0)
    {
        surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h);
        g = zoom == 1.0 ? jgraphics_create(surface) : jgraphics_create_zoomed(surface, zoom);
    }
    ~Canvas()
    {
        jgraphics_destroy(g);
        jgraphics_surface_destroy(surface);
    }
    // Fills the whole image opaque white first, so alpha does not hide colour.
    void white()
    {
        surface->image.clear(surface->image.getBounds(), juce::Colours::white);
    }
    juce::Colour at(int x, int y) const { return surface->image.getPixelAt(x, y); }
    Rgb rgb(int x, int y) const
    {
        auto c = at(x, y);
        return {c.getRed(), c.getGreen(), c.getBlue()};
    }
    // Pixels in the rectangle darker than mid grey.
    int ink(int x, int y, int w, int h) const
    {
        int n = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                n += at(i, j).getBrightness() < 0.5f && at(i, j).getAlpha() > 128;
        return n;
    }
};

inline ::testing::AssertionResult near(Rgb got, Rgb want, int tol = 1)
{
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ") want (" << want.r
                                         << ", " << want.g << ", " << want.b << ")";
}

} // namespace gfxtest
