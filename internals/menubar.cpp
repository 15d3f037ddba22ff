// The "menubar" box: its records, its script messages, saving and editing.
// Building the bar and the "menubar" receiver are in menubar_bar.cpp.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/atom_values.h"
#include "core/kernel/objsys_internal.h"
#include "internals/menubar_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/jdialog.h"
#include "kiv/jmenu_enum.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace kiv::menubar {

namespace {

// Keeps a box's menus as an array of records and rebuilds them from messages. menubar_new() binds
// "#X" to the new box, so the script lines that follow reach its handlers: "about" starts reading,
// "menutitle" defines a menu before its "item" lines, and "end" lets go of "#X". Items read from a
// script get their commands when enable() builds the bar. writeScript() turns the records back
// into the same messages, for saving and for the edit window, whose text acceptScript() evaluates
// in place of the old menus.
t_class *s_menubar = nullptr;
t_class *s_mbitem = nullptr;

symbol *S(const char *s) { return gensym(s); }
symbol *poundX() { return gensym("#X"); }

bool isLong(const t_atom *a) { return atom_gettype(a) == A_LONG; }

// The atoms' text, symbols as they stand.
std::string textOfAtoms(long ac, const t_atom *av)
{
    if (ac <= 0 || !av)
        return {};
    char *text = nullptr;
    long size = 0;
    // A failed conversion gives the same empty string as no atoms, so callers have one case to
    // handle. On success the text belongs to this function and is released after the copy.
    if (atom_gettext(ac, av, &size, &text, 0x2) != KERNEL_ERR_NONE || !text)
        return {};
    std::string s(text);
    sysmem_freeptr(text);
    return s;
}

void setupRecords(t_menubar *x, bool keepOutlets)
{
    static const char *const titles[4] = {"Application", "File", "Edit", "Window"};
    // Each record is overwritten whole, so unless the box is new, clearRecords() must have
    // released its contents first. Only the outlet can be carried over, because outlets belong to
    // the box and outlast a change of menus.
    for (long r = 0; r < kRecords; ++r) {
        t_menurecord &rec = x->records[r];
        t_outlet *outlet = keepOutlets ? rec.outlet : nullptr;
        rec = t_menurecord{};
        rec.outlet = outlet;
        // Lists exist for File, Edit and the custom menus below count. Other records keep a null
        // items, which append, buildMenu() and writeItems() test for.
        if (r == kFileRecord || r == kEditRecord || (r >= kFirstCustom && r < x->count))
            rec.items = linklist_new();
        // Built-in menus count as defined from the start, custom ones only after their menutitle
        // message.
        rec.defined = r < kFirstCustom ? 1 : 0;
        if (r == kFileRecord) {
            rec.commandmenu = S("customfile");
            rec.menuname = S("customfilemenu");
        } else if (r == kEditRecord) {
            rec.commandmenu = S("customedit");
            rec.menuname = S("customeditmenu");
        } else {
            // A generated name keeps the menus of two boxes apart; clearRecords() gives it back.
            rec.menuname = symbol_unique();
        }
        if (r < 4)
            rec.title = S(titles[r]);
    }
}

// Frees what the records hold: their commands, custom menus and items.
void clearRecords(t_menubar *x)
{
    for (long r = 0; r < kRecords; ++r) {
        t_menurecord &rec = x->records[r];
        // Commands leave their menu before they are freed with the list, and the menu itself goes
        // after that. Built-in menus are not held by the record, so they are looked up by name.
        if (rec.commands) {
            t_jmenu *menu = r >= kFirstCustom ? rec.menu : jmenu_lookup(rec.menuname);
            if (menu)
                for (long i = 0, n = long(linklist_getsize(rec.commands)); i < n; ++i)
                    jmenu_clearcommands(menu, static_cast<t_jcommand *>(linklist_getindex(rec.commands, i)));
            object_free(rec.commands);
            rec.commands = nullptr;
        }
        if (rec.menu) {
            object_free(rec.menu);
            rec.menu = nullptr;
        }
        if (rec.items) {
            object_free(rec.items);
            rec.items = nullptr;
        }
        rec.defined = 0;
        // File and Edit use fixed names, which must not be released; the other records got theirs
        // from symbol_unique().
        if (r != kFileRecord && r != kEditRecord && rec.menuname)
            symbol_unique_release(rec.menuname);
        rec.menuname = nullptr;
    }
    // The table points at items that were just freed with their lists.
    if (x->itemtable)
        x->itemtable->clear();
}

t_mbitem *newItem(long record, long number, const char *text, bool appended)
{
    auto *item = static_cast<t_mbitem *>(object_alloc(s_mbitem));
    if (!item)
        return nullptr;
    // The text is taken apart once, here: "Export/E" gives the label "Export" and the key 'E'. The
    // new item is in no list yet, so the caller must append it to a record's items to have it
    // freed later.
    ItemText t = parseItemText(text);
    item->menu = record;
    item->number = number;
    item->text = S(t.label.c_str());
    item->key = t.key;
    item->enabled = t.enabled ? 1 : 0;
    item->appended = appended ? 1 : 0;
    return item;
}

bool reading(t_menubar *x, symbol *s)
{
    // Outside a script the message is reported under its own name, and the caller then drops it.
    if (!x->reading)
        object_error(&x->ob, "%s: not reading a script", s->name);
    return x->reading != 0;
}

void badArguments(t_menubar *x, symbol *s) { object_error(&x->ob, "%s: bad or missing arguments", s->name); }

// ---- script messages ----

void menubar_about(t_menubar *x, symbol *s, long ac, t_atom *av)
{
    if (ac <= 0) {
        badArguments(x, s);
        return;
    }
    // This opens the script: file, edit, menutitle and item are refused until it has run. A
    // message without text returns above and leaves the reading state as it was.
    x->reading = 1;
    x->about = S(textOfAtoms(ac, av).c_str());
}

// "file" and "edit": item number, text.
void menubar_fileedit(t_menubar *x, symbol *s, long ac, t_atom *av)
{
    if (!reading(x, s))
        return;
    if (ac < 2 || !isLong(av)) {
        badArguments(x, s);
        return;
    }
    // One handler serves both messages, so the selector picks the record.
    const long r = s == S("file") ? kFileRecord : kEditRecord;
    std::string text = textOfAtoms(ac - 1, av + 1);
    // The item only joins the list here; a bar already in place shows it after the next enable().
    if (t_mbitem *item = newItem(r, long(atom_getlong(av)), text.c_str(), false))
        linklist_append(x->records[r].items, item);
}

void menubar_menutitle(t_menubar *x, symbol *s, long ac, t_atom *av)
{
    if (!reading(x, s))
        return;
    if (ac < 2 || !isLong(av)) {
        badArguments(x, s);
        return;
    }
    // Menu numbers start at 1 here, so menu 5 is records[4]. Numbers 1 to 4 stand for the built-in
    // menus, which cannot be retitled.
    const long n = long(atom_getlong(av));
    if (n < 5) {
        object_error(&x->ob, "menutitle: index must be >= 5 (was %ld)", n);
        return;
    }
    if (n > x->count) {
        object_error(&x->ob, "menutitle: index must be <= %ld (was %ld)", x->count, n);
        return;
    }
    t_menurecord &rec = x->records[n - 1];
    // A second title for a menu replaces its menu object, which the bar in
    // place must not go on showing: the bar comes down meanwhile.
    const bool shown = x->enabled && rec.menu;
    if (shown)
        disable(x);
    rec.title = S(textOfAtoms(ac - 1, av + 1).c_str());
    rec.commandmenu = rec.title;
    rec.defined = 1;
    if (rec.menu) {
        // The old commands go with the old menu. Clearing the pointer keeps the next buildMenu()
        // from trying to remove freed commands from the new menu.
        if (rec.commands) {
            object_free(rec.commands);
            rec.commands = nullptr;
        }
        object_free(rec.menu);
    }
    symbol *none = S("");
    // The new menu starts without the box's items; rec.items is kept, and the next enable() puts
    // those items into it.
    rec.menu = jmenu_new(rec.menuname, rec.title, none, none, none, none, none, nullptr, 0, 0, nullptr);
    if (shown)
        enable(x);
}

// Menu number, item number, text. Errors name the menu number.
bool customItemArgs(t_menubar *x, symbol *s, long ac, t_atom *av, long *menu)
{
    if (ac < 3 || !(isLong(av) || isLong(av + 1))) {
        badArguments(x, s);
        return false;
    }
    *menu = long(atom_getlong(av));
    return true;
}

void menubar_item(t_menubar *x, symbol *s, long ac, t_atom *av)
{
    if (!reading(x, s))
        return;
    long n = 0;
    if (!customItemArgs(x, s, ac, av, &n))
        return;
    // n is the menu's number, and these limits keep n - 1 within the custom records this box has.
    if (n < 5 || n > x->count) {
        object_error(&x->ob, "item: %ld illegal as item number", n);
        return;
    }
    t_menurecord &rec = x->records[n - 1];
    if (!rec.defined) {
        object_error(&x->ob, "item: menu %ld not initialized with menutitle message", n);
        return;
    }
    // The first two atoms are the menu and item numbers and the rest is text: "item 5 3 Red" adds
    // an item numbered 3 with the label "Red" to records[4].
    std::string text = textOfAtoms(ac - 2, av + 2);
    if (t_mbitem *item = newItem(n - 1, long(atom_getlong(av + 1)), text.c_str(), false))
        linklist_append(rec.items, item);
}

// Unlike item, this needs no open script and puts the command into an existing menu at once. The
// appended flag makes buildMenu() pass the item over, so its command lasts until the next build,
// while the item stays in the list and is saved like the others.
void menubar_append(t_menubar *x, symbol *s, long ac, t_atom *av)
{
    long n = 0;
    if (!customItemArgs(x, s, ac, av, &n))
        return;
    if (n < 5 || n > x->count) {
        object_error(&x->ob, "append: %ld illegal as item number", n);
        return;
    }
    t_menurecord &rec = x->records[n - 1];
    if (!rec.items) {
        object_error(&x->ob, "append: menu %ld not initialized", n);
        return;
    }
    std::string text = textOfAtoms(ac - 2, av + 2);
    t_mbitem *item = newItem(n - 1, long(atom_getlong(av + 1)), text.c_str(), true);
    if (!item)
        return;
    linklist_append(rec.items, item);
    if (rec.menu)
        addCommandFor(x, rec.menu, rec, item);
}

// The next three numbers take over standard File commands: a nonzero one is sent out the File
// outlet by notify(), while zero leaves the command to the application.
void menubar_open(t_menubar *x, t_atom_long n) { x->openitem = long(n); }
void menubar_newitem(t_menubar *x, t_atom_long n) { x->newitem = long(n); }
void menubar_saveas(t_menubar *x, t_atom_long n) { x->saveasitem = long(n); }
void menubar_closeitem(t_menubar *x) { x->closeflag = 1; }

void menubar_end(t_menubar *x)
{
    x->reading = 0;
    // Another box made in the meantime may have taken "#X", so only this box's own binding is
    // undone.
    if (poundX()->thing == &x->ob)
        poundX()->thing = nullptr;
}

// File 1, Edit 2, custom 5 ... count.
t_jmenu *menuNumbered(t_menubar *x, t_atom_long n)
{
    if (n == 1)
        return jmenu_lookup(x->records[kFileRecord].menuname);
    if (n == 2)
        return jmenu_lookup(x->records[kEditRecord].menuname);
    // Custom menus are numbered one above their record index, 5 for records[4]. Any other number,
    // or a menu not yet titled, gives null, and the callers then ignore the message.
    if (n >= 5 && n <= x->count)
        return x->records[n - 1].menu;
    return nullptr;
}

void menubar_checkitem(t_menubar *x, t_atom_long menu, t_atom_long item, t_atom_long flag)
{
    // The item number goes to the menu as given, without a search for it among the numbers in the
    // box's own item list.
    if (t_jmenu *m = menuNumbered(x, menu))
        jmenu_checkitem(m, long(item), long(flag));
}

void menubar_markitem(t_menubar *x, t_atom_long menu, t_atom_long item, t_atom_long flag)
{
    if (t_jmenu *m = menuNumbered(x, menu))
        jmenu_markitem(m, long(item), long(flag));
}

void menubar_enableitem(t_menubar *x, t_atom_long menu, t_atom_long item, t_atom_long flag)
{
    if (t_jmenu *m = menuNumbered(x, menu))
        jmenu_enableitem(m, long(item), long(flag));
}

// ---- enabling ----

void doEnable(t_menubar *x, symbol *, short, t_atom *) { enable(x); }
void doDisable(t_menubar *x, symbol *, short, t_atom *) { disable(x); }

void menubar_int(t_menubar *x, t_atom_long n)
{
    // x->enabled changes only when the deferred call runs. Two 1s in a row may therefore both be
    // deferred, and the second enable() then finds the flag set and returns.
    if (n && !x->enabled)
        defer(x, as_method(doEnable), nullptr, 0, nullptr);
    else if (!n && x->enabled)
        defer(x, as_method(doDisable), nullptr, 0, nullptr);
}

// ---- saving and editing ----

using kiv::atoms::longAtom;
using kiv::atoms::symAtom;

// Unlike appendLiteralLine(), this adds no end-of-line atom itself. The count is passed as a
// short, which limits how many atoms a line can have.
void insertLine(void *b, std::vector<t_atom> atoms) { binbuf_insert(b, nullptr, short(atoms.size()), atoms.data()); }

// The edit window's text is read back as typed text, where "#1" is a word and
// not an argument, as binbuf_insert would make it. Appending takes the words
// as typed text instead, so a leading '$', a lone ';' or ',' and backslashes
// are escaped to stay in them.
void appendLiteralLine(void *b, std::vector<t_atom> atoms)
{
    // The vector is this function's own copy, so rewriting symbols leaves the caller's line alone.
    for (t_atom &a : atoms) {
        if (atom_gettype(&a) != A_SYM)
            continue;
        const char *t = atom_getsym(&a)->name;
        // "$1" becomes "\$1", ";" becomes "\;" and "a\b" becomes "a\\b", while ";x" stays as it
        // is.
        const bool lead = *t == '$' || ((*t == ';' || *t == ',') && !t[1]);
        if (!lead && !std::strchr(t, '\\'))
            continue;
        std::string e = lead ? "\\" : "";
        for (const char *c = t; *c; ++c) {
            if (*c == '\\')
                e.push_back('\\');
            e.push_back(*c);
        }
        a = symAtom(S(e.c_str()));
    }
    // The true end of the line is an A_SEMI atom, distinct from a ';' symbol that belongs to the
    // text.
    t_atom semi;
    semi.a_type = A_SEMI;
    semi.a_w.w_long = 0;
    atoms.push_back(semi);
    binbuf_append(b, nullptr, short(atoms.size()), atoms.data());
}

// A word as an atom: a number when it reads as one and writes back the same,
// else a symbol, so that ";", "," and "$" in a text stay in it instead of
// ending the line or becoming an argument when the script is read again.
t_atom wordAtom(const std::string &word)
{
    long ac = 0;
    t_atom *av = nullptr;
    t_atom a = symAtom(S(word.c_str()));
    // "12" becomes a long, but "007" would be written back as "7", so it stays a symbol and keeps
    // its zeros. A word that parses into several atoms stays whole as well.
    if (atom_setparse(&ac, &av, word.c_str()) == KERNEL_ERR_NONE && av && ac == 1 &&
        (atom_gettype(av) == A_LONG || atom_gettype(av) == A_FLOAT) && textOfAtoms(1, av) == word)
        a = av[0];
    // The parser's array is released whether or not its atom was taken; the atom itself was
    // copied.
    sysmem_freeptr(av);
    return a;
}

// The words of a text (split at blanks), appended. An empty text or one of
// blanks only is kept as one word: written as nothing it would read back as a
// message without its text.
void appendText(std::vector<t_atom> &line, const std::string &text)
{
    if (text.find_first_not_of(' ') == std::string::npos) {
        line.push_back(symAtom(S(text.c_str())));
        return;
    }
    size_t at = 0;
    // In "Save  As" the words span 0 to 4 and 6 to 8, so a run of blanks only separates words and
    // its length is not kept.
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        // When no blank follows, find() gives npos, and min() turns that into the end of the text.
        const size_t end = std::min(text.find(' ', start), text.size());
        line.push_back(wordAtom(text.substr(start, end - start)));
        at = end;
    }
}

