// Reading the interface definition: commands, menus, the application's menu
// bar and toolbars from the "interface" dictionary, and shortcut texts.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/windows/jmenu_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictfiles.h"
#include "kiv/fileops.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::box::sym;

namespace {

// Holds the dictionary installed by the last successful jmenu_interface_fromdictionary and owns
// it: installing a different one frees it. It is null until the first load.
t_dictionary *s_interface;

// The parameter type admits only four characters plus the terminator. The first character lands in
// the top byte, so "JSON" becomes 0x4A534F4E. Going through uint8_t keeps a character above 127
// from spreading its sign into the higher bytes.
constexpr t_fourcc fourcc(const char (&s)[5])
{
    return t_fourcc(uint8_t(s[0])) << 24 | t_fourcc(uint8_t(s[1])) << 16 | t_fourcc(uint8_t(s[2])) << 8 |
           t_fourcc(uint8_t(s[3]));
}

bool isClass(const t_atom *a, symbol *classname)
{
    // w_obj may be read only when the atom holds an object, so the type is tested first, then the
    // pointer and magic, and the class name last.
    if (atom_gettype(a) != A_OBJ)
        return false;
    t_object *o = a->a_w.w_obj;
    return o && o->o_magic == OB_MAGIC && object_classname(o) == classname;
}

// Interns the joined name, so the result can serve directly as a dictionary key: "commands" with
// "_runtime" gives the symbol "commands_runtime".
symbol *withSuffix(symbol *key, const char *suffix) { return gensym((std::string(key->name) + suffix).c_str()); }

// A symbol key read with its platform variant (K, then K_mac). Absent:
// `def`. Present but not a string: `def`, or the empty symbol when the key
// has no default (def null) or is required.
symbol *symKey(t_dictionary *d, symbol *key, symbol *def, bool variant = false, bool required = false)
{
    // The plain key wins whenever it exists, even if its value turns out to be unusable. The
    // "_mac" key is looked up only when `variant` is set and the plain key is missing.
    symbol *k = key;
    if (!dictionary_hasentry(d, k)) {
        if (!variant)
            return def;
        k = withSuffix(key, "_mac");
        if (!dictionary_hasentry(d, k))
            return def;
    }
    symbol *s = nullptr;
    // With a null default, a missing "icon" gives null, but an "icon" holding a number gives the
    // empty symbol, so callers can meet both forms.
    if (dictionary_getsym(d, k, &s) != KERNEL_ERR_NONE || !s)
        return def && !required ? def : sym<"">();
    return s;
}

// Null and the empty symbol pass through untouched, so an absent caption stays null and is not
// looked up.
symbol *translated(symbol *s) { return s && s->name[0] ? symbol_tr(s) : s; }

// Gives 0 for no text. The cast keeps bytes above 127 positive when they are widened to long.
long firstChar(symbol *s) { return s && s->name[0] ? static_cast<unsigned char>(s->name[0]) : 0; }

// The dictionary objects of an array key ("commands", "menus", "toolbars").
std::vector<t_dictionary *> dictionaries(t_dictionary *d, symbol *key)
{
    // The pointers collected here are borrowed from `d`, so they are valid only as long as it is.
    // An entry that is not an array or cannot be read gives an empty list, which lets callers loop
    // without a check.
    std::vector<t_dictionary *> out;
    if (!dictionary_entryisatomarray(d, key))
        return out;
    long argc = 0;
    t_atom *argv = nullptr;
    if (dictionary_getatoms(d, key, &argc, &argv) != KERNEL_ERR_NONE)
        return out;
    // Elements that are not dictionaries are skipped without an error; the others keep their
    // order.
    for (long i = 0; i < argc; i++)
        if (isClass(argv + i, sym<"dictionary">()))
            out.push_back(reinterpret_cast<t_dictionary *>(argv[i].a_w.w_obj));
    return out;
}

} // namespace

