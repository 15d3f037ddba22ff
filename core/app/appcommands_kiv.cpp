// The kiv object's side of the menus: key-command messages, the answers to
// the menu model (enabling, check marks, enumerated menus) and the messages
// the application's commands send.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/app/appcommands_internal.h"
#include "jpatcherlib/canvas/MagnifierApi.h"
#include "core/app/kivanswer_internal.h"
#include "core/kernel/clocks_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/appcommands.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/binarydata.h"
#include "kiv/cocoa_utils.h"
#include "kiv/dictionary.h"
#include "kiv/externals.h"
#include "kiv/hashtab.h"
#include "kiv/jclue.h"
#include "kiv/jed.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jwind.h"
#include "kiv/kernelservices.h"
#include "kiv/kivapplication.h"
#include "kiv/kivobject.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/midisys.h"
#include "kiv/msgtrace.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/packages.h"
#include "kiv/patcheriter.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/prefsfolder.h"
#include "kiv/recent.h"
#include "kiv/sched.h"
#include "kiv/symbol.h"
#include "kiv/sysabout.h"
#include "kiv/sysmem.h"
#include "kiv/sysmenu.h"
#include "kiv/translation.h"
#include "kiv/wiretap.h"

using kiv::objsys::as_method;

namespace {

// Answers the messages the kiv object gets for the application's menus. The table kMessages ties
// each message name to a handler, and kiv_appcommands_addmethods puts that table on the class.
// m_updatecommand answers whether a command is enabled, while the m_list handlers fill enumerated
// menus. A chosen item comes back as a message whose second argument is the item's id, from which
// the handler finds the window, extra, editor or recent file again. The window list and the
// clippings table outlive the call that builds them and are replaced at the next listing. Commands
// that need a window class do nothing until that class is registered.
symbol *S(const char *name) { return gensym(name); }

// A four-character code from its text.
constexpr t_fourcc fourcc(const char (&s)[5])
{
    // The first character lands in the top byte, so "JSON" gives 0x4A534F4E. The uint8_t casts
    // keep a character above 127 from being sign-extended over the other bytes.
    return (t_fourcc(uint8_t(s[0])) << 24) | (t_fourcc(uint8_t(s[1])) << 16) | (t_fourcc(uint8_t(s[2])) << 8) |
           t_fourcc(uint8_t(s[3]));
}


bool isSym(const t_atom *a) { return a && a->a_type == A_SYM; }

// The integer at a position of a command's arguments (0 when missing).
long argLong(long ac, const t_atom *av, long i) { return i < ac ? long(atom_getlong(&av[i])) : 0; }

// The window commands hand an optional menu item number to the menu bar.
void menubarNotice(long ac, const t_atom *av)
{
    // The item number is optional: a window command sent without arguments does its work and
    // leaves the menu bar alone.
    if (ac > 0)
        interface_menubar_process(argLong(ac, av, 0));
}

// ---- key commands ----

void m_definecommand(t_kivobject *, symbol *, long ac, t_atom *av) { kiv::appcmds::defineCommand(ac, av); }
void m_definecommandinstructions(t_kivobject *, symbol *, long ac, t_atom *av)
{
    kiv::appcmds::defineInstructions(ac, av);
}

void m_lookupcommand(t_kivobject *, symbol *, long ac, t_atom *av, t_atom *rv)
{
    // Stays null for too few arguments, for an argument keyArg refuses and for a key with no
    // definition, so all three get the same answer below.
    t_atom *block = nullptr;
    if (ac >= 2) {
        symbol *context = kiv::appcmds::keyArg(&av[0]);
        symbol *key = kiv::appcmds::keyArg(&av[1]);
        if (context && key)
            block = kiv::appcmds::lookupCommand(context, key);
    }
    if (!rv)
        return;
    // A miss still fills rv, but with a symbol instead of an object, so the sender can tell the
    // two apart by the atom's type.
    if (block)
        atom_setobj(rv, block);
    else
        atom_setsym(rv, S(""));
}

void m_lookupcommandinstructions(t_kivobject *, symbol *, long ac, t_atom *av, t_atom *rv)
{
    // As in m_lookupcommand, every way of finding nothing leaves this null and ends in one symbol
    // answer.
    symbol *text = nullptr;
    if (ac >= 2) {
        symbol *context = kiv::appcmds::keyArg(&av[0]);
        symbol *key = kiv::appcmds::keyArg(&av[1]);
        if (context && key)
            text = kiv::appcmds::lookupInstructions(context, key);
    }
    if (rv)
        atom_setsym(rv, text ? text : S(""));
}

// ---- the menu model's questions ----

// Commands whose service is not in this application yet answer disabled:
// each names the owner that will bring it.
long laterService(symbol *c)
{
    // Made once, on the first call. gensym gives one pointer per name, so comparing pointers is
    // enough to compare names.
    static symbol *const s_docs[] = {S("docintro"),   S("docnew"),   S("dochost"),  S("shortcuts"),
                                     S("keycommands"), S("kivindex"), S("huxindex"), S("rvxindex"),
                                     S("doctesting"),  S("showdoc"),  S("opendoc")};
    // The documentation window ("docwindow").
    for (symbol *d : s_docs)
        if (c == d)
            return class_findbyname(CLASS_NOBOX, S("docwindow")) ? -1 : 0;
    // The Preferences window: the one-object inspector, registered by the
    // views step of a windowed start-up.
    if (c == S("preferences"))
        return class_findbyname(CLASS_NOBOX, S("singleinspector")) ? -1 : 0;
    // The web view box.
    if (c == S("openweb"))
        return class_findbyname(CLASS_BOX, S("jweb")) ? -1 : 0;
    // The magnifier needs its class, which only a run with a display has.
    if (c == S("magnifier"))
        return class_findbyname(CLASS_NOBOX, S("magnifier")) ? -1 : 0;
    // The console window exists only with a display.
    if (c == S("kivwindow"))
        return class_findbyname(CLASS_NOBOX, S("jkivwindow")) ? -1 : 0;
    // The text editor makes windows only with a display.
    if (c == S("openastext") || c == S("newtext") || c == S("runtime_newtext"))
        return class_findbyname(CLASS_NOBOX, S("jed")) && !kivapp_headless() ? -1 : 0;
    // Means "not one of these commands". It must differ from 0 and -1, which m_updatecommand
    // passes on as real answers.
    return -2;
}

// Answers 0 for a disabled command and a nonzero value otherwise. The tests run from particular
// commands to general ones: debugger and clock state first, then laterService, then the options of
// the kiv class. A command that none of them settles gets -1.
t_ptr_int m_updatecommand(t_kivobject *x, symbol *c, long *)
{
    if (!c)
        return -1;
    // This does not settle the answer: after the invalidation the command goes on through the
    // tests below and ends at the final -1 unless one of them claims it.
    if (c == S("openrecent") || c == S("openrecentproject"))
        jmenu_command_invalidate(c, nullptr, nullptr);
    if (c == S("tracestep") || c == S("tracecontinue") || c == S("traceabort"))
        return msg_debug_canstep() ? 1 : 0;
    if (c == S("tracepause"))
        return msg_debug_canpause() ? 1 : 0;
    if (c == S("resume"))
        return kiv::clocks::stopped() ? 1 : 0;
    // The count itself is the answer, so no wiretaps gives 0 and disables the command.
    if (c == S("removeallwiretaps"))
        return wiretap_count();
    if (c == S("subwindow"))
        jmenu_command_invalidate(c, nullptr, nullptr);
    long later = laterService(c);
    if (later != -2)
        return later;
    // A command named after an option of the kiv class shows its state.
    if (object_attr_get(&x->ob, c)) {
        // Both start empty, and the attribute call hands back memory that this function must
        // release. The free below therefore stands outside the type test: a value that is not an
        // integer sets no check mark but is still freed.
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(&x->ob, c, &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av &&
            av[0].a_type == A_LONG)
            jmenu_command_setstate(c, long(av[0].a_w.w_long));
        if (av)
            sysmem_freeptr(av);
    }
    return -1;
}

void m_updatemenu(t_kivobject *x, t_object *menu) { kiv_updatemenu(&x->ob, menu); }

void m_refreshmenu(t_kivobject *, symbol *command)
{
    if (command)
        jmenu_command_invalidate(command, nullptr, nullptr);
}

// ---- enumerated menus ----

t_linklist *s_windowlist = nullptr;

void freeWindowList()
{
    if (!s_windowlist)
        return;
    // The items are objects: the list frees them with itself.
    object_free(s_windowlist);
    // Cleared so that the next call returns early instead of freeing the same list twice.
    s_windowlist = nullptr;
}

// Called by windowlist_traverse for a window, with the list being built as arg. Only windows that
// are both visible and marked "listwindow" get an item, and a failed windowitem_new simply leaves
// the window out.
void *collectWindow(t_object *, void *arg, t_object *window)
{
    if (window && object_attr_getlong(window, S("listwindow")) && object_attr_getlong(window, S("visible")))
        if (t_windowitem *item = windowitem_new(window, nullptr))
            linklist_append(static_cast<t_linklist *>(arg), item);
    return nullptr;
}

// Reduces the title comparison to yes or no: 1 when a's title comes after b's, 0 when it comes
// before or is equal.
long compareTitles(void *a, void *b)
{
    return windowitem_comparetitles(static_cast<t_windowitem *>(a), static_cast<t_windowitem *>(b)) > 0 ? 1 : 0;
}

// Rebuilds the Windows menu from nothing on each request. The new list stays in s_windowlist after
// the return and is freed at the start of the next listing.
void m_listwindows(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    freeWindowList();
    s_windowlist = linklist_new();
    // Takes out the items of the previous listing; without this the additions below would pile up
    // behind them.
    jmenu_clearenums(menu, command);
    windowlist_traverse(reinterpret_cast<method>(collectWindow), s_windowlist);
    // The sort has to come before the loop, because the items are added to the menu in list order.
    linklist_sort(s_windowlist, reinterpret_cast<t_cmpfn>(compareTitles));
    for (t_atom_long i = 0, n = linklist_getsize(s_windowlist); i < n; ++i) {
        auto *item = static_cast<t_windowitem *>(linklist_getindex(s_windowlist, i));
        char title[WINDOWITEM_TITLEMAX];
        windowitem_makemenutitle(item, title);
        // Starts null so that an add which yields no item is noticed before its data is written.
        t_jmenuitem *menuitem = nullptr;
        jmenu_addenum2(menu, command, title, &menuitem);
        // The item remembers its window as a bare pointer held in an integer, which does not keep
        // the window alive. selectWindowFromCommand reads it back and checks it against the open
        // windows before use.
        if (menuitem)
            menuitem->data = reinterpret_cast<t_atom_long>(item->window);
    }
    cocoa_utils_updatewindowsmenu();
}

void m_listrecent(t_kivobject *, t_jmenu *menu, t_jcommand *command) { recent_enumerate(menu, command); }
void m_listrecentprojects(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    recent_project_enumerate(menu, command);
}
void m_listtemplates(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    templates_enumerate(menu, &command->ob);
}
void m_listextras(t_kivobject *, t_jmenu *menu, t_jcommand *command) { extras_enumerate(menu, command); }
void m_listeditors(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    prefeditors_enumerate(menu, command ? command->message : nullptr);
}

// The legacy colour swatches: 17 blank items with icons 143 to 159.
void m_listcolors(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    if (!menu || !command)
        return;
    for (long i = 0; i < 17; ++i) {
        // The titles are all blank, so the id returned here is what ties the icon to its item. The
        // first item gets icon 143 + 0 and the last 143 + 16 = 159.
        long id = jmenu_addenum(menu, command, "");
        sysmenu_cmdid_seticonindex(menu->jm, id, 143 + i);
    }
}

// Adds no items; the entry in kMessages only means that the message is answered.
void m_listfonts(t_kivobject *, t_jmenu *, t_jcommand *) {}

// What the clippings menu keeps from one listing to the next: the folder list is made once, the
// table anew whenever there are folders to list. A null folder list with made set means that the
// search found nothing and is not repeated.
struct Clippings {
    t_linklist *folders = nullptr;
    bool made = false;
    t_hashtab *table = nullptr;
};
Clippings &clippings()
{
    static Clippings c;
    return c;
}

void m_listclippings(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    Clippings &c = clippings();
    // Taken before made is set at the end, since both the folder search and the path watching
    // below belong to the first listing only.
    const bool first = !c.made;
    if (first)
        c.folders = packages_createsubpathlist("clippings", 1);
    if (c.folders && linklist_getsize(c.folders) > 0) {
        // The table of the previous listing goes before a new one is made, and the symbol's thing
        // is pointed at the new table at once, so code that looks it up by that name does not keep
        // the freed one.
        if (c.table)
            object_free(c.table);
        c.table = hashtab_new(0);
        S("__clippings_hashtab__")->thing = reinterpret_cast<t_object *>(c.table);
        for (t_atom_long i = 0, n = linklist_getsize(c.folders); i < n; ++i) {
            // The list holds path numbers, not pointers.
            auto path = short(reinterpret_cast<t_ptr_int>(linklist_getindex(c.folders, i)));
            // Zero is not used as a folder, so such an entry is passed over.
            if (!path)
                continue;
            jmenu_enumerate_path(menu, command, path, i == 0 ? 3 : 11, nullptr, 1, c.table);
            // Watching once per folder is enough; doing it at each listing would register the same
            // path again and again.
            if (first)
                jcommand_watchpath(command, path, 0);
        }
    }
    // Set even when no folder was found, which is what stops later listings from searching again.
    c.made = true;
}

// ---- command messages ----

// The window of a window-list item, when it is still open.
t_object *openWindowOf(t_object *v)
{
    // The pointer is only compared with the open windows and gets a message only after a match, so
    // a window that has been closed is never touched through it. A null v ends the loop before its
    // first step.
    for (long i = 0, n = jwind_getcount(); v && i < n; ++i)
        if (jwind_getat(i) == v)
            return static_cast<t_object *>(object_method(v, S("getwind")));
    return nullptr;
}

void selectWindowFromCommand(long id)
{
    // The path back from a menu choice: the id gives the item, the item's data gives the window
    // pointer that m_listwindows stored, and openWindowOf confirms it. A break anywhere in that
    // chain ends the command quietly.
    t_jmenuitem *item = jmenuitem_fromid(id);
    if (!item || !item->data)
        return;
    // The item may outlive its window until the list is rebuilt.
    t_object *w = openWindowOf(reinterpret_cast<t_object *>(item->data));
    if (!w)
        return;
    // With the Option key held the window is moved to the main screen first, and only then raised.
    if (cocoa_utils_optiondown())
        object_method(w, S("movetomainscreen"));
    object_method(w, S("bringtofront"));
    // Reached only when a window was really found, so a stale item does not change the menu bar.
    interface_menubar_process(id);
}

void m_window(t_kivobject *, symbol *, long ac, t_atom *av, t_atom *rv)
{
    // The answer is filled in before any test, so the sender gets 0 whether or not a window is
    // selected.
    if (rv)
        atom_setlong(rv, 0);
    // The first argument is not used. The second must be an integer atom, because it is read
    // straight from the union.
    if (ac >= 2 && av[1].a_type == A_LONG)
        selectWindowFromCommand(long(av[1].a_w.w_long));
}

void m_extra(t_kivobject *, symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (rv)
        atom_setlong(rv, 0);
    if (ac >= 2)
        extras_fromcmd(argLong(ac, av, 1));
}
// The plain command messages carry a menu item id in second place, while the "byname" ones carry a
// name in first place. The symbol test keeps a number from being read as a symbol pointer.
void m_extrabyname(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac >= 1 && isSym(av))
        extras_fromname(av[0].a_w.w_sym);
}
void m_editor(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac >= 2)
        prefeditors_fromcmd(argLong(ac, av, 1));
}
void m_openrecent(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac >= 2)
        recent_fromcmd(argLong(ac, av, 1));
}
void m_recentbyname(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac >= 1 && isSym(av))
        recent_fromname(av[0].a_w.w_sym);
}
void m_openrecentproject(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac >= 2)
        recent_project_fromcmd(argLong(ac, av, 1));
}
void m_recentprojectbyname(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac >= 1 && isSym(av))
        recent_project_fromname(av[0].a_w.w_sym);
}

