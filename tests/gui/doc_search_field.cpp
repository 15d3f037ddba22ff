/*
 * Finds the page's search field and its focus ring by reading screen pixels alone, again and again
 * through waitReading until they match. The point that find returns is what focused measures from,
 * so the two share its offset from the field's top edge.
 */
#include "doc_search_field.h"

#include "app_session.h"

namespace docfield {

namespace {

// The search bar's grey.
constexpr long kBar = 0xececec;

} // namespace

std::optional<Point> find(apptest::KivProcess &kiv, const apptest::DesktopSession &desktop,
                          const apptest::ClientWindow &doc)
{
    const int x = doc.x + doc.width / 2;
    std::optional<Point> field;
    apptest::waitReading(kiv, [&] {
        int bar = -1;
        for (int y = doc.y; y < doc.y + 150 && bar < 0; ++y)
            if (desktop.pixel(x, y) == kBar)
                bar = y;
        // Runs only once a bar was found. The white must start within 20 rows of the bar's first
        // grey row: grey from y 100 and white from 112 give a point at y 122.
        for (int y = bar; bar >= 0 && y < bar + 20 && !field; ++y)
            if (desktop.pixel(x, y) == 0xffffff)
                field = Point{x, y + 10};
        return field.has_value();
    });
    return field;
}

bool focused(apptest::KivProcess &kiv, const apptest::DesktopSession &desktop, const Point &field, bool focused)
{
    const auto ring = [&] {
        // The 16 rows above the point reach past the field's top, which lies 10 rows up: for a
        // point at y 122 they are rows 106 to 121.
        for (int y = field.y - 16; y < field.y; ++y) {
            const long p = desktop.pixel(field.x, y);
            // Strong blue with weaker red and green, which neither white nor the bar's 0xececec
            // passes.
            if (p >= 0 && (p & 0xff) > 200 && ((p >> 16) & 0xff) < 120 && ((p >> 8) & 0xff) < 180)
                return true;
        }
        return false;
    };
    return apptest::waitReading(kiv, [&] { return ring() == focused; });
}

} // namespace docfield
