// The application's commands: the interface step, routing of menu choices,
// the enabling of commands for the front window and the key-command tables
// scripts define on the kiv object.
#include "kiv/appcommands.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app/appcommands_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/globalsymbol.h"
#include "kiv/jmenu.h"
#include "kiv/jwind.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmenu.h"
#include "core/kernel/posting_internal.h"

extern "C" {
// Keeps the key commands that scripts define and decides which menu commands are enabled for the
// front window. defineCommand stores a message block under a context and a key, and
// defineInstructions attaches a text to that block, so it has to come second; the lookups and
// interface_getkeycommands read both tables. On the menu side, interface_init loads the menus, and
// kiv_updatemenu passes the front window to interface_setmenus_forwindow, which sets command
// states and then calls the menu object's own update method. While the edit override is on, that
// work stops at the default states with the edit commands enabled.
t_ptr_int g_kiv_snaptogrid = 0;
char g_kiv_optionsdirty = 0;
// Raised by the desktop window while its name changes (KivTopLevelWindow).
extern char g_kiv_inside_titleset;
}

namespace {

symbol *S(const char *name) { return gensym(name); }

// A four-character code from its text.
constexpr t_fourcc fourcc(const char (&s)[5])
{
    // The first character takes the top byte, so "quit" gives 0x71756974. The uint8_t casts keep a
    // character above 127 from spreading its sign over the other bytes.
    return (t_fourcc(uint8_t(s[0])) << 24) | (t_fourcc(uint8_t(s[1])) << 16) | (t_fourcc(uint8_t(s[2])) << 8) |
           t_fourcc(uint8_t(s[3]));
}


bool s_linked = false;
char s_editOverride = 0;

// The key-command tables: context → key → block. Blocks and both levels
// live for the process.
using KeyTable = std::unordered_map<symbol *, t_atom *>;
std::unordered_map<symbol *, KeyTable> &commandTable()
{
    static auto *t = new std::unordered_map<symbol *, KeyTable>;
    return *t;
}
// Keyed by the block, not by the key: a redefined command gets a new block and so starts without a
// text. Replaced blocks are not freed, so their addresses cannot come back and pick up a stale
// text.
std::unordered_map<t_atom *, symbol *> &instructionTable()
{
    static auto *t = new std::unordered_map<t_atom *, symbol *>;
    return *t;
}

t_object *kivAttrObject(const char *name)
{
    t_object *kiv = S("kiv")->thing;
    return kiv ? static_cast<t_object *>(object_attr_getobj(kiv, S(name))) : nullptr;
}

void enableCommand(const char *name, long flag) { jmenu_command_enable(S(name), flag); }

// A key of the tables: a symbol as it is, a number as its text (the canvas
// looks keys up by the typed character's text).
symbol *keySymbol(const t_atom *a)
{
    // Numbers become text, so the integer 2 and the float 2.0 both give the key "2". Any other
    // atom type gives null, and the define functions then drop the request.
    if (a->a_type == A_SYM)
        return a->a_w.w_sym;
    char text[64];
    if (a->a_type == A_LONG)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(a->a_w.w_long));
    else if (a->a_type == A_FLOAT)
        std::snprintf(text, sizeof text, "%g", a->a_w.w_float);
    else
        return nullptr;
    return S(text);
}

} // namespace