void writeItems(void *b, void (*insertLine)(void *, std::vector<t_atom>), const t_menurecord &rec,
                std::vector<t_atom> head)
{
    if (!rec.items)
        return;
    for (long i = 0, n = long(linklist_getsize(rec.items)); i < n; ++i) {
        auto *item = static_cast<t_mbitem *>(linklist_getindex(rec.items, i));
        // Each item starts from a fresh copy of the head, which holds the message name and, for
        // custom menus, the menu number.
        std::vector<t_atom> line = head;
        line.push_back(longAtom(item->number));
        appendText(line, writeItemText(item));
        insertLine(b, line);
    }
}

void writeScript(t_menubar *x, void *b, bool withNew)
{
    symbol *X = poundX();
    // A patcher file holds the lines as a box's saved lines; the edit window
    // holds typed text.
    auto insertLine = withNew ? &kiv::menubar::insertLine : &appendLiteralLine;
    // The creation line is left out for the edit window, because that text is evaluated into an
    // existing box whose count and outlets stay.
    if (withNew)
        insertLine(b, {symAtom(S("#N")), symAtom(S("menubar")), longAtom(x->count), longAtom(x->flags)});
    // This message has to come before the menus, since it opens the reading state that file, edit,
    // menutitle and item check.
    std::vector<t_atom> about = {symAtom(X), symAtom(S("about"))};
    appendText(about, x->about ? x->about->name : "");
    insertLine(b, about);
    // Zero is what a fresh or cleared box holds, so leaving the line out reads back the same.
    if (x->openitem)
        insertLine(b, {symAtom(X), symAtom(S("open")), longAtom(x->openitem)});
    if (x->newitem)
        insertLine(b, {symAtom(X), symAtom(S("newitem")), longAtom(x->newitem)});
    if (x->saveasitem)
        insertLine(b, {symAtom(X), symAtom(S("saveas")), longAtom(x->saveasitem)});
    if (x->closeflag)
        insertLine(b, {symAtom(X), symAtom(S("closeitem"))});
    writeItems(b, insertLine, x->records[kFileRecord], {symAtom(X), symAtom(S("file"))});
    writeItems(b, insertLine, x->records[kEditRecord], {symAtom(X), symAtom(S("edit"))});
    for (long r = kFirstCustom; r < x->count; ++r) {
        const t_menurecord &rec = x->records[r];
        if (!rec.defined || !rec.title)
            continue;
        // The title goes ahead of its items, because item is refused for a menu that is not yet
        // defined. Record 4 is written as menu 5.
        std::vector<t_atom> title = {symAtom(X), symAtom(S("menutitle")), longAtom(r + 1)};
        appendText(title, rec.title->name);
        insertLine(b, title);
        writeItems(b, insertLine, rec, {symAtom(X), symAtom(S("item")), longAtom(r + 1)});
    }
    insertLine(b, {symAtom(X), symAtom(S("end"))});
}