void m_open(t_kivobject *, symbol *, long, t_atom *) { menuload(); }
void m_openastext(t_kivobject *, symbol *, long, t_atom *) { jed_open(); }
void m_newtext(t_kivobject *, symbol *, long, t_atom *)
{
    // The title is set only if an editor was really made; jed_new may answer null.
    if (t_object *ed = jed_new(nullptr, 0))
        object_attr_setsym(ed, S("title"), jwind_nextuntitled());
}
void m_newtable(t_kivobject *, symbol *, long, t_atom *) { bug("kiv_newtable: no longer supported"); }
void m_about(t_kivobject *, symbol *, long, t_atom *) { sysabout_show(nullptr); }

void m_preferences(t_kivobject *x, symbol *, long, t_atom *)
{
    // The Preferences window is the one-object inspector; a second request
    // shows the window already open.
    if (!class_findbyname(CLASS_NOBOX, S("singleinspector")))
        return;
    t_atom a;
    // The kiv object itself is the argument, so the inspector shows the application's own options.
    atom_setobj(&a, &x->ob);
    object_new_typed(CLASS_NOBOX, S("singleinspector"), 1, &a);
}

void m_midisetup(t_kivobject *, symbol *, long, t_atom *) { sysmidi_setup(); }
void m_install(t_kivobject *, symbol *, long, t_atom *) { Install(); }
// The counterpart of the "resume" test in m_updatecommand, which enables this command only while
// the clocks are stopped.
void m_resume(t_kivobject *, symbol *, long, t_atom *) { sched_restart(); }
// Takes no arguments, which is why its table entry has an empty type list.
void m_optionsdirty(t_kivobject *) { g_kiv_optionsdirty = 1; }