namespace kiv::jmenu {

// Copies the entries of a list key into a new array that the caller must release with
// sysmem_freeptr. Whenever nothing can be copied, the outputs stay 0 and null.
void listEntries(t_dictionary *d, symbol *key, long *argc, t_atom **argv)
{
    *argc = 0;
    *argv = nullptr;
    if (!d || !key)
        return;
    symbol *runtime = withSuffix(key, "_runtime");
    // The order is the precedence. For "commands" it is commands_runtime, commands_runtime_mac,
    // commands, commands_mac.
    symbol *tries[] = {runtime, withSuffix(runtime, "_mac"), key, withSuffix(key, "_mac")};
    for (symbol *k : tries) {
        if (!dictionary_hasentry(d, k))
            continue;
        long n = 0;
        t_atom *av = nullptr;
        // The first key that exists decides. If it is empty or no array, the search ends here with
        // no entries and does not fall through to the next key.
        if (!dictionary_entryisatomarray(d, k) || dictionary_getatoms(d, k, &n, &av) != KERNEL_ERR_NONE || n <= 0)
            return;
        // Sized for all n source atoms, although fewer may be filled, because atoms that are
        // neither symbols nor string objects are dropped. The count can thus be 0 with a non-null
        // array, which still has to be freed.
        auto *out = reinterpret_cast<t_atom *>(sysmem_newptr(long(sizeof(t_atom) * size_t(n))));
        if (!out)
            return;
        long count = 0;
        for (long i = 0; i < n; i++) {
            if (atom_gettype(av + i) == A_SYM) {
                out[count++] = av[i];
            } else if (isClass(av + i, sym<"string">())) {
                const char *t = string_getptr(av[i].a_w.w_obj);
                // String objects are turned into symbols, so the copied list holds symbols only.
                atom_setsym(out + count++, gensym(t ? t : ""));
            }
        }
        *argc = count;
        *argv = out;
        return;
    }
}

// Collects the keys of one command and hands them to jcommand_new, which builds and registers the
// object. Returns null without a usable "message".
t_jcommand *commandFromDictionary(t_dictionary *d)
{
    if (!d)
        return nullptr;
    symbol *empty = sym<"">();
    symbol *message = symKey(d, sym<"message">(), nullptr, false, true);
    // The name is required: a command without one could never be looked up.
    if (!message || message == empty)
        return nullptr;
    symbol *enummsg = symKey(d, sym<"enummsg">(), empty);
    // The enumeration target is read only when there is an enumeration message; otherwise it stays
    // empty whatever the dictionary says.
    symbol *enumtarget = enummsg != empty ? symKey(d, sym<"enumtarget">(), empty, false, true) : empty;
    t_atom_long flags = 0;
    // The "_mac" variant is consulted only when the plain key cannot be read as a long.
    if (dictionary_getlong(d, sym<"flags">(), &flags) != KERNEL_ERR_NONE)
        dictionary_getlong(d, sym<"flags_mac">(), &flags);
    // Attributes: pairs of (name, type).
    std::vector<t_atom> attrs;
    for (t_dictionary *a : dictionaries(d, sym<"attributes">())) {
        symbol *name = symKey(a, sym<"name">(), empty);
        symbol *type = symKey(a, sym<"type">(), empty);
        // jcommand_new creates each attribute under its name, so an entry without one is left out
        // here.
        if (name == empty)
            continue;
        t_atom pair[2];
        atom_setsym(pair, name);
        atom_setsym(pair + 1, type);
        attrs.push_back(pair[0]);
        attrs.push_back(pair[1]);
    }
    // Labels and captions go in untranslated because jcommand_new translates them itself. The
    // attribute count is in pairs: two attributes make four atoms and are passed as 2.
    return jcommand_new(message, symKey(d, sym<"label">(), empty, true), symKey(d, sym<"target">(), sym<"kiv">()),
                        enumtarget, enummsg, symKey(d, sym<"invmsg">(), empty),
                        symKey(d, sym<"invlabel">(), empty, true), symKey(d, sym<"shortcut">(), empty, true),
                        long(flags), firstChar(symKey(d, sym<"navkey">(), empty)), symKey(d, sym<"icon">(), nullptr),
                        symKey(d, sym<"downicon">(), nullptr), symKey(d, sym<"caption">(), nullptr),
                        symKey(d, sym<"downcaption">(), nullptr), symKey(d, sym<"cluename">(), empty),
                        long(attrs.size() / 2), attrs.empty() ? nullptr : attrs.data());
}

// Builds one menu from its dictionary. Unlike for commands, the texts are translated here, before
// jmenu_new receives them.
t_jmenu *menuFromDictionary(t_dictionary *d)
{
    if (!d)
        return nullptr;
    symbol *empty = sym<"">();
    long argc = 0;
    t_atom *argv = nullptr;
    listEntries(d, sym<"commands">(), &argc, &argv);
    t_jmenu *m = jmenu_new(symKey(d, sym<"id">(), empty), translated(symKey(d, sym<"label">(), empty, true)),
                           symKey(d, sym<"enabler">(), empty), symKey(d, sym<"icon">(), nullptr),
                           symKey(d, sym<"downicon">(), nullptr), translated(symKey(d, sym<"caption">(), nullptr)),
                           translated(symKey(d, sym<"downcaption">(), nullptr)),
                           symKey(d, sym<"defaultcommand">(), nullptr), firstChar(symKey(d, sym<"navkey">(), empty)),
                           argc, argv);
    // The entry list from listEntries belongs to this function and is gone once the menu exists,
    // so the menu must not hold on to the pointer. Freeing depends on argv, not argc, since an
    // array with no entries is possible.
    if (argv)
        sysmem_freeptr(argv);
    return m;
}

} // namespace kiv::jmenu

