// Posts of any flags, kind and text through the console's line assembly,
// checked against a plain model of the rows they must make.
//
// Input: records of [flags][kind][who][length][text...]; flags bit 4 runs
// an update pass after the post; who 0 none, 1 or 2 a poster (bit 2 frees
// and remakes that poster after the post).
#include "fuzzcases.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "jpatcherlib/dataview/kivwindow_private.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kivfuzz {

namespace {

struct ModelRow {
    int who;
    std::string text;
    long kind;
};

// The rows the posts must make: text joined by spaces, at most 2,049 bytes
// to a line and no character cut in two.
struct Model {
    std::vector<ModelRow> rows;
    std::string line;
    int who = 0;
    long kind = 0;
    long open = -1; // index of the row a later post may extend
    void close()
    {
        if (!line.empty()) {
            if (open >= 0)
                rows[size_t(open)].text += " " + line;
            else
                rows.push_back({who, line, kind});
        }
        line.clear();
        open = -1;
        who = 0;
        kind = 0;
    }
    void post(int poster, long k, long flags, std::string text)
    {
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if ((flags & 1) || ((flags & 8) && poster != who))
            close();
        if ((flags & 2) && !text.empty() && line.size() < KIVWINDOW_LINEMAX) {
            std::string prefix = line.empty() ? line : line + " ";
            size_t take = std::min(text.size(), KIVWINDOW_LINEMAX - prefix.size());
            if (take < text.size())
                while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80)
                    --take;
            line = prefix + text.substr(0, take);
        }
        if (flags & 2) {
            who = poster;
            kind = k;
        }
        if ((flags & 4) && !line.empty()) {
            if (open >= 0)
                rows[size_t(open)].text += " " + line;
            else {
                rows.push_back({who, line, kind});
                open = long(rows.size()) - 1;
            }
            line.clear();
        }
    }
};

t_class *consoleClass()
{
    static t_class *c = [] {
        t_class *k = class_new("fuzzconsole", nullptr, nullptr, sizeof(t_jkivwindow), nullptr, 0);
        t_class *v = class_new("fuzzviewer", nullptr, nullptr, sizeof(t_kivviewer), nullptr, 0);
        t_class *p = class_new("fuzzposter", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(gensym("nobox"), k);
        class_register(gensym("nobox"), v);
        class_register(gensym("nobox"), p);
        postrow_initclass();
        return k;
    }();
    return c;
}

} // namespace

int runConsolepost(const uint8_t *data, size_t size)
{
    t_class *cc = consoleClass();
    auto *console = static_cast<t_jkivwindow *>(object_alloc(cc));
    auto *viewer = static_cast<t_kivviewer *>(object_alloc(class_findbyname(gensym("nobox"), gensym("fuzzviewer"))));
    if (!console || !viewer || jkivwindow_initqueue(console) != 0)
        fail("no console");
    viewer->rows = linklist_new();
    console->viewer = viewer;
    prepost_empty(console); // the console whose pending poster is watched
    t_class *pc = class_findbyname(gensym("nobox"), gensym("fuzzposter"));
    t_object *posters[3] = {nullptr, static_cast<t_object *>(object_alloc(pc)),
                            static_cast<t_object *>(object_alloc(pc))};
    // A poster freed and remade is another poster to the model, but may get
    // the same address: name the model's posters by generation.
    int generation[3] = {0, 1, 2};
    int nextGeneration = 3;
    Model model;

    size_t i = 0;
    long posts = 0;
    while (i + 5 <= size && posts < KIVWINDOW_RINGSIZE) {
        long flags = data[i] & 15;
        bool pass = data[i] & 16;
        long kind = static_cast<int8_t>(data[i + 1]);
        int who = (data[i + 2] & 3) % 3;
        bool renew = data[i + 2] & 4;
        size_t len = size_t(data[i + 3]) | (size_t(data[i + 4]) << 8);
        i += 5;
        len = std::min(len, size - i);
        std::string text(reinterpret_cast<const char *>(data + i), len);
        i += len;
        text = text.c_str(); // a post's text ends at its first NUL
        jkivwindow_enqueue(console, posters[who], postrow_refname(posters[who]), kind, flags, text.c_str());
        model.post(generation[who], static_cast<int8_t>(kind), static_cast<int8_t>(flags), text);
        ++posts;
        if (renew && who) {
            // Freed before its pass: its rows and waiting posts lose it.
            jkivwindow_qfn(console);
            object_free(posters[who]);
            posters[who] = static_cast<t_object *>(object_alloc(pc));
            for (ModelRow &r : model.rows)
                if (r.who == generation[who])
                    r.who = 0;
            if (model.who == generation[who])
                model.who = 0;
            generation[who] = nextGeneration++;
        }
        if (pass)
            jkivwindow_qfn(console);
    }
    jkivwindow_qfn(console);
    if (console->count != 0)
        fail("posts left in the ring after a pass");

    if (linklist_getsize(viewer->rows) != t_atom_long(model.rows.size()))
        fail("a different number of rows than posted lines");
    for (size_t r = 0; r < model.rows.size(); ++r) {
        auto *row = static_cast<t_postrow *>(linklist_getindex(viewer->rows, t_atom_long(r)));
        const ModelRow &m = model.rows[r];
        if (!row->text || m.text != row->text)
            fail("a row's text differs from its posts");
        if (row->kind != static_cast<int8_t>(m.kind))
            fail("a row's kind differs from its post");
        if (row->order != t_int64(r))
            fail("a row's order is not its place");
        t_object *expected = nullptr;
        for (int w = 1; w < 3; ++w)
            if (m.who == generation[w])
                expected = posters[w];
        if (postrow_getobject(row) != expected)
            fail("a row names the wrong poster");
    }

    jkivwindow_freequeue(console);
    object_free(viewer->rows);
    object_free(viewer);
    object_free(console);
    object_free(posters[1]);
    object_free(posters[2]);
    return 0;
}

} // namespace kivfuzz