long notifySnap(t_object *patcher, void *)
{
    object_method(patcher, S("snaptogrid_notify"));
    return 0;
}

void m_snaptogrid(t_kivobject *, t_atom_long n)
{
    // An unchanged value stops here, so patchers are not notified for nothing.
    if (n == g_kiv_snaptogrid)
        return;
    // Stored before the patchers are told, so that one which reads the setting while handling the
    // notice sees the new value.
    g_kiv_snaptogrid = t_ptr_int(n);
    jmenu_command_setstate(S("snaptogrid"), long(n));
    patcher_eachdo(notifySnap, nullptr);
}

void m_showclue(t_kivobject *, symbol *, long ac, t_atom *av)
{
    jclue_show();
    menubarNotice(ac, av);
}
void m_kivwindow(t_kivobject *, symbol *, long ac, t_atom *av)
{
    post_shownew();
    menubarNotice(ac, av);
}
void m_hidesubs(t_kivobject *, symbol *, long ac, t_atom *av)
{
    windowlist_hidesubwindows();
    menubarNotice(ac, av);
}
void m_closeall(t_kivobject *, symbol *, long ac, t_atom *av)
{
    // "closeall" is looked up on the class and called without an object, as it concerns no single
    // window. If the class or the method is absent, only the menu bar notice is left to do.
    t_class *jwind = class_findbyname(CLASS_NOBOX, S("jwind"));
    if (method closeall = jwind ? class_method(jwind, S("closeall")) : nullptr)
        closeall(nullptr);
    menubarNotice(ac, av);
}
void m_minimizeall(t_kivobject *, symbol *, long ac, t_atom *av)
{
    cocoa_utils_miniaturizeall();
    menubarNotice(ac, av);
}
// The process comes to the front by raising its front window (X has no
// front process of its own).
void m_bringalltofront(t_kivobject *, symbol *, long ac, t_atom *av)
{
    // With no window open there is nothing to raise, and the menu bar is still told.
    if (t_object *top = jwind_gettopwindow())
        object_method(top, S("bringtofront"));
    menubarNotice(ac, av);
}
void m_magnifier(t_kivobject *, symbol *, long ac, t_atom *av)
{
    magnifier_toggle();
    menubarNotice(ac, av);
}