void menubar_save(t_menubar *x, void *b)
{
    if (b)
        writeScript(x, b, true);
}

// The script opens in the box editor next to the box; Return starts a new
// line there, and an accepted text replaces the menus.
void menubar_dblclick(t_menubar *x)
{
    t_object *box = nullptr;
    if (object_obex_lookup(x, gensym("#B"), &box) != 0 || !box)
        return;
    const std::string text = kiv::menubar::scriptText(x);
    char *edited = nullptr;
    if (jdialog_boxeditorwindow(box, nullptr, "menubar script", text.c_str(), 0, &edited) == 0 && edited)
        kiv::menubar::acceptScript(x, edited);
    // The returned text is this function's to release, and acceptScript() has made its own copy by
    // now. A null result leaves the menus as they were.
    if (edited)
        sysmem_freeptr(edited);
}

void menubar_notify(t_menubar *x, symbol *, symbol *msg, void *sender, void *data) { notify(x, msg, sender, data); }

void menubar_assist(t_menubar *x, void *, long kind, long index, char *dst)
{
    if (!dst)
        return;
    // The texts are written with a limit of 512, so dst must have room for that many bytes.
    if (kind == 1) {
        std::snprintf(dst, 512, "1 Enables Menus, 0 Disables Menus");
        return;
    }
    if (index < 0 || index >= kRecords)
        return;
    // Outlet r is menu r + 1, whose record is r.
    const t_menurecord &own = x->records[index];
    // A custom menu without a title falls back to its number: index 5 gives "Menu 6 Item Index
    // Chosen".
    if (own.title)
        std::snprintf(dst, 512, "%s Menu Item Index Chosen", own.title->name);
    else
        std::snprintf(dst, 512, "Menu %ld Item Index Chosen", index + 1);
}

