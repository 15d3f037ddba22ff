// Application options: the kiv object's "setoption" message, its one-flag
// messages and their getters, and the variables other modules read.
#include "kiv/options.h"

#include <string_view>

#include "core/app/kivanswer_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/project.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

// The graphics subsystem's scroll-wheel setting (its private header needs the GUI library).
void jgraphics_setscrollmultiplier(double m);

extern "C" {
// These variables have C linkage and constant initial values, so other modules can read them
// directly, even before the kiv object exists. Until a message or setter changes one, readers see
// the value given here.
signed char g_kiv_nopclose = 0;
// Written both by setoption "noloadbangdisable" and by noloadbangdisable_set, which also hands out
// this variable's address.
signed char g_kiv_nolbdisable = 0;
// Holds the opposite of the "kivinwmenu" argument: 0 sets it to 1, anything else to 0.
signed char g_kiv_nostatusitem = 0;
signed char g_kiv_notypeinfo = 0;
signed char g_kiv_autoboxedit_patching = 0;
signed char g_kiv_autoboxedit_presentation = 0;
signed char g_kiv_selecttextonclick_patching = 0;
signed char g_kiv_selecttextonclick_presentation = 0;
double g_kiv_fixwidthratio = 1.0;
// kMessages has a getter for this one but no message that sets it.
double g_kiv_importfontscale = 1.0;
signed char g_kiv_sort_patcher_dict_on_save = 1;
signed char g_kiv_setdlgtofilepath = 0;
// Set by testingDialogSuppress at the end of the file, not through kMessages.
signed char g_kiv_testing_dialogsuppress = 0;
// Holds the opposite of setoption "searchformissingfiles": searching turned off makes this 1.
signed char g_collective_exclusive = 0;
signed char g_kiv_use_slow_but_complete_searching = 0;
signed char g_kiv_enablepathcache = 1;
signed char g_kiv_enabledatabase = 0;
signed char g_kiv_lowprioritycollectives = 0;
// The message setters change this pair only for sizes above 100, so a refused size leaves the
// previous one in force.
short g_kiv_defaultpatcherwidth = 600;
short g_kiv_defaultpatcherheight = 400;
int g_kiv_scrollbarwidth = 10;
int g_kiv_cfm_dontaskuseragain = 0;
signed char g_kiv_nocfmload = 1;
}

using kiv::objsys::as_method;