// A document window ("docwindow", not built yet: nothing opens until it
// is). flag: 1 opens it as a document; the Option key also does.
void openDocWindow(symbol *name, symbol *style, long flag)
{
    if (!class_findbyname(CLASS_NOBOX, S("docwindow")))
        return;
    // The arguments have fixed places: name, style, flag. A missing style is sent as a symbol so
    // that the flag stays third.
    t_atom av[3];
    atom_setsym(&av[0], name);
    atom_setsym(&av[1], style ? style : S(""));
    // The || binds tighter than the ?:, so either the flag or the Option key gives 1.
    atom_setlong(&av[2], flag || cocoa_utils_optiondown() ? 1 : 0);
    object_new_typed(CLASS_NOBOX, S("docwindow"), 3, av);
}

void showdoc(symbol *s, long ac, t_atom *av, bool open)
{
    if (ac < 1 || !isSym(av)) {
        kiv_error("kiv showdoc needs URL/filename and optional style arg");
        return;
    }
    // A second argument that is not a symbol is ignored, not refused: the document opens without a
    // style.
    symbol *style = ac >= 2 && isSym(&av[1]) ? av[1].a_w.w_sym : nullptr;
    openDocWindow(av[0].a_w.w_sym, style, open ? 1 : 0);
}
void m_showdoc(t_kivobject *, symbol *s, long ac, t_atom *av) { showdoc(s, ac, av, false); }
void m_opendoc(t_kivobject *, symbol *s, long ac, t_atom *av) { showdoc(s, ac, av, true); }