namespace kiv::appcmds {

namespace {
std::vector<t_atom *> &retiredBlocks()
{
    static auto *blocks = new std::vector<t_atom *>;
    return *blocks;
}
} // namespace

bool editOverride() { return s_editOverride != 0; }

// Takes key, context, selector and arguments; input that does not fit is dropped without a
// message. The first two come in the reverse of the order defineInstructions takes.
void defineCommand(long ac, t_atom *av)
{
    if (ac < 3 || !av || av[2].a_type != A_SYM)
        return;
    symbol *key = keySymbol(&av[0]);
    symbol *context = keySymbol(&av[1]);
    if (!key || !context)
        return;
    // argc + 2 atoms: count after the selector, 0, the selector, its arguments.
    auto *block = reinterpret_cast<t_atom *>(sysmem_newptrclear(sizeof(t_atom) * (ac + 2)));
    if (!block)
        return;
    // With five atoms in, the count is 2. The two header atoms take the places of key and context,
    // so the selector and arguments keep their indexes from 2 on.
    atom_setlong(&block[0], ac - 3);
    atom_setlong(&block[1], 0);
    block[2] = av[2];
    for (long i = 3; i < ac; ++i)
        block[i] = av[i];
    // The replaced block stays allocated (a caller may still hold it), kept
    // in a list so that it is never taken for lost.
    t_atom *&slot = commandTable()[context][key];
    if (slot)
        retiredBlocks().push_back(slot);
    slot = block;
}

t_atom *lookupCommand(symbol *context, symbol *key)
{
    auto &t = commandTable();
    auto c = t.find(context);
    if (c == t.end())
        return nullptr;
    auto k = c->second.find(key);
    return k == c->second.end() ? nullptr : k->second;
}

void defineInstructions(long ac, t_atom *av)
{
    if (ac < 3 || !av)
        return;
    symbol *context = keySymbol(&av[0]);
    symbol *key = keySymbol(&av[1]);
    // Only an existing command can take a text: instructions sent before the definition are
    // dropped.
    t_atom *block = context && key ? lookupCommand(context, key) : nullptr;
    if (!block)
        return;
    symbol *text = keySymbol(&av[2]);
    if (text)
        instructionTable()[block] = text;
}

symbol *lookupInstructions(symbol *context, symbol *key)
{
    t_atom *block = lookupCommand(context, key);
    if (!block)
        return nullptr;
    auto &t = instructionTable();
    auto it = t.find(block);
    return it == t.end() ? nullptr : it->second;
}

symbol *keyArg(const t_atom *a) { return keySymbol(a); }

} // namespace kiv::appcmds

