// Patcher text for tests: object boxes, cords and the patcher around them.
#pragma once

#include <string>
#include <vector>

namespace kivtest::json {

// Joins strings into patcher JSON: box and cord each return one record, and patcher puts the lists
// of them into the enclosing object. Nothing is escaped, so ids, text and extra must already be
// valid JSON content.
inline std::string box(const char *id, const char *text, double x, double y, double w = 80, double h = 22)
{
    return std::string(R"({"box":{"kivclass":"newobj","id":")") + id + R"(","text":")" + text +
           R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
           std::to_string(h) + "]}}";
}

// `extra` is appended inside the cord's record (e.g. R"(,"midpoints":[...])").
inline std::string cord(const char *from, long outlet, const char *to, long inlet, const std::string &extra = "")
{
    // cord("a", 0, "b", 1) gives {"patchline":{"source":["a",0],"destination":["b",1]}}.
    return std::string(R"({"patchline":{"source":[")") + from + "\"," + std::to_string(outlet) +
           R"(],"destination":[")" + to + "\"," + std::to_string(inlet) + "]" + extra + "}}";
}

inline std::string patcher(const std::vector<std::string> &boxes, const std::vector<std::string> &cords)
{
    std::string s = R"({"patcher":{"boxes":[)";
    // The comma goes before every record but the first, so an empty list gives [].
    for (size_t i = 0; i < boxes.size(); ++i)
        s += (i ? "," : "") + boxes[i];
    s += R"(],"lines":[)";
    for (size_t i = 0; i < cords.size(); ++i)
        s += (i ? "," : "") + cords[i];
    return s + "]}}";
}

} // namespace kivtest::json