void namedDoc(symbol *s, const char *kind)
{
    char name[512];
    // The name comes from the message itself, so one handler serves several commands: "docintro"
    // with kind "kivvig" gives "docintro.kivvig.xml". A name too long for the buffer is cut to 511
    // characters.
    std::snprintf(name, sizeof name, "%s.%s.xml", s->name, kind);
    openDocWindow(S(name), nullptr, 0);
}
void m_vigdoc(t_kivobject *, symbol *s, long, t_atom *) { namedDoc(s, "kivvig"); }
void m_tutdoc(t_kivobject *, symbol *s, long, t_atom *) { namedDoc(s, "kivtut"); }

void m_doctesting(t_kivobject *, symbol *, long, t_atom *)
{
    // Each of the three lowest hex digits becomes one decimal number: low bits 0x0123 give
    // "support/version_1_2_3.html", and a digit of 0xA prints as 10.
    long v = kivversion() & 0xFFFF;
    char name[256];
    std::snprintf(name, sizeof name, "support/version_%ld_%ld_%ld.html", (v >> 8) & 0xF, (v >> 4) & 0xF, v & 0xF);
    openDocWindow(S(name), nullptr, 0);
}

void m_openweb(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !isSym(av)) {
        kiv_error("kiv showweb needs URL/filename");
        return;
    }
    // The web view box is not built: no empty window is shown meanwhile.
    if (!class_findbyname(CLASS_BOX, S("jweb")))
        return;
    t_dictionary *d =
        dictionary_fromtext("@defrect 50.0 50.0 600.0 700.0 @title \"Web Page\" @bgcolor 1.0 1.0 1.0 1.0 @presentation 0");
    if (!d)
        return;
    t_atom a;
    atom_setobj(&a, d);
    auto *patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("jpatcher"), 1, &a));
    // Released before the patcher is tested, so success and failure both leave nothing behind.
    object_free(d);
    if (!patcher)
        return;
    object_attr_setlong(patcher, S("locked"), 1);
    // The URL is set as a value, never parsed into the box text, where its
    // words could add attributes of their own.
    t_object *box =
        newobject_sprintf(patcher, "@kivclass jweb @patching_rect 0.0 0.0 600.0 700.0 @scrollbars 1 @autosize 1");
    // A box that could not be made is tolerated: the window then opens without a page.
    if (t_object *web = box ? jbox_get_object(box) : nullptr)
        object_attr_setsym(web, S("url"), av[0].a_w.w_sym);
    // Comes last, so that the window appears with its box and URL already in place.
    object_method(patcher, S("vis"));
}