void *menubar_new(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_menubar *>(object_alloc(s_menubar));
    if (!x)
        return nullptr;
    const long count = ac > 0 ? long(atom_getlong(av)) : 0;
    // Asking for 2 menus gives 4, and asking for more than kRecords gives kRecords, so the
    // built-in menus have their outlets whatever the argument says.
    x->count = std::clamp(count, 4L, kRecords);
    x->flags = ac > 1 ? long(atom_getlong(av + 1)) : 0;
    x->about = S("About Kiv");
    x->openitem = x->newitem = x->saveasitem = 0;
    x->closeflag = 1;
    x->bar = nullptr;
    x->enabled = 0;
    x->editing = x->reading = 0;
    x->backtokiv = nullptr;
    for (t_menurecord &rec : x->records)
        rec = t_menurecord{};
    x->itemtable = new std::map<long, t_mbitem *>();
    setupRecords(x, false);
    // Outlets are made after setupRecords(), which would have wiped them, and from the last down
    // so that outlet r belongs to record r, as menubar_assist() expects.
    for (long r = x->count - 1; r >= 0; --r)
        x->records[r].outlet = intout(x);
    // From here on, script lines sent to "#X" arrive at this box, until its end message or until
    // another box takes the symbol.
    poundX()->thing = &x->ob;
    return x;
}

