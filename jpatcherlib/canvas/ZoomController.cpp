/*
 * Converts between canvas units, which are doubles, and whole pixels of one world component, using
 * a scale transform, its inverse and an origin offset. ZoomTo replaces the factor and both
 * transforms first and then walks the component tree, so a zoomable component works out its new
 * bounds with the new scale already in place. The two conversions for a given component go through
 * world pixels and leave the last step to JUCE.
 */
#include "jpatcherlib/canvas/ZoomController.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "jpatcherlib/canvas/ZoomableComponent.h"

namespace kiv {

namespace {

int clampToInt(double v)
{
    // fmax and fmin drop a NaN operand, so without this a NaN would come out as the lowest int.
    if (std::isnan(v))
        return 0;
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    return (int)std::fmin(std::fmax(v, lo), hi);
}

double roundHalfUp(double v)
{
    // nearbyint alone would take 2.5 to the even 2; the small push makes it 3, and -2.5 becomes
    // -2.
    return std::nearbyint(v + 1.5e-8);
}

} // namespace

ZoomController::ZoomController(juce::Component *rootComponent, juce::Component *worldComponent)
    : root(rootComponent), world(worldComponent)
{
    jassert(root != nullptr && world != nullptr);
}

void ZoomController::ZoomTo(double factor)
{
    zoom = factor;
    // Single precision on purpose: pixels follow the float factor (1.1 is not 1.1f).
    transform = juce::AffineTransform::scale((float)factor);
    inverse = transform.inverted();
    notifyZoom(root);
}

void ZoomController::notifyZoom(juce::Component *component)
{
    jassert(component != nullptr);
    // Parent before children: a child's pixels are worked out relative to its parent's place.
    if (auto *zoomable = dynamic_cast<ZoomableComponent *>(component))
        zoomable->updateComponentBounds();
    // By index and re-checked each step: a re-placed component may not keep
    // every child.
    for (int i = component->getNumChildComponents() - 1; i >= 0; --i)
        if (auto *child = component->getChildComponent(i))
            notifyZoom(child);
}

void ZoomController::worldToCanvas(int x, int y, double &cx, double &cy) const
{
    // Widened to 64 bits, since an x near the lowest int minus 32768 would overflow an int.
    const auto dx = (double)((std::int64_t)x - originX), dy = (double)((std::int64_t)y - originY);
    const auto &i = inverse;
    cx = (double)i.mat00 * dx + (double)i.mat01 * dy + (double)i.mat02;
    cy = (double)i.mat10 * dx + (double)i.mat11 * dy + (double)i.mat12;
}

void ZoomController::canvasToWorld(double cx, double cy, int &x, int &y) const
{
    const auto &t = transform;
    // Offset in double so that a far-off point clamps instead of overflowing.
    x = clampToInt(roundHalfUp((double)t.mat00 * cx + (double)t.mat01 * cy + (double)t.mat02) + originX);
    y = clampToInt(roundHalfUp((double)t.mat10 * cx + (double)t.mat11 * cy + (double)t.mat12) + originY);
}

void ZoomController::componentPositionToCanvas(juce::Component *component, int x, int y, double &cx,
                                               double &cy) const
{
    const auto p = world->getLocalPoint(component, juce::Point<int>(x, y));
    worldToCanvas(p.x, p.y, cx, cy);
}

void ZoomController::canvasToComponentPosition(juce::Component *component, double cx, double cy, int &x,
                                               int &y) const
{
    int wx = 0, wy = 0;
    canvasToWorld(cx, cy, wx, wy);
    // A null component stands for the screen, so the result is then a global position.
    const auto p = component != nullptr ? component->getLocalPoint(world, juce::Point<int>(wx, wy))
                                         : world->localPointToGlobal(juce::Point<int>(wx, wy));
    x = p.x;
    y = p.y;
}

} // namespace kiv