extern "C" {

void interface_linkfunctions(void)
{
    if (s_linked)
        return;
    s_linked = true;
    for (const char *name : {"openrecent", "tracestep", "tracecontinue", "traceabort", "tracepause", "getassoc",
                             "traceenable", "tracedisable", "resume", "removeallwiretaps", "minimize", "restore",
                             "refresh", "prev", "openrecentproject"})
        gensym(name);
}

void interface_init(void)
{
    // The symbol carries the address of the setting itself, cast to an object pointer. It must be
    // read as a t_ptr_int, not sent messages.
    S("g_kiv_snaptogrid")->thing = reinterpret_cast<t_object *>(&g_kiv_snaptogrid);
    interface_linkfunctions();
    short folder = 0;
    // Without the folder no menus are loaded, but the symbol above and the names are already in
    // place.
    if (path_sysnameinpath("interfaces", &folder) != 0 || !folder) {
        kiv::posting::cpostError("no interfaces folder, you are in serious trouble!\n");
        return;
    }
    jmenu_init();
    jmenu_interface_fromfile("kivinterface.json", folder);
    // The platform's application menu reaches these by their fixed ids.
    jmenu_command_setid(S("quit"), fourcc("quit"));
    jmenu_command_setid(S("about"), fourcc("abou"));
    jmenu_command_setid(S("preferences"), fourcc("pref"));
}

short interface_process(long id, t_object *window) { return static_cast<short>(jmenu_process(id, window)); }

t_object *interface_gettopwindow(void) { return kivAttrObject("activewindow"); }
t_object *interface_gettopnonfloatingwindow(void) { return kivAttrObject("activenonfloatingwindow"); }

void interface_menubar_process(long id)
{
    t_jmenuitem *item = jmenuitem_fromid(id);
    t_object *menubar = S("menubar")->thing;
    if (!item || !menubar)
        return;
    t_atom a;
    atom_setlong(&a, item->index);
    object_method_typed(menubar, S("windowmenuindex"), 1, &a, nullptr);
}

// Stored as 0 or 1, because a flag such as 256 would become 0 when narrowed to a char.
void interface_editmenuoverride_enable(long flag) { s_editOverride = flag ? 1 : 0; }

void interface_setmenus_default(void)
{
    jmenu_command_enableall_fortarget(S("owner"), 0);
    jmenu_command_enableall_fortarget(S("window"), 0);
    if (s_editOverride)
        for (const char *name : {"cut", "copy", "paste", "undo", "redo", "selectall"})
            enableCommand(name, 1);
}

void interface_setmenus_forwindow(t_object *window, t_object *menu)
{
    static symbol *const s_getassoc = S("getassoc");
    static symbol *const s_canclose = S("canclose");
    static symbol *const s_update = S("update");
    // The override ends the work here, before the menu object's update method is looked up or
    // called.
    if (s_editOverride) {
        interface_setmenus_default();
        return;
    }
    // The target window from the menu code takes precedence over the one passed in.
    t_object *w = jmenu_gettargetwind();
    if (!w)
        w = window;
    t_object *ref = nullptr;
    method update = nullptr;
    if (menu) {
        ref = sysmenu_getreference(reinterpret_cast<t_jm *>(menu), fourcc("jmen"));
        if (!ref)
            return;
        update = my_object_getmethod(ref, s_update);
    }
    t_object *assoc = nullptr;
    if (w) {
        if (object_classname(w) == S("jwind"))
            jmenu_command_enableall_fortarget(S("window"), 1);
        else
            interface_setmenus_default();
        if (my_object_getmethod(w, s_getassoc))
            assoc = static_cast<t_object *>(object_method(w, s_getassoc));
        // A window without a canclose method counts as one that cannot be closed.
        long canclose = my_object_getmethod(w, s_canclose) ? long(t_ptr_int(object_method(w, s_canclose))) : 0;
        enableCommand("close", canclose ? 1 : 0);
        enableCommand("selectwindow", w != jwind_gettopwindow() ? 1 : 0);
    } else {
        interface_setmenus_default();
    }
    // Runs after the general states are set, so that they do not overwrite what the menu's object
    // chooses. assoc is null when there is no window or it has no getassoc method, and the update
    // method must cope with that.
    if (update)
        update(ref, assoc);
    if (ref && object_classname(ref) == S("menu")) {
        symbol *name = reinterpret_cast<t_jmenu *>(ref)->name;
        if (name == S("windowmenu") || name == S("windowsubmenu"))
            jmenu_command_invalidate(S("window"), nullptr, nullptr);
    }
}

void kiv_updatemenu(t_object *, t_object *menu)
{
    if (g_kiv_inside_titleset)
        return;
    interface_setmenus_forwindow(interface_gettopwindow(), menu);
}

// Gives two parallel arrays, the enabled keys and their texts, which the caller owns and must
// free. They are sized for all keys of the context, so 5 keys with 2 enabled give a count of 2,
// and they can be allocated even when the count is 0.
void interface_getkeycommands(symbol *name_space, symbol *context, long *count, symbol ***keys,
                              symbol ***instructions)
{
    if (count)
        *count = 0;
    if (!count || !keys || !instructions)
        return;
    auto &t = commandTable();
    auto c = t.find(context);
    if (c == t.end() || c->second.empty())
        return;
    std::vector<symbol *> sorted;
    sorted.reserve(c->second.size());
    for (const auto &entry : c->second)
        sorted.push_back(entry.first);
    // Keys equal but for case keep one order from run to run.
    std::sort(sorted.begin(), sorted.end(), [](symbol *a, symbol *b) {
        int c = strcasecmp(a->name, b->name);
        return c ? c < 0 : std::strcmp(a->name, b->name) < 0;
    });
    // 8 bytes is the size of one pointer, which holds on 64-bit platforms.
    const size_t bytes = 8 * sorted.size();
    *keys = reinterpret_cast<symbol **>(sysmem_newptr(bytes));
    *instructions = reinterpret_cast<symbol **>(sysmem_newptr(bytes));
    if (!*keys || !*instructions)
        return;
    symbol *empty = S("");
    long n = 0;
    for (symbol *key : sorted) {
        t_atom *block = c->second[key];
        if (!interface_keycommand_enabled(block, name_space))
            continue;
        auto it = instructionTable().find(block);
        (*keys)[n] = key;
        (*instructions)[n] = it == instructionTable().end() ? empty : it->second;
        ++n;
    }
    *count = n;
}

long interface_keycommand_enabled(t_atom *block, symbol *name_space)
{
    if (!block)
        return 0;
    symbol *selector = atom_getsym(&block[2]);
    // These two cases are enabled without a look at the arguments. Of the rest only insertobj can
    // qualify, and only if the class it names exists in the given name space.
    if (selector == S("keycommandmenu") || name_space == S("box"))
        return 1;
    // The count is tested first, since block[3] is an argument only when the count is at least 1;
    // otherwise it is a cleared spare atom.
    if (selector == S("insertobj") && atom_getlong(&block[0]) >= 1 && block[3].a_type == A_SYM)
        return class_findbyname(name_space, block[3].a_w.w_sym) ? 1 : 0;
    return 0;
}

t_atom *interface_lookupcommand(symbol *context, symbol *key)
{
    return context && key ? kiv::appcmds::lookupCommand(context, key) : nullptr;
}

} // extern "C"