namespace {

symbol *S(const char *name) { return gensym(name); }

// An array with static lifetime, so the pointer getpattr_separator returns stays valid for the
// whole run and must not be freed.
const char kPattrSeparator[] = "::";

// Tests for nonzero instead of narrowing: 256 gives 1, where a plain cast to signed char would
// give 0.
signed char flag(t_atom_long v) { return v != 0 ? 1 : 0; }

using kiv::answerFloat;
using kiv::answerInt;

// Sets a char attribute of the kiv object through its setter (so that a
// preference's notifier runs); an attribute the object lacks is left alone.
void setKivChar(const char *name, t_atom_long v)
{
    // The kiv object is reached through the symbol it is bound to. Before it exists, thing is null
    // and the option is dropped, not remembered for later.
    t_object *kiv = S("kiv")->thing;
    if (!kiv || !object_attr_get(kiv, S(name)))
        return;
    object_attr_setchar(kiv, S(name), static_cast<char>(static_cast<signed char>(v)));
}

// ---- setoption ----

void m_setoption(t_object *, symbol *, long ac, t_atom *av)
{
    // The message takes a free argument list, so its shape is checked here: the first atom must be
    // a symbol naming the option. Anything else is ignored without an error.
    if (ac < 1 || !av || av[0].a_type != A_SYM)
        return;
    // Options are compared by their text. The view borrows the symbol's name and is used only
    // during this call. A name that matches no branch does nothing.
    std::string_view name = atom_getsym(&av[0])->name;
    // Only an integer counts; anything else (or nothing) reads as 0.
    t_atom_long v = (ac > 1 && av[1].a_type == A_LONG) ? atom_getlong(&av[1]) : 0;

    if (name == "cantclosetoplevelpatchers") {
        g_kiv_nopclose = static_cast<signed char>(v);
    } else if (name == "usesearchpath") {
        // Acts only on a nonzero value; sending 0 later doesn't take the added path away again.
        if (v != 0)
            path_addpath(path_getapppath(), 1, 0);
    } else if (name == "noloadbangdisable") {
        g_kiv_nolbdisable = static_cast<signed char>(v);
    } else if (name == "searchformissingfiles") {
        // Inverted on purpose of meaning: 1 (do search) stores 0, and 0 stores 1. A missing or
        // non-integer value reads as 0 and so also stores 1.
        g_collective_exclusive = v == 0 ? 1 : 0;
    } else if (name == "overdrive") {
        setKivChar("overdrive", v);
    } else if (name == "kivwindowvisible") {
        setKivChar("kivatstartup", v);
        // Comes after the attribute has been set, and runs for either value, even when setKivChar
        // found no kiv object to change.
        post_mayshow();
    } else if (name == "allwindowsactive") {
        setKivChar("allwindowsactive", v);
    }
}

// ---- one-flag messages ----

void m_kivinwmenu(t_object *, t_atom_long v) { g_kiv_nostatusitem = v == 0 ? 1 : 0; }
void m_notypeinfo(t_object *, t_atom_long v) { g_kiv_notypeinfo = flag(v); }
void m_autoboxedit_patching(t_object *, t_atom_long v) { g_kiv_autoboxedit_patching = flag(v); }
void m_autoboxedit_presentation(t_object *, t_atom_long v) { g_kiv_autoboxedit_presentation = flag(v); }
void m_selecttextonclick_patching(t_object *, t_atom_long v) { g_kiv_selecttextonclick_patching = flag(v); }
void m_selecttextonclick_presentation(t_object *, t_atom_long v)
{
    g_kiv_selecttextonclick_presentation = flag(v);
}
void m_fixwidthratio(t_object *, double v) { g_kiv_fixwidthratio = v; }
void m_useslowbutcompletesearching(t_object *, t_atom_long v) { g_kiv_use_slow_but_complete_searching = flag(v); }
void m_sortpatcherdictonsave(t_object *, t_atom_long v) { g_kiv_sort_patcher_dict_on_save = flag(v); }
void m_setdlgtofilepath(t_object *, t_atom_long v)
{
    g_kiv_setdlgtofilepath = flag(v);
}
void m_dbenable(t_object *, t_atom_long v) { g_kiv_enabledatabase = flag(v); }
void m_lowprioritycollectives(t_object *, t_atom_long v) { g_kiv_lowprioritycollectives = flag(v); }
// The variable behind this flag is not among those defined above, but it is reduced to 0 or 1 like
// the others.
void m_setmirrortoconsole(t_object *, t_atom_long v) { g_kiv_mirrortoconsole = flag(v); }

// Taken as a signed 16-bit number; sizes of 100 or less are refused.
void m_setdefaultpatcherwidth(t_object *, t_atom_long v)
{
    // The value is narrowed before the test, so the limit applies to what will be stored. For
    // example, 70000 becomes 4464 and is accepted, while 40000 becomes -25536 and is refused.
    auto w = static_cast<short>(v);
    if (w > 100)
        g_kiv_defaultpatcherwidth = w;
}
void m_setdefaultpatcherheight(t_object *, t_atom_long v)
{
    auto h = static_cast<short>(v);
    // The limit itself is refused: 100 leaves the height alone, 101 sets it.
    if (h > 100)
        g_kiv_defaultpatcherheight = h;
}
void m_setdefaultscrollbarwidth(t_object *, t_atom_long v) { g_kiv_scrollbarwidth = static_cast<int>(v); }
void m_userprefcfminstall(t_object *, t_atom_long v) { g_kiv_cfm_dontaskuseragain = static_cast<int>(v); }
void m_disablecfmobjects(t_object *, t_atom_long v) { g_kiv_nocfmload = static_cast<signed char>(v); }
void m_setcontext(t_object *, t_atom_long v) { utils_setcontext(nullptr, static_cast<long>(v)); }
void m_usecontext(t_object *, t_atom_long v) { utils_usecontext(v != 0 ? 1 : 0); }
void m_setscrollmultiplier(t_object *, double v)
{
    jgraphics_setscrollmultiplier(v);
}

// ---- getters ----

void m_getautoboxedit_patching(t_object *, symbol *r) { answerInt(r, g_kiv_autoboxedit_patching); }
void m_getautoboxedit_presentation(t_object *, symbol *r) { answerInt(r, g_kiv_autoboxedit_presentation); }
void m_getselecttextonclick_patching(t_object *, symbol *r) { answerInt(r, g_kiv_selecttextonclick_patching); }
void m_getselecttextonclick_presentation(t_object *, symbol *r)
{
    answerInt(r, g_kiv_selecttextonclick_presentation);
}
void m_getsetdlgtofilepath(t_object *, symbol *r) { answerInt(r, g_kiv_setdlgtofilepath); }
void m_getmirrortoconsole(t_object *, symbol *r) { answerInt(r, g_kiv_mirrortoconsole); }
void m_getdefaultpatcherwidth(t_object *, symbol *r) { answerInt(r, g_kiv_defaultpatcherwidth); }
void m_getdefaultpatcherheight(t_object *, symbol *r) { answerInt(r, g_kiv_defaultpatcherheight); }
void m_getenablepathcache(t_object *, symbol *r) { answerInt(r, g_kiv_enablepathcache); }
void m_getfixwidthratio(t_object *, symbol *r) { answerFloat(r, g_kiv_fixwidthratio); }
void m_getimportfontscale(t_object *, symbol *r) { answerFloat(r, g_kiv_importfontscale); }

// Unlike the other getters, this one takes no symbol and returns the text directly. The cast only
// fits the void * result; the characters are constant and callers must not write to them.
void *m_getpattr_separator(t_object *) { return const_cast<char *>(getpattr_separator()); }

// Passes the handler as a template argument, so its exact signature is known when the wrapper is
// built.
#define M(f) kiv::objsys::answering_method<&f>()
// Each row's argument types must agree with its handler's parameters: A_LONG with t_atom_long,
// A_FLOAT with double, A_SYM with a symbol, and A_GIMME with a symbol, a count and atoms. The
// plain "autoboxedit" and "getautoboxedit" names share the handlers of their _patching forms, so
// both spellings act on one variable.
const kiv::KivMessage kMessages[] = {
    {"setoption", M(m_setoption), {A_GIMME}},
    {"kivinwmenu", M(m_kivinwmenu), {A_LONG}},
    {"notypeinfo", M(m_notypeinfo), {A_LONG}},
    {"autoboxedit", M(m_autoboxedit_patching), {A_LONG}},
    {"autoboxedit_patching", M(m_autoboxedit_patching), {A_LONG}},
    {"autoboxedit_presentation", M(m_autoboxedit_presentation), {A_LONG}},
    {"selecttextonclick_patching", M(m_selecttextonclick_patching), {A_LONG}},
    {"selecttextonclick_presentation", M(m_selecttextonclick_presentation), {A_LONG}},
    {"getautoboxedit", M(m_getautoboxedit_patching), {A_SYM}},
    {"getautoboxedit_patching", M(m_getautoboxedit_patching), {A_SYM}},
    {"getautoboxedit_presentation", M(m_getautoboxedit_presentation), {A_SYM}},
    {"getselecttextonclick_patching", M(m_getselecttextonclick_patching), {A_SYM}},
    {"getselecttextonclick_presentation", M(m_getselecttextonclick_presentation), {A_SYM}},
    {"fixwidthratio", M(m_fixwidthratio), {A_FLOAT}},
    {"getfixwidthratio", M(m_getfixwidthratio), {A_SYM}},
    {"getimportfontscale", M(m_getimportfontscale), {A_SYM}},
    {"useslowbutcompletesearching", M(m_useslowbutcompletesearching), {A_LONG}},
    {"sortpatcherdictonsave", M(m_sortpatcherdictonsave), {A_LONG}},
    {"setdlgtofilepath", M(m_setdlgtofilepath), {A_LONG}},
    {"getsetdlgtofilepath", M(m_getsetdlgtofilepath), {A_SYM}},
    {"getenablepathcache", M(m_getenablepathcache), {A_SYM}},
    {"db.enable", M(m_dbenable), {A_LONG}},
    {"lowprioritycollectives", M(m_lowprioritycollectives), {A_LONG}},
    {"setmirrortoconsole", M(m_setmirrortoconsole), {A_LONG}},
    {"getmirrortoconsole", M(m_getmirrortoconsole), {A_SYM}},
    {"setdefaultpatcherwidth", M(m_setdefaultpatcherwidth), {A_LONG}},
    {"getdefaultpatcherwidth", M(m_getdefaultpatcherwidth), {A_SYM}},
    {"setdefaultpatcherheight", M(m_setdefaultpatcherheight), {A_LONG}},
    {"getdefaultpatcherheight", M(m_getdefaultpatcherheight), {A_SYM}},
    {"setdefaultscrollbarwidth", M(m_setdefaultscrollbarwidth), {A_LONG}},
    {"userprefcfminstall", M(m_userprefcfminstall), {A_LONG}},
    {"disablecfmobjects", M(m_disablecfmobjects), {A_LONG}},
    {"setcontext", M(m_setcontext), {A_LONG}},
    {"usecontext", M(m_usecontext), {A_LONG}},
    {"setscrollmultiplier", M(m_setscrollmultiplier), {A_FLOAT}},
    {"getpattr_separator", M(m_getpattr_separator), {A_CANT}},
};
#undef M

} // namespace

extern "C" {

// Stores the value as given and returns the variable's address, not a copy, so a caller that keeps
// the pointer sees later changes too.
signed char *noloadbangdisable_set(signed char value)
{
    g_kiv_nolbdisable = value;
    return &g_kiv_nolbdisable;
}

signed char noloadbangdisable_get(void) { return g_kiv_nolbdisable; }

const char *getpattr_separator(void) { return kPattrSeparator; }

signed char kiv_getenabledatabase(void) { return g_kiv_enabledatabase; }

// The class is asked about each message through class_mess, so handlers meant to take precedence
// over this table must be added to the class before this call.
void kiv_options_addmethods(t_class *c)
{
    if (!c)
        return;
    // A message the class answers already stays; the kiv class marks the
    // documented ones itself.
    kiv::addKivMessages(c, kMessages, [](t_class *k, symbol *s) { return class_mess(k, s) != nullptr; });
}

} // extern "C"

namespace kiv {
// "testing_dialogsuppress": registered by the kiv class after its other
// messages, without the "undocumented" mark.
void testingDialogSuppress(t_object *, t_atom_long v) { g_kiv_testing_dialogsuppress = static_cast<signed char>(v); }
} // namespace kiv