using namespace kiv::jmenu;

extern "C" {

// Creates a command, replaces missing arguments by defaults and registers it. `attrv` holds 2 *
// `attrc` atoms, a name and a type for each attribute.
t_jcommand *jcommand_new(symbol *message, symbol *label, symbol *target, symbol *enumtarget, symbol *enummsg,
                         symbol *invmsg, symbol *invlabel, symbol *shortcut, long flags, long navkey, symbol *icon,
                         symbol *downicon, symbol *caption, symbol *downcaption, symbol *cluename, long attrc,
                         t_atom *attrv)
{
    jmenu_init();
    auto *c = static_cast<t_jcommand *>(commandClass() ? object_alloc(commandClass()) : nullptr);
    if (!c)
        return nullptr;
    symbol *empty = sym<"">();
    // Fields passed through this are never null afterwards. The icons and captions do not use it,
    // so null there still means that none was given.
    auto orEmpty = [empty](symbol *s) { return s ? s : empty; };
    c->message = orEmpty(message);
    c->label = translated(orEmpty(label));
    // A missing or empty target falls back to "kiv", so a command always has a target name.
    c->target = target && target != empty ? target : sym<"kiv">();
    c->enumtarget = orEmpty(enumtarget);
    c->enummsg = orEmpty(enummsg);
    c->invmsg = orEmpty(invmsg);
    c->invlabel = translated(orEmpty(invlabel));
    c->icon = icon;
    c->downicon = downicon;
    c->caption = translated(caption);
    c->downcaption = translated(downcaption);
    c->cluename = orEmpty(cluename);
    c->extra = nullptr;
    c->flags = flags;
    c->navkey = navkey;
    // The initial check state comes from the flags.
    c->state = (flags & JCOMMAND_FLAG_CHECKED) ? 1 : 0;
    c->references = linklist_new();
    linklist_flags(c->references, LINKLIST_REFERENCES);
    if (shortcut && shortcut != empty)
        jmenu_parseshortcut(shortcut->name, &c->shortcut);
    for (long i = 0; i < attrc && attrv; i++) {
        // Pair i occupies atoms 2i and 2i + 1; for i = 1 the name is atom 2 and the type atom 3.
        symbol *name = atom_getsym(attrv + 2 * i);
        symbol *type = atom_getsym(attrv + 2 * i + 1);
        if (!name || name == empty)
            continue;
        t_object *attr = attribute_new(name->name, sym<"atom">(), 0x303, nullptr, nullptr);
        if (!attr)
            continue;
        // Only these three types get the check-mark filter and are recorded with their type. Other
        // types become plain attributes.
        if (type == sym<"name">() || type == sym<"number">() || type == sym<"index">()) {
            attr_addfilterset_proc(attr, kiv::objsys::as_method(checkMarkFilter));
            registerCheckAttribute(attr, type);
        }
        object_addattr(c, attr);
        // Setting by name needs the attribute to be on the object already, so this follows
        // object_addattr. Each attribute starts at 0.
        object_attr_setlong(c, name, 0);
    }
    // Done last, so that whoever finds the command through the registry sees it with all its
    // fields and attributes filled in.
    registerCommand(c);
    return c;
}

// Turns a text such as "shift-ctrl-F5" into modifiers plus a key; that one gives shift and ctrl
// with fnum 5. The result is reset first, so null or empty text yields a cleared shortcut.
void jmenu_parseshortcut(const char *text, t_jshortcut *out)
{
    if (!out)
        return;
    *out = t_jshortcut{};
    if (!text || !*text)
        return;
    // Substrings, not tokens.
    t_int16 mods = 0;
    if (std::strstr(text, "shift"))
        mods |= JSHORTCUT_MOD_SHIFT;
    if (std::strstr(text, "alt") || std::strstr(text, "opt"))
        mods |= JSHORTCUT_MOD_ALT;
    if (std::strstr(text, "ctrl"))
        mods |= JSHORTCUT_MOD_CTRL;
    out->modifiers = mods;
    // Only a capital F with something after it starts a function key. In "ctrl-F" nothing follows,
    // so it goes on to the character case with 'F' as the key.
    if (const char *f = std::strchr(text, 'F'); f && f[1]) {
        char *end = nullptr;
        long n = std::strtol(f + 1, &end, 10);
        // Only F1..F35 exist; anything else is no shortcut.
        if (end == f + 1 || n < 1 || n > 35) {
            *out = t_jshortcut{};
            // The reset also drops modifiers already found: "shift-F36" leaves nothing behind.
            return;
        }
        out->kind = JSHORTCUT_FKEY;
        out->keycode = JSHORTCUT_FKEYCODE;
        out->fnum = t_int16(n);
        return;
    }
    out->kind = JSHORTCUT_CHAR;
    if (std::strstr(text, "del")) {
        out->keycode = 8; // backspace: the delete-left key
        out->glyph = JSHORTCUT_DELGLYPH;
    } else {
        // The key is the last byte of the text, so "ctrl-s" gives 's', which is 115.
        out->keycode = static_cast<unsigned char>(text[std::strlen(text) - 1]);
        out->glyph = 0;
    }
}

// Null text clears the shortcut, because the parser resets its output before looking at the text.
void jcommand_setshortcut(t_jcommand *c, symbol *text)
{
    if (!c)
        return;
    jmenu_parseshortcut(text ? text->name : nullptr, &c->shortcut);
}

// Builds everything the dictionary describes and then takes ownership of it. With null it returns
// -1 and the current interface stays in place.
long jmenu_interface_fromdictionary(t_dictionary *interface)
{
    jmenu_init();
    if (!interface)
        return -1;
    // The returned command is not needed here, since jcommand_new has already registered it.
    for (t_dictionary *d : dictionaries(interface, sym<"commands">()))
        commandFromDictionary(d);
    for (t_dictionary *d : dictionaries(interface, sym<"menus">()))
        menuFromDictionary(d);
    t_object *bar = nullptr;
    if (dictionary_getdictionary(interface, sym<"menubar">(), &bar) == KERNEL_ERR_NONE && bar)
        setApplicationBar(
            jmenubar_fromdictionary(reinterpret_cast<t_dictionary *>(bar), nullptr, sym<"menus_runtime">()));
    for (t_dictionary *d : dictionaries(interface, sym<"toolbars">()))
        jtoolbar_fromdictionary(d);
    // The old dictionary is freed only after the new one has been worked through. The comparison
    // keeps a repeated call with the current dictionary from freeing what is about to be stored.
    if (s_interface && s_interface != interface)
        object_free(s_interface);
    s_interface = interface;
    return 0;
}

// Returns 0 on success and also for a file of another type, which is passed over without touching
// the current interface. Other results are errors.
long jmenu_interface_fromfile(const char *filename, short path)
{
    jmenu_init();
    if (!filename)
        return -1;
    char name[512];
    std::strncpy(name, filename, sizeof name - 1);
    // strncpy writes no terminator when the source fills the count, so the last byte is set here.
    // Names are cut to 511 bytes.
    name[sizeof name - 1] = 0;
    t_pathfileinfo info{};
    if (path_fileinfo(name, path, &info) != 0)
        return -1;
    if (info.type != fourcc("JSON") && info.type != fourcc("TEXT"))
        return 0;
    t_dictionary *file = nullptr;
    t_atom_long err = dictionary_read(name, path, &file);
    if (err != 0 || !file) {
        if (file)
            object_free(file);
        // A read that reports no error but delivers no dictionary must still count as a failure,
        // hence -1.
        return err ? long(err) : -1;
    }
    t_object *interface = nullptr;
    kernel_err lookup = dictionary_getdictionary(file, sym<"interface">(), &interface);
    if (lookup != KERNEL_ERR_NONE || !interface) {
        object_free(file);
        return lookup != KERNEL_ERR_NONE ? long(lookup) : -1;
    }
    // Keep "interface", free the rest.
    dictionary_chuckentry(file, sym<"interface">());
    object_free(file);
    // From here the dictionary belongs to jmenu_interface_fromdictionary, so this function no
    // longer frees it.
    return jmenu_interface_fromdictionary(reinterpret_cast<t_dictionary *>(interface));
}

// The pointer is borrowed. It is null before the first load and becomes invalid when another
// interface replaces this one.
t_dictionary *jmenu_interface_getdictionary(void) { return s_interface; }

} // extern "C"