void menubar_free(t_menubar *x)
{
    // The bar in place shows menus that clearRecords() frees, so it has to come down first.
    if (x->enabled)
        disable(x);
    if (x->backtokiv)
        qelem_free(static_cast<t_qelem *>(x->backtokiv));
    clearRecords(x);
    // clearRecords() still empties the table, so it can be deleted only afterwards.
    delete x->itemtable;
    x->itemtable = nullptr;
    freeBar(x);
    if (poundX()->thing == &x->ob)
        poundX()->thing = nullptr;
}

} // namespace

ItemText parseItemText(const char *text)
{
    ItemText t;
    t.label = text ? text : "";
    // "(Quit/Q" loses its parenthesis first and its key second, which gives a disabled item "Quit"
    // with the key 'Q'.
    if (!t.label.empty() && t.label[0] == '(') {
        t.label.erase(0, 1);
        t.enabled = false;
    }
    const size_t n = t.label.size();
    // At least one character must remain as the label, so "/Q" is left whole, while "I/O" becomes
    // "I" with the key 'O'. The cast keeps the argument of isprint() in its valid range for bytes
    // above 127.
    if (n > 2 && t.label[n - 2] == '/' && std::isprint(static_cast<unsigned char>(t.label[n - 1]))) {
        t.key = static_cast<unsigned char>(t.label[n - 1]);
        t.label.resize(n - 2);
    }
    return t;
}

