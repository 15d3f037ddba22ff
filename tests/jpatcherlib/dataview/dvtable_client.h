// A data view client for the table component's tests: rows are small
// numbers, each with a text per column and a value; it logs what the table
// reports ("selected a 2", "begin v 1", "value v 1 1", "end v 1", …).
// Also "dvtable", a box showing a data view with this client in every view
// of its patcher, for tests in a real patcher window.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace dvtable {

using kiv::objsys::as_method;

inline t_rowref row(long n) { return reinterpret_cast<t_rowref>(n); }
inline long rowNumber(t_rowref r) { return long(reinterpret_cast<intptr_t>(r)); }

struct State {
    std::map<long, std::map<std::string, std::string>> text; // row, column, text
    std::map<long, long> value;
    long kind = 0;    // answered to the row component message
    long options = 0;
    bool colourByCell = false;
    std::vector<std::string> log;
    int sortdata = 0;
    std::vector<std::string> navigated; // texts given to the type-ahead, in order
    std::map<long, t_object *> objects;  // the object of a row, when it has one

    std::string lastLog(const std::string &prefix) const
    {
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0)
                return *it;
        return {};
    }
};

struct Client {
    t_object ob;
    State *st;
};

inline std::string cellName(t_symbol *col, t_rowref rr)
{
    return std::string(col ? col->name : "-") + " " + std::to_string(rowNumber(rr));
}

inline long getcelltext(Client *x, t_symbol *col, t_rowref rr, char *buf, long size)
{
    const std::string &t = x->st->text[rowNumber(rr)][col ? col->name : ""];
    std::snprintf(buf, size_t(size), "%s", t.c_str());
    return 0;
}

inline long getcellvalue(Client *x, t_symbol *, t_rowref rr, long *count, t_atom *av)
{
    if (*count >= 1) {
        atom_setlong(av, x->st->value[rowNumber(rr)]);
        *count = 1;
    }
    return 0;
}

inline long selected(Client *x, t_symbol *col, t_rowref rr)
{
    x->st->log.push_back("selected " + cellName(col, rr));
    return 0;
}

inline void selectedrow(Client *x, t_rowref rr) { x->st->log.push_back("selectedrow " + std::to_string(rowNumber(rr))); }
inline void doubleclick(Client *x, t_symbol *col, t_rowref rr) { x->st->log.push_back("doubleclick " + cellName(col, rr)); }

inline void setvalue(Client *x, t_symbol *col, t_rowref rr, long ac, t_atom *av)
{
    std::string s = "value " + cellName(col, rr);
    for (long i = 0; i < ac; i++)
        s += " " + std::to_string(atom_getlong(av + i));
    if (ac >= 1)
        x->st->value[rowNumber(rr)] = long(atom_getlong(av));
    x->st->log.push_back(s);
}

inline void beginchange(Client *x, t_symbol *col, t_rowref rr) { x->st->log.push_back("begin " + cellName(col, rr)); }
inline void endchange(Client *x, t_symbol *col, t_rowref rr) { x->st->log.push_back("end " + cellName(col, rr)); }

inline void rowcomponent(Client *x, t_symbol *, t_rowref, long *kind, long *options)
{
    *kind = x->st->kind;
    *options = x->st->options;
}

inline void sortdata(Client *x, t_symbol *, void *) { x->st->sortdata++; }

inline t_object *getrowobject(Client *x, t_rowref rr)
{
    auto it = x->st->objects.find(rowNumber(rr));
    return it == x->st->objects.end() ? nullptr : it->second;
}

// Cells of column "a" are red, of any other column green.
inline void getcellcolor(Client *, t_symbol *col, t_rowref, long, t_jrgba *c)
{
    *c = (col && std::strcmp(col->name, "a") == 0) ? t_jrgba{1, 0, 0, 1} : t_jrgba{0, 1, 0, 1};
}

inline t_class *clientClass(bool colourByCell)
{
    static t_class *plain = nullptr, *coloured = nullptr;
    t_class *&c = colourByCell ? coloured : plain;
    if (c)
        return c;
    c = class_new(colourByCell ? "dvtableclient_cc" : "dvtableclient", nullptr, nullptr, sizeof(Client), nullptr, 0);
    class_addmethod(c, as_method(getcelltext), "getcelltext", A_CANT, 0);
    class_addmethod(c, as_method(getcellvalue), "getcellvalue", A_CANT, 0);
    class_addmethod(c, as_method(selected), "selected", A_CANT, 0);
    class_addmethod(c, as_method(selectedrow), "selectedrow", A_CANT, 0);
    class_addmethod(c, as_method(doubleclick), "doubleclick", A_CANT, 0);
    class_addmethod(c, as_method(setvalue), "setvalue", A_CANT, 0);
    class_addmethod(c, as_method(beginchange), "beginchange", A_CANT, 0);
    class_addmethod(c, as_method(endchange), "endchange", A_CANT, 0);
    class_addmethod(c, as_method(rowcomponent), "rowcomponent", A_CANT, 0);
    class_addmethod(c, as_method(sortdata), "sortdata", A_CANT, 0);
    class_addmethod(c, as_method(getrowobject), "getrowobject", A_CANT, 0);
    if (colourByCell)
        class_addmethod(c, as_method(getcellcolor), "getcellcolor", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    return c;
}

inline Client *newClient(State *st, bool colourByCell = false)
{
    auto *x = static_cast<Client *>(object_alloc(clientClass(colourByCell)));
    x->st = st;
    return x;
}

// A data view with its client and columns "a" and "b" (both text) and rows
// 1..n whose "a" texts are given.
struct Table {
    State st;
    Client *client = nullptr;
    t_object *dv = nullptr;

    explicit Table(const std::vector<std::string> &texts = {}, bool colourByCell = false)
    {
        jdataview_initclass();
        client = newClient(&st, colourByCell);
        dv = jdataview_new();
        jdataview_setclient(dv, &client->ob);
        jdataview_addcolumn(dv, gensym("a"), nullptr);
        jdataview_addcolumn(dv, gensym("b"), nullptr);
        for (size_t i = 0; i < texts.size(); i++) {
            st.text[long(i + 1)]["a"] = texts[i];
            jdataview_addrow(dv, row(long(i + 1)));
        }
    }
    ~Table()
    {
        object_free(dv);
        object_free(&client->ob);
    }
    t_object *col(const char *name) const { return jdataview_getnamedcolumn(dv, gensym(name)); }
};

} // namespace dvtable
