// opened: takes files the application opens but does not handle itself,
// reports their path, name and type, and can open a patcher when one comes.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/fileformat.h"
#include "kiv/inout.h"
#include "kiv/loader.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/pcontrol.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

namespace {

// Offers a file to the listening objects, which remember its path, name and type and report them
// from their outlets. The objects form a linked list from s_opened_head, and opened_load picks
// those whose type equals the file's or is this wildcard. For each one still alive, opened_exec
// stores the symbols, may open a patcher, and sets the qelem, whose callback opened_bang sends the
// report. A bang repeats the last report. The class is made on demand by opened_new.
constexpr t_fourcc kAnyType = KIV_FOURCC('-', '-', '-', '-');

// The path, file and typesym fields describe the last file taken and are empty symbols until then.
// The next field links the object into the list at s_opened_head, from which opened_free must
// remove it.
struct t_opened {
    t_object ob;
    t_qelem *qelem;
    t_outlet *left;
    t_outlet *middle;
    t_outlet *right;
    t_fourcc type;
    symbol *patchername;
    symbol *path;
    symbol *file;
    symbol *typesym;
    t_opened *next;
};

using kiv::objsys::as_method;

t_class *s_opened_class = nullptr;
t_opened *s_opened_head = nullptr;

// Sends the name as the argument of a "symbol" message, so that a file called "bang" is not taken
// for a bang.
void outSymbol(t_outlet *o, symbol *s)
{
    static symbol *const s_symbol = gensym("symbol");
    t_atom a;
    atom_setsym(&a, s);
    outlet_anything(o, s_symbol, 1, &a);
}

// Goes from right to left, so type and file name have arrived when the path comes out last.
void opened_bang(t_opened *x)
{
    outSymbol(x->right, x->typesym);
    outSymbol(x->middle, x->file);
    outSymbol(x->left, x->path);
}

symbol *fourccSymbol(t_fourcc type)
{
    // The highest byte comes first: 0x41424344 gives "ABCD".
    char s[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    for (char &c : s)
        if (c == 0)
            c = ' '; // a code with zero bytes still makes a four-character name
    // The loop above also turned the terminator into a blank, so it is put back.
    s[4] = 0;
    return gensym(s);
}

void opened_exec(t_opened *x, const char *name, short path, t_fourcc type)
{
    char full[MAX_PATH_CHARS];
    full[0] = 0;
    x->file = gensym(name);
    // If no full path can be built, the path is reported empty, while name and type are still
    // reported.
    if (path_topathname(path, name, full) != 0)
        full[0] = 0;
    x->path = gensym(full);
    x->typesym = fourccSymbol(type);
    if (x->patchername && x->patchername->name[0]) {
        // The search and the load share this writable copy, so the symbol's own text is not handed
        // out for change.
        char found[MAX_PATH_CHARS];
        std::snprintf(found, sizeof found, "%s", x->patchername->name);
        // Patcher files of this edition are JSON; the older text and binary
        // forms are found too.
        const t_fourcc types[] = {LOADER_TYPE_KIVB, LOADER_TYPE_TEXT, LOADER_TYPE_JSON};
        short foundpath = 0;
        t_fourcc foundtype = 0;
        if (locatefile_extended(found, &foundpath, &foundtype, types, 3) == 0) {
            if (void *p = fileload(found, foundpath))
                object_method(p, gensym("front"));
        } else {
            object_error(&x->ob, "can't open %s", x->patchername->name);
        }
    }
    // The report is left to the qelem instead of being sent from within the load call.
    qelem_set(x->qelem);
}

// Compares addresses without reading through x, so it can be asked about an object that has
// already been freed.
bool inList(t_opened *x)
{
    for (t_opened *o = s_opened_head; o; o = o->next)
        if (o == x)
            return true;
    return false;
}

void opened_assist(t_opened *, void *, long msg, long a, char *dst)
{
    if (!dst)
        return;
    if (msg == 1)
        std::snprintf(dst, 512, "%s", " bang Reports Opened Filename and Type");
    else if (msg == 2)
        std::snprintf(dst, 512, "%s", a == 0 ? " Pathname" : a == 1 ? " Filename" : " Four-character Type Code");
}

void opened_free(t_opened *x)
{
    // Walking the links themselves lets the head and later entries be unlinked in the same way.
    for (t_opened **p = &s_opened_head; *p; p = &(*p)->next) {
        if (*p == x) {
            *p = x->next;
            break;
        }
    }
    // The qelem calls back with this object as its argument, so it must not outlive it.
    if (x->qelem)
        qelem_free(x->qelem);
    x->qelem = nullptr;
}

void makeClass()
{
    if (s_opened_class)
        return;
    // No constructor is passed, because objects are made by direct calls to opened_new.
    t_class *c = class_new("opened", nullptr, as_method(opened_free), sizeof(t_opened), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(opened_bang), "bang", 0);
    class_addmethod(c, as_method(opened_assist), "assist", A_CANT, 0);
    s_opened_class = c;
}

} // namespace

extern "C" {

void *opened_new(symbol *type, symbol *patchername)
{
    static symbol *const s_empty = gensym("");
    makeClass();
    if (!s_opened_class)
        return nullptr;
    auto *x = static_cast<t_opened *>(object_alloc(s_opened_class));
    if (!x)
        return nullptr;
    x->qelem = qelem_new(x, as_method(opened_bang));
    // Outlets are made from right to left, so the one made last is the leftmost.
    x->right = outlet_new(x, nullptr);
    x->middle = outlet_new(x, nullptr);
    x->left = outlet_new(x, nullptr);
    x->type = kAnyType;
    if (type && type->name[0]) {
        // Most significant character first; a shorter name is padded with blanks.
        char c[4] = {' ', ' ', ' ', ' '};
        // Characters after the fourth are ignored: "AB" gives 'A', 'B' and two blanks, and "ABCDE"
        // gives "ABCD".
        for (int i = 0; i < 4 && type->name[i]; i++)
            c[i] = type->name[i];
        x->type = KIV_FOURCC(c[0], c[1], c[2], c[3]);
    }
    x->patchername = patchername ? patchername : s_empty;
    x->path = x->file = x->typesym = s_empty;
    // New objects go to the front, so opened_load serves the newest first.
    x->next = s_opened_head;
    s_opened_head = x;
    return x;
}

// Returns 1 if at least one object took the file, and 0 for a null name or when none did.
short opened_load(const char *name, short path, t_fourcc type)
{
    if (!name)
        return 0;
    // Opening a patcher may make or free opened objects: take a snapshot and
    // skip any that is gone by its turn.
    std::vector<t_opened *> takers;
    for (t_opened *o = s_opened_head; o; o = o->next)
        if (o->type == type || o->type == kAnyType)
            takers.push_back(o);
    short taken = 0;
    for (t_opened *o : takers) {
        if (!inList(o))
            continue;
        opened_exec(o, name, path, type);
        taken = 1;
    }
    return taken;
}

} // extern "C"