std::string writeItemText(const t_mbitem *item)
{
    // Puts the marks back where parseItemText() looks for them, so that the text parses into the
    // same label, state and key.
    std::string s = item->enabled ? "" : "(";
    s += item->text ? item->text->name : "";
    if (item->key) {
        s += '/';
        s += char(item->key);
    }
    return s;
}

std::string scriptText(t_menubar *x)
{
    void *b = binbuf_new();
    if (!b)
        return {};
    writeScript(x, b, false);
    // The handle starts empty and binbuf_totext() fills it. The string takes its length from size
    // and does not rely on a closing null.
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    std::string text;
    if (h && binbuf_totext(b, h, &size) == 0 && *h)
        text.assign(*h, size);
    // The message buffer ends its lines with carriage returns; an edit
    // window here shows lines ended by line feeds.
    std::replace(text.begin(), text.end(), '\r', '\n');
    if (h)
        sysmem_freehandle(h);
    object_free(b);
    return text;
}

void acceptScript(t_menubar *x, const char *text)
{
    void *b = binbuf_new();
    if (!b)
        return;
    const long size = text ? long(std::strlen(text)) : 0;
    t_handle h = sysmem_newhandle(size);
    if (!h) {
        object_free(b);
        return;
    }
    // A null text has size 0 and skips the copy.
    if (size)
        std::memcpy(*h, text, size_t(size));
    // The text is parsed before anything is changed, so a script that cannot be read leaves the
    // old menus in place.
    const bool ok = binbuf_text(b, h, size) == 0;
    sysmem_freehandle(h);
    if (!ok) {
        object_free(b);
        return;
    }
    // The bar shows menus that clearRecords() is about to free, so it is taken down first and put
    // back at the end.
    const bool wasEnabled = x->enabled != 0;
    if (wasEnabled)
        disable(x);
    symbol *X = poundX();
    // The script addresses "#X", which is lent to this box for the evaluation and given back
    // afterwards. A binding to this same box is dropped instead of restored.
    t_object *before = X->thing;
    X->thing = &x->ob;
    clearRecords(x);
    x->about = S("About Kiv");
    x->openitem = x->newitem = x->saveasitem = 0;
    x->closeflag = 1;
    x->reading = 0;
    // Keeping the outlets lets the box's connections survive the new script. count stays too, so a
    // menutitle above it is refused.
    setupRecords(x, true);
    binbuf_eval(b, 0, nullptr, nullptr);
    X->thing = before == &x->ob ? nullptr : before;
    object_free(b);
    if (wasEnabled)
        enable(x);
}

} // namespace kiv::menubar