void m_showwelcomescreen(t_kivobject *, symbol *, long, t_atom *)
{
    const char *name = "kiv_welcome.kivpat";
    short path = 0;
    // Without a path for the welcome patcher nothing is opened and nothing is reported.
    if (translation_getinterfacepath(name, &path) != 0)
        return;
    nameload_unique_internal(name, path, fourcc("JSON"), 0, nullptr, 1, 1);
}

// Accepted; nothing to do in this application.
void m_nothing(t_kivobject *, symbol *, long, t_atom *) {}
// A twin of m_nothing for a message typed as one integer, since a handler's parameters have to
// match its table entry.
void m_nothingLong(t_kivobject *, t_atom_long) {}

using Message = kiv::KivMessage;
// Takes the handler's address as a template argument, so a wrapper is made for each handler's own
// signature. The macro is dropped again after the table.
#define M(f) kiv::objsys::answering_method<&f>()
// Short names for the argument types in the table. GB goes with handlers that answer through an rv
// parameter, C with those that are passed pointers such as a menu or a command.
constexpr char L = A_LONG, G = A_GIMME, C = A_CANT, GB = A_GIMMEBACK;

// To add a message, give its name, its handler and a type list that agrees with the handler's
// parameters; a wrong list makes the handler read its arguments wrongly. Several names may share
// one handler, as "open" and "jopen" do.
const Message kMessages[] = {
    {"definecommand", M(m_definecommand), {G}},
    {"lookupcommand", M(m_lookupcommand), {GB}},
    {"definecommandinstructions", M(m_definecommandinstructions), {G}},
    {"lookupcommandinstructions", M(m_lookupcommandinstructions), {GB}},
    {"updatecommand", M(m_updatecommand), {C}},
    {"updatemenu", M(m_updatemenu), {C}},
    {"refreshmenu", M(m_refreshmenu), {C}},
    {"listrecent", M(m_listrecent), {C}},
    {"listrecentprojects", M(m_listrecentprojects), {C}},
    {"listtemplates", M(m_listtemplates), {C}},
    {"listcolors", M(m_listcolors), {C}},
    {"listfonts", M(m_listfonts), {C}},
    {"listeditors", M(m_listeditors), {C}},
    {"listwindows", M(m_listwindows), {C}},
    {"listextras", M(m_listextras), {C}},
    {"listclippings", M(m_listclippings), {C}},
    {"window", M(m_window), {GB}},
    {"subwindow", M(m_window), {GB}},
    {"extra", M(m_extra), {GB}},
    {"extrabyname", M(m_extrabyname), {G}},
    {"hidesubs", M(m_hidesubs), {G}},
    {"kivwindow", M(m_kivwindow), {G}},
    {"magnifier", M(m_magnifier), {G}},
    {"closeall", M(m_closeall), {G}},
    {"minimizeall", M(m_minimizeall), {G}},
    {"bringalltofront", M(m_bringalltofront), {G}},
    {"openrecent", M(m_openrecent), {G}},
    {"recentbyname", M(m_recentbyname), {G}},
    {"openrecentproject", M(m_openrecentproject), {G}},
    {"recentprojectbyname", M(m_recentprojectbyname), {G}},
    {"open", M(m_open), {G}},
    {"jopen", M(m_open), {G}},
    {"openastext", M(m_openastext), {G}},
    {"about", M(m_about), {G}},
    {"newtext", M(m_newtext), {G}},
    {"runtime_newtext", M(m_newtext), {G}},
    {"newtable", M(m_newtable), {G}},
    {"midisetup", M(m_midisetup), {G}},
    {"install", M(m_install), {G}},
    {"resume", M(m_resume), {G}},
    {"optionsdirty", M(m_optionsdirty), {}},
    {"editor", M(m_editor), {G}},
    {"snaptogrid", M(m_snaptogrid), {L}},
    {"preferences", M(m_preferences), {G}},
    {"showclue", M(m_showclue), {G}},
    {"showdoc", M(m_showdoc), {G}},
    {"opendoc", M(m_opendoc), {G}},
    {"openweb", M(m_openweb), {G}},
    {"docintro", M(m_vigdoc), {G}},
    {"docnew", M(m_vigdoc), {G}},
    {"doctesting", M(m_doctesting), {G}},
    {"dochost", M(m_vigdoc), {G}},
    {"shortcuts", M(m_vigdoc), {G}},
    {"keycommands", M(m_vigdoc), {G}},
    {"kivindex", M(m_tutdoc), {G}},
    {"huxindex", M(m_tutdoc), {G}},
    {"rvxindex", M(m_tutdoc), {G}},
    {"showwelcomescreen", M(m_showwelcomescreen), {G}},
    {"newpatcher", M(m_nothing), {G}},
    {"newjpatcher", M(m_nothing), {G}},
    {"newproj", M(m_nothing), {G}},
    {"newtimeline", M(m_nothing), {G}},
    {"template", M(m_nothing), {G}},
    {"templatebyname", M(m_nothing), {G}},
    {"newfromclipboard", M(m_nothing), {G}},
    {"traceenable", M(m_nothing), {G}},
    {"tracedisable", M(m_nothing), {G}},
    {"tracestep", M(m_nothing), {G}},
    {"tracecontinue", M(m_nothing), {G}},
    {"traceabort", M(m_nothing), {G}},
    {"tracepause", M(m_nothing), {G}},
    {"traceautostep", M(m_nothingLong), {L}},
    {"cascade", M(m_nothing), {G}},
    {"tilehorizontally", M(m_nothing), {G}},
    {"tilevertically", M(m_nothing), {G}},
    {"filepreferences", M(m_nothing), {G}},
    {"defaults", M(m_nothing), {G}},
    {"debugpanel", M(m_nothing), {G}},
    {"restoreall", M(m_nothing), {G}},
};
#undef M

} // namespace

// Has C linkage, so the start-up code can call it by its plain name. A null class is ignored and
// registers nothing.
extern "C" void kiv_appcommands_addmethods(t_class *c)
{
    if (c)
        kiv::addKivMessages(c, kMessages, false);
}
