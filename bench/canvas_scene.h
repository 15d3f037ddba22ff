// The dense scene the canvas benchmarks paint: up to 1,000 object boxes in a
// 40 × 25 grid filling a 1280 × 800 view (every box visible), and up to 1,000
// straight cords, box i to box i + 41 (the next row, one column on), wrapping
// to the top so that the last row's cords span the whole view.
#pragma once

#include <cstdio>
#include <string>

namespace kivbench::scene {

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kColumns = 40;
constexpr int kPitchX = 32, kPitchY = 32;
constexpr int kBoxWidth = 28, kBoxHeight = 22;
constexpr int kMargin = 3; // box components reach this far past the box
constexpr int kCordStep = 41;
constexpr const char *kText = "pass";

struct Rect {
    int x, y, w, h;
};

inline Rect box(int i) { return {(i % kColumns) * kPitchX + 2, (i / kColumns) * kPitchY + 5, kBoxWidth, kBoxHeight}; }

// The cord that leaves box i reaches this box.
inline int cordEnd(int i, int boxes) { return (i + kCordStep) % boxes; }

// Outlet and inlet points of a cord: the bottom-left and top-left corners,
// as a one-outlet, one-inlet object box places them.
inline void cordPoints(int i, int boxes, float &x1, float &y1, float &x2, float &y2)
{
    Rect a = box(i), b = box(cordEnd(i, boxes));
    x1 = static_cast<float>(a.x) + 4.5f;
    y1 = static_cast<float>(a.y + a.h);
    x2 = static_cast<float>(b.x) + 4.5f;
    y2 = static_cast<float>(b.y);
}

// The scene as a patcher document: object boxes with the text text, or,
// with text null, boxes of the interface class cls; extra is more box
// fields ("\"key\":value,").
inline std::string document(int boxes, int cords, const char *text, const char *cls = "newobj",
                            const char *extra = "")
{
    std::string s = R"({"patcher":{"fileversion":1,"rect":[0.0,0.0,1280.0,800.0],"boxes":[)";
    char buf[320], field[96] = "";
    if (text)
        std::snprintf(field, sizeof field, R"("text":"%s",)", text);
    for (int i = 0; i < boxes; ++i) {
        Rect r = box(i);
        std::snprintf(buf, sizeof buf,
                      R"(%s{"box":{"id":"obj-%d","kivclass":"%s",%s%s"numinlets":1,"numoutlets":1,)"
                      R"("patching_rect":[%d.0,%d.0,%d.0,%d.0]}})",
                      i ? "," : "", i, text ? "newobj" : cls, field, extra, r.x, r.y, r.w, r.h);
        s += buf;
    }
    s += R"(],"lines":[)";
    for (int i = 0; i < cords && i < boxes; ++i) {
        std::snprintf(buf, sizeof buf, R"(%s{"patchline":{"source":["obj-%d",0],"destination":["obj-%d",0]}})",
                      i ? "," : "", i, cordEnd(i, boxes));
        s += buf;
    }
    return s + "]}}";
}

} // namespace kivbench::scene