extern "C" void menubar_initclass(void)
{
    using namespace kiv::menubar;
    // The pointer is set only after the class is registered, so a repeated call ends here.
    if (s_menubar)
        return;
    // Items have no constructor or destructor of their own; newItem() allocates them from this
    // class and fills in the fields.
    s_mbitem = class_new("mbitem", nullptr, nullptr, sizeof(t_mbitem), nullptr, 0);
    if (s_mbitem)
        class_register(CLASS_NOBOX, s_mbitem);
    t_class *c = class_new("menubar", as_method(menubar_new), as_method(menubar_free), sizeof(t_menubar), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(menubar_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(menubar_about), "about", A_GIMME, 0);
    // "apple" is accepted as a second name for the message, but scripts are written with "about".
    class_addmethod(c, as_method(menubar_about), "apple", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_fileedit), "file", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_fileedit), "edit", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_menutitle), "menutitle", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_item), "item", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_open), "open", A_LONG, 0);
    class_addmethod(c, as_method(menubar_newitem), "newitem", A_LONG, 0);
    class_addmethod(c, as_method(menubar_saveas), "saveas", A_LONG, 0);
    class_addmethod(c, as_method(menubar_closeitem), "closeitem", 0);
    class_addmethod(c, as_method(menubar_end), "end", 0);
    class_addmethod(c, as_method(menubar_append), "append", A_GIMME, 0);
    class_addmethod(c, as_method(menubar_checkitem), "checkitem", A_LONG, A_LONG, A_LONG, 0);
    class_addmethod(c, as_method(menubar_markitem), "markitem", A_LONG, A_LONG, A_LONG, 0);
    class_addmethod(c, as_method(menubar_enableitem), "enableitem", A_LONG, A_LONG, A_LONG, 0);
    class_addmethod(c, as_method(menubar_save), "save", A_CANT, 0);
    class_addmethod(c, as_method(menubar_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(menubar_notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(menubar_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_menubar = c;
    // The receiver has to exist before enable() can attach a box to it.
    initReceiver();
}
