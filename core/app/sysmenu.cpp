// The legacy menu interface over the platform menus.
#include "kiv/sysmenu.h"

#include <cctype>
#include <string>

#include "kiv/jm.h"
#include "kiv/post.h"

namespace {

// One blank in front of "-text" (so it is no separator line) and for "".
std::string literal(const char *text)
{
    std::string t = text ? text : "";
    if (t.empty())
        return " ";
    // "-Cut" becomes " -Cut", while a lone "-" passes unchanged.
    if (t[0] == '-' && t.size() > 1)
        return " " + t;
    return t;
}

// The platform window of the top window, for the popups. The popup opens at
// the mouse, so no window is needed to place it.
void *topSysWindow() { return nullptr; }

} // namespace

extern "C" {

void sysmenu_init(void) {}

// The handle is the jm menu itself, so calls of both interfaces can be used on one menu.
t_jm *sysmenu_new(long id, const char *title) { return jm_new(id, title); }
void sysmenu_dispose(t_jm *m) { jm_delete(m); }
void *sysmenu_getbar(void) { return jm_getbar(); }
void sysmenu_setbar(void *bar) { jm_setbar(bar); }
void sysmenu_clearbar(void) { jm_setbar(nullptr); }
void sysmenu_destroybar(void *bar) { jm_destroybar(bar); }
void sysmenu_insert(t_jm *m, long before) { jm_insertmenu(m, before); }
void sysmenu_insertsubmenu(t_jm *m) { jm_insertmenu(m, -1); }
void sysmenu_assignsubmenu(t_jm *m, long item, t_jm *submenu) { jm_assignsubmenu(m, item, submenu); }
// The id is narrowed to short: only values from -32768 to 32767 come back unchanged.
short sysmenu_getid(t_jm *m) { return short(jm_getid(m)); }
// No size is passed in, so dst must have room for JM_TEXTMAX bytes; the same holds for
// sysmenu_gettext().
void sysmenu_gettitle(t_jm *m, char *dst) { jm_gettitle(m, dst, JM_TEXTMAX); }
void sysmenu_gettext(t_jm *m, long item, char *dst) { jm_gettext(m, item, dst, JM_TEXTMAX); }
void sysmenu_settext(t_jm *m, long item, const char *text) { jm_settext(m, item, text); }
// Same as sysmenu_settext(): neither goes through literal(), which sysmenu_processitemtext() does.
void sysmenu_setrawtext(t_jm *m, long item, const char *text) { jm_settext(m, item, text); }
void sysmenu_setheader(t_jm *m, long item, long header) { jm_setheader(m, item, header); }
void sysmenu_checkitem(t_jm *m, long item, long check) { jm_checkitem(m, item, check); }
long sysmenu_getcheck(t_jm *m, long item, long *check) { return jm_getcheck(m, item, check); }
void sysmenu_setitem(t_jm *m, long item, long enable) { jm_setitem(m, item, enable); }
void sysmenu_cmdid_set(t_jm *m, long item, long command) { jm_setcmdid(m, item, command); }
void sysmenu_deleteitem(t_jm *m, long item) { jm_deleteitem(m, item); }
void sysmenu_deleteallitems(t_jm *m) { jm_deleteallitems(m); }
long sysmenu_itemcount(t_jm *m) { return jm_itemcount(m); }
void sysmenu_appendrawitem(t_jm *m, const char *text) { jm_appenditem(m, text); }
void sysmenu_appendseparator(t_jm *m) { jm_appendseparator(m); }
// The type code is ignored here and in the setter, so an owner stored under one code is also
// returned for another.
t_object *sysmenu_getreference(t_jm *m, t_fourcc) { return jm_getreference(m); }
void sysmenu_setreference(t_jm *m, t_fourcc, t_object *owner) { jm_setreference(m, owner); }
void sysmenu_copyitems(t_jm *m, long first, long last, long, long where) { jm_copyitems(m, first, last, 0, where); }
short sysmenu_gethelp(long) { return short(jm_gethelp()); }

void sysmenu_setshortcut(t_jm *m, long id, long, long kind, long key, long modifiers, long function, long)
{
    // Other kinds are dropped without a message and leave the item as it was.
    if (kind == 1 || kind == 2)
        jm_setshortcut(m, id, kind, key, modifiers, function);
}

long sysmenu_cmdid_popup(t_jm *m, long x, long y, long initial)
{
    return jm_popup(m, topSysWindow(), x, y, 1, initial);
}

// Takes top before left, the reverse of the x, y order that jm_popup() and sysmenu_cmdid_popup()
// use, so the two are swapped in the call.
long sysmenu_popup(t_jm *m, long top, long left, long initial)
{
    return jm_popup(m, topSysWindow(), left, top, 0, initial);
}

void sysmenu_processitemtext(t_jm *m, long item, const char *text)
{
    jm_settext(m, item, literal(text).c_str());
}

void sysmenu_insertitem(t_jm *m, long after, const char *text)
{
    if (!m)
        return;
    // The item is made with a placeholder and gets its real text in a second step, so the insert
    // call never sees the caller's text. With after = 3 the new item is number 4.
    jm_insertitem(m, "C", after);
    sysmenu_processitemtext(m, after + 1, text);
}

void sysmenu_appenditem(t_jm *m, const char *text)
{
    if (!m)
        return;
    const std::string t = text ? text : "";
    // Text with a slash just before its last character, such as "Save/S", goes to jm_appenditem()
    // whole. A leading digit rules this out, so "1/2" is taken literally. The cast is needed
    // because isdigit() is undefined for negative char values, which UTF-8 bytes can be.
    if (t.size() >= 2 && t[t.size() - 2] == '/' && !std::isdigit(static_cast<unsigned char>(t[0]))) {
        jm_appenditem(m, t.c_str());
        return;
    }
    jm_appenditem(m, "C");
    // Items count from 1, so the item count after the append is the number of the new item.
    sysmenu_processitemtext(m, jm_itemcount(m), t.c_str());
}

// Returns the number of items left; an item below 1 deletes nothing.
long sysmenu_deleteitemsfrom(t_jm *m, long item)
{
    if (item < 1)
        return jm_itemcount(m);
    // The following items move up after each deletion, so the same number is deleted again: with 5
    // items and item 3 the loop runs three times and leaves 2.
    while (jm_itemcount(m) >= item)
        jm_deleteitem(m, item);
    return jm_itemcount(m);
}

// From here on most calls accept their arguments and do nothing. Those with a result return 0 or
// null.
void sysmenu_setcmd(t_jm *, long, long) {}
void sysmenu_seticon(t_jm *, long, long) {}
void sysmenu_delete(long) {}
void sysmenu_deletemh(t_jm *) {}
void sysmenu_setmark(t_jm *, long, long) {}
long sysmenu_getmark(t_jm *, long, long *mark)
{
    // Output arguments are still cleared, so a caller does not read an uninitialised value.
    if (mark)
        *mark = 0;
    return 0;
}
void sysmenu_appendaccessories(t_jm *) {}
long sysmenu_getcmd(t_jm *, long) { return 0; }
void sysmenu_cmdid_enable(t_jm *, long, long) {}
void sysmenu_cmdid_settext(t_jm *, long, const char *) {}
void sysmenu_cmdid_setcmd(t_jm *, long, long) {}
void sysmenu_cmdid_gettext(t_jm *, long, char *dst)
{
    if (dst)
        dst[0] = 0;
}
void sysmenu_cmdid_check(t_jm *, long, long) {}
long sysmenu_cmdid_getcheck(t_jm *, long, long *check)
{
    if (check)
        *check = 0;
    return 0;
}
void sysmenu_cmdid_delete(t_jm *, long) {}
void sysmenu_cmdid_seticonindex(t_jm *, long, long) {}
void sysmenu_setcmdmod(t_jm *, long, long) {}
void sysmenu_installupdatehandler(void *) {}
void *sysmenu_getnewbar(void) { return nullptr; }
t_jm *sysmenu_menufromid(long) { return nullptr; }

void sysmenu_setfont(t_jm *, long, long) { bug("sysmenu_setfont: no longer supported"); }

t_jm *sysmenu_getnew(long)
{
    // Unlike the silent calls above, this one reports an error; callers must expect null.
    kiv_error("sysmenu_getnew: no longer supported");
    return nullptr;
}

} // extern "C"
