// The kiv object: its class with the settings as attributes, its creation
// with the objects bound beside it, the scheduler and timing messages and
// the overdrive switch and lock. Messages owned by other modules are bound
// to their handlers here; groups whose owners are not built are not
// registered at all, so a patcher sending them is told there is no method.
#include "kiv/pathcache_db.h"
#include "kiv/binarydata.h"
#include "kiv/compressedtext.h"
#include "kiv/finder.h"
#include "kiv/recent.h"
#include "kiv/boxcolor.h"
#include "kiv/kivobject.h"
#include "kiv/appcommands.h"
#include "kiv/midisys.h"
#include "kiv/options.h"
#include "kiv/kivdocs.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "core/app/kivanswer_internal.h"
#include "core/app/kivdiag_internal.h"
#include "core/kernel/clocks_internal.h"
#include "core/kernel/schedpoll_internal.h"
#include "core/kernel/objsys_internal.h"
#include "core/standins/windows_standins.h"
#include "kiv/preferences.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/filekind.h"
#include "kiv/jmenu.h"
#include "kiv/kivdiag.h"
#include "kiv/legacy.h"
#include "kiv/legacycompat.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/searchpath.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/objdata.h"
#include "kiv/sysmem.h"
#include "kiv/timer.h"
#include "kiv/wiretap.h"
#include "kiv/workers.h"

extern "C" {
// Stays null until kiv_initclass has added the messages and attributes and registered the class,
// so a non-null value means the class is ready for object_alloc.
t_class *g_kiv_class = nullptr;
// Holds 0 or 1, as last given to kiv_overdrive. checkpreempt answers from this copy rather than
// from the timer's own flag.
char g_kiv_wantpreempt = 0;
// Depth of nested overdrive locks, not a yes/no flag: 0 means unlocked, and the overdrive menu
// command is enabled only at 0.
unsigned char g_kiv_lockpreempt = 0;
// The overdrive state found when the lock depth leaves 0. It is put back when the depth returns to
// 0 and means nothing in between for nested locks.
char g_kiv_savepreempt = 0;
char g_kiv_flush = 1;
// Copy of the object's resolvealias field. resolvealias_set writes both; code that writes the
// field directly must keep this one in step.
char g_kiv_resolvealias = 0;
}

using kiv::objsys::as_method;

namespace kiv {
void testingDialogSuppress(t_object *kiv, t_atom_long on); // options.cpp
}

namespace {

t_class *s_ravlixclass = nullptr;
// The one object that m_obj_init makes and binds to the symbol "kiv". Objects from kiv_new are not
// recorded here.
t_kivobject *s_kiv = nullptr;
char s_welcomeCancelled = 0;

// Code here compares symbols by pointer and passes objects around through their thing field, so it
// depends on gensym giving one symbol per name.
symbol *S(const char *name) { return gensym(name); }

// Gives the address of the flag that the timer thread also reads, which is why the functions below
// load and store through it atomically.
char *overdriveFlag() { return systimer_overdriveflag(); }

// Shared by kiv_new and m_obj_init, so both ways of making an object start from the same values.
// The fields are written directly and no attribute setter runs, so nothing is told of a change.
void initValues(t_kivobject *x)
{
    x->activewindow = nullptr;
    x->activenonfloatingwindow = nullptr;
    x->eventinterval = 2;
    x->mixerlatency = 30.0;
    x->mixerramptime = 10.0;
    x->mixerparallel = 0;
    x->mixerasyncmode = 0;
    x->mixergbitmode = 0;
    x->usedynamicdocs = 1;
    x->openkivzip = 1;
    x->scrollbarmode = 2;
    x->quitting = 0;
    // Matches the initial 0 of g_kiv_resolvealias, so the pair agrees although resolvealias_set is
    // not called here.
    x->resolvealias = 0;
    x->isruntime = 1;
}

using kiv::answerFloat;
using kiv::answerInt;

// ---- scheduler and timing ----

void m_seteventinterval(t_kivobject *x, t_atom_long n)
{
    // Through the attribute so the application object restarts its timer.
    if (n > 0)
        object_attr_setlong(x, S("eventinterval"), n);
}
void m_geteventinterval(t_kivobject *x, symbol *r) { answerInt(r, x->eventinterval); }

// Accepts 1 to 20 ms, both ends included. Other values are dropped, not clamped: 0.5 and 25 both
// leave the timer as it was.
void m_interval(t_kivobject *, double ms)
{
    if (ms < 1 || ms > 20)
        return;
    systimer_setinterval(ms);
    // Reached only for an accepted interval, so a refused value does not mark the options as
    // changed.
    g_kiv_optionsdirty = 1;
}
void m_sendinterval(t_kivobject *, symbol *r) { answerFloat(r, systimer_getinterval()); }

// Anything below 1 is ignored, which also keeps a message from passing the -1 that m_getslop uses
// to ask for the current value.
void m_setslop(t_kivobject *, double ms)
{
    if (ms >= 1)
        sched_setslop(nullptr, ms);
}
// Uses the setter as a reader: -1 stands in place of a new slop, and the value the call returns is
// the answer.
void m_getslop(t_kivobject *, symbol *r) { answerFloat(r, sched_setslop(nullptr, -1)); }

// Zero and negative counts are ignored. The negative ones must not get through, because -1 is what
// the matching get message passes as its query.
void m_setpollthrottle(t_kivobject *, t_atom_long n)
{
    if (n > 0)
        sched_setpollthrottle(long(n), nullptr);
}
void m_getpollthrottle(t_kivobject *, symbol *r) { answerInt(r, sched_setpollthrottle(-1, nullptr)); }

void m_setqueuethrottle(t_kivobject *, t_atom_long n)
{
    if (n > 0)
        sched_setqueuethrottle(long(n), nullptr);
}
void m_getqueuethrottle(t_kivobject *, symbol *r) { answerInt(r, sched_setqueuethrottle(-1, nullptr)); }

void m_setsysqelemthrottle(t_kivobject *, t_atom_long n)
{
    if (n > 0)
        sysqelem_setthrottle(long(n), nullptr);
}
// Unlike the two scheduler throttles, this one hands its value back through the pointer argument,
// so the call's own result is not used.
void m_getsysqelemthrottle(t_kivobject *, symbol *r)
{
    long old = 0;
    sysqelem_setthrottle(-1, &old);
    answerInt(r, old);
}

// Passes per second. A negative rate would give a negative flush interval,
// which the redraw queue refuses, so only positive rates change it.
void m_refreshrate(t_kivobject *, double perSecond)
{
    // Zero has to be stopped here because it would be a division by zero. A rate of 50 gives 1000
    // / 50 = 20 ms, while -50 gives -20 ms, which the queue turns down.
    if (perSecond != 0)
        sysqelem_setflushinterval(1000.0 / perSecond);
}
void m_getrefreshrate(t_kivobject *, symbol *r)
{
    double interval = sysqelem_setflushinterval(0); // 0 keeps the interval
    // The inverse of refreshrate: an interval of 20 ms is answered as 50 passes per second. A zero
    // interval is answered as 0 instead of being divided by.
    answerFloat(r, interval != 0 ? 1000.0 / interval : 0.0);
}

// Any nonzero argument is stored as 1, so getenablerefresh answers exactly 0 or 1.
void m_enablerefresh(t_kivobject *, t_atom_long n) { g_kiv_flush = n != 0 ? 1 : 0; }
void m_getenablerefresh(t_kivobject *, symbol *r) { answerInt(r, g_kiv_flush); }

// Goes through the object's overdrive attribute by way of kiv_setoverdrive, rather than calling
// kiv_overdrive directly.
void m_preempt(t_kivobject *, t_atom_long n) { kiv_setoverdrive(long(n)); }
void m_checkpreempt(t_kivobject *, symbol *r) { answerInt(r, g_kiv_wantpreempt); }
void m_lockoverdrive(t_kivobject *, long flag) { kiv_lockoverdrive(flag); }
void m_unlockoverdrive(t_kivobject *, long flag) { kiv_unlockoverdrive(flag); }

void m_set(t_kivobject *, double ms) { systimer_settime(ms); }

// ---- accepted and doing nothing (older patchers and scripts) ----

void m_ignore(t_kivobject *) {}
// There is one do-nothing handler per argument shape. A message may share one only if the types in
// its table row fit that handler's parameters.
void m_ignore_gimme(t_kivobject *, symbol *, long, t_atom *) {}
// The one handler in this group that acts. Both showwiretaps and showwatchpoints are bound to it,
// and their arguments are not looked at.
void m_showwiretaps(t_kivobject *, symbol *, long, t_atom *) { tapcontroller_show(); }
void m_ignore_long(t_kivobject *, t_atom_long) {}
void m_ignore_float(t_kivobject *, double) {}
void m_ignore_sym(t_kivobject *, symbol *) {}
void m_ignore_2sym(t_kivobject *, symbol *, symbol *) {}
void m_ignore_4long(t_kivobject *, t_atom_long, t_atom_long, t_atom_long, t_atom_long) {}

// ---- handlers owned by other modules ----

void m_setsearchpath(t_kivobject *, symbol *, long ac, t_atom *av) { path_msg_setsearchpath(ac, av); }
void m_setsearchpath_nonrecursive(t_kivobject *, symbol *, long ac, t_atom *av)
{
    path_msg_setsearchpath_nonrecursive(ac, av);
}
// A null symbol and an empty name are treated alike: path_msg_sethelppath then gets a count of 0
// and no atoms, not one atom with an empty symbol. The atom is filled only when a name was given,
// so it must not be passed otherwise.
void m_sethelppath(t_kivobject *, symbol *s)
{
    t_atom a;
    bool given = s && s->name && *s->name;
    if (given)
        atom_setsym(&a, s);
    path_msg_sethelppath(given ? 1 : 0, given ? &a : nullptr);
}
void m_sendapppath(t_kivobject *, symbol *r) { path_msg_sendapppath(r); }
void m_definesniffer(t_kivobject *x, symbol *s, long ac, t_atom *av) { fileformat_definesniffer(x, s, ac, av); }
void m_definekind(t_kivobject *x, symbol *s, long ac, t_atom *av) { filekind_define(x, s, ac, av); }
// The result of within_freeobject is cast to a plain pointer so that it can travel back as the
// message's answer.
void *m_within_freeobject(t_kivobject *) { return reinterpret_cast<void *>(within_freeobject()); }
void m_paths(t_kivobject *) { path_msg_paths(); }
void m_dumppathcache(t_kivobject *) { path_msg_dumppathcache(); }
void m_recentfile(t_kivobject *x, symbol *type, symbol *pathname, t_atom_long time)
{
    recent_recentfile(reinterpret_cast<t_object *>(x), type, pathname, time);
}
void m_recentproject(t_kivobject *x, symbol *type, symbol *pathname, t_atom_long time)
{
    recent_recentproject(reinterpret_cast<t_object *>(x), type, pathname, time);
}
// The third symbol some start-up scripts add is not used.
void m_oblist(t_kivobject *x, symbol *category, symbol *classname, symbol *)
{
    finder_symaddclass(reinterpret_cast<t_object *>(x), category, classname);
}
void m_findertest(t_kivobject *x) { finder_test(reinterpret_cast<t_object *>(x)); }
void m_pathtest(t_kivobject *, symbol *file, t_atom_long vol)
{
    t_atom av[2];
    // A null symbol becomes the empty one, so path_msg_pathtest gets two atoms in a fixed order,
    // the file and then the number.
    atom_setsym(&av[0], file ? file : S(""));
    atom_setlong(&av[1], vol);
    path_msg_pathtest(2, av);
}
void m_setdialogpath(t_kivobject *, symbol *key, symbol *pathname) { fileutils_setdialogpath(key, pathname); }

// fileformat EXT TYPE [helpflag] [description] [kind]
void m_fileformat(t_kivobject *, symbol *, long ac, t_atom *av)
{
    // The first two arguments must both be symbols. If either is missing or is a number, the whole
    // message is dropped without a report.
    if (ac < 2 || !av || av[0].a_type != A_SYM || av[1].a_type != A_SYM)
        return;
    // The remaining arguments are optional by position, so a kind can be given only after a help
    // flag and a description. With "fileformat txt TEXT 5" the help flag is reduced from 5 to 1,
    // and description and kind become empty symbols.
    t_atom_long help = ac > 2 ? atom_getlong(&av[2]) : 0;
    symbol *desc = ac > 3 ? atom_getsym(&av[3]) : S("");
    symbol *kind = ac > 4 ? atom_getsym(&av[4]) : S("");
    fileformat_add(atom_getsym(&av[0]), atom_getsym(&av[1]), help != 0 ? 1 : 0, desc, kind);
}

// Box colours and font maps.
void m_boxcolor(t_kivobject *, t_atom_long index, t_atom_long r, t_atom_long g, t_atom_long b, t_atom_long save)
{
    boxcolor_message(index, r, g, b, save);
}
void m_getboxcolor(t_kivobject *, t_atom_long index, symbol *r)
{
    t_kivrgbcolor c;
    // The order of these tests matters: r is checked before r->thing is read, and box_getcolor
    // fills c only once the index is within 0 to 15 and there is a receiver. On a nonzero result
    // nothing is sent.
    if (index < 0 || index > 15 || !r || !r->thing || box_getcolor(nullptr, long(index), &c) != 0)
        return;
    t_atom av[3];
    // Each component is answered by its high byte, so 0xFFFF is sent as 255 and 0x8000 as 128.
    atom_setlong(&av[0], c.red >> 8);
    atom_setlong(&av[1], c.green >> 8);
    atom_setlong(&av[2], c.blue >> 8);
    typedmess(r->thing, gensym("list"), 3, av);
}
void m_fontmap(t_kivobject *x, symbol *from, symbol *to) { fontmap_add(x, from, to); }
void m_genericfontmap(t_kivobject *x, symbol *from, symbol *to) { fontmap_addgeneric(x, from, to); }
void m_savefontmap(t_kivobject *x, symbol *from, symbol *to) { fontmap_addsave(x, from, to); }
void m_genericsavefontmap(t_kivobject *x, symbol *from, symbol *to) { fontmap_addsavegeneric(x, from, to); }

// The object catalogue: (category, class name) in that order for both.
void m_addobjecttocategory(t_kivobject *, symbol *category, symbol *classname)
{
    // The arguments change places here: the message gives the category first, while
    // objdata_addobjecttocategory takes the class name first.
    objdata_addobjecttocategory(classname, category);
}
void m_setbadgeforcategory(t_kivobject *, symbol *category, symbol *badge)
{
    objdata_setcategorybadge(category, badge);
}

// Has the signature that defer calls. It reads none of its arguments, which is what lets m_quitnow
// call it with nulls.
void doQuit(t_object *, symbol *, short, t_atom *) { wind_quit(); }

// Hands wind_quit to the main thread through defer, so the message may come from the scheduler.
// m_quitnow makes the same call directly, on whichever thread sent the message.
void m_quit(t_kivobject *x, symbol *s, long, t_atom *) { defer(x, as_method(doQuit), s, 0, nullptr); }
void m_quitnow(t_kivobject *, symbol *, long, t_atom *) { doQuit(nullptr, nullptr, 0, nullptr); }

// ---- the message table ----

using Message = kiv::KivMessage;

// The handler is passed as a template argument, so the wrapper knows its exact signature at
// compile time.
#define M(f) kiv::objsys::answering_method<&f>()
// Short names that keep a table row readable as message, handler and argument types. The types
// must match the handler's parameters after the object pointer; a row with G needs a handler
// taking symbol, count and atoms.
constexpr char L = A_LONG, F = A_FLOAT, Y = A_SYM, DL = A_DEFLONG, DY = A_DEFSYM, G = A_GIMME, C = A_CANT;

// The names are what patchers send, and several may share a handler. A new row comes out marked
// undocumented unless its name is also put in kDocumented below.
const Message kMessages[] = {
    // Scheduler and timing.
    {"seteventinterval", M(m_seteventinterval), {L}},
    {"geteventinterval", M(m_geteventinterval), {Y}},
    {"interval", M(m_interval), {F}},
    {"sendinterval", M(m_sendinterval), {Y}},
    {"setslop", M(m_setslop), {F}},
    {"getslop", M(m_getslop), {Y}},
    {"setpollthrottle", M(m_setpollthrottle), {L}},
    {"getpollthrottle", M(m_getpollthrottle), {Y}},
    {"setqueuethrottle", M(m_setqueuethrottle), {L}},
    {"getqueuethrottle", M(m_getqueuethrottle), {Y}},
    {"setsysqelemthrottle", M(m_setsysqelemthrottle), {L}},
    {"getsysqelemthrottle", M(m_getsysqelemthrottle), {Y}},
    {"refreshrate", M(m_refreshrate), {F}},
    {"getrefreshrate", M(m_getrefreshrate), {Y}},
    {"enablerefresh", M(m_enablerefresh), {L}},
    {"getenablerefresh", M(m_getenablerefresh), {Y}},
    {"preempt", M(m_preempt), {L}},
    {"lockoverdrive", M(m_lockoverdrive), {C}},
    {"unlockoverdrive", M(m_unlockoverdrive), {C}},
    {"checkpreempt", M(m_checkpreempt), {Y}},
    {"set", M(m_set), {F}},

    // Kept for older patchers and scripts: accepted, doing nothing.
    {"v2", M(m_ignore), {}},
    {"kiv", M(m_ignore_gimme), {G}},
    {"rvx", M(m_ignore_gimme), {G}},
    {"dsp", M(m_ignore_gimme), {G}},
    {"int", M(m_ignore_long), {L}},
    {"stop", M(m_ignore_long), {DL}},
    {"start", M(m_ignore), {}},
    {"write", M(m_ignore_long), {L}},
    {"granularity", M(m_ignore_long), {L}},
    {"flange", M(m_ignore), {}},
    {"modifiers", M(m_ignore_long), {L}},
    {"enabledspstatus", M(m_ignore), {}},
    {"setkivwindowsize", M(m_ignore_4long), {L, L, L, L}},
    {"setfinderwindowsize", M(m_ignore_4long), {L, L, L, L}},
    {"setcollwindowsize", M(m_ignore_4long), {L, L, L, L}},
    {"portenforce", M(m_ignore_long), {L}},
    {"setencrypt", M(m_ignore_2sym), {Y, DY}},
    {"buildcollective", M(m_ignore_2sym), {Y, DY}},
    {"importfontscale", M(m_ignore_float), {F}},
    {"enablepathcache", M(m_ignore_long), {L}},
    {"updatepath", M(m_ignore_sym), {Y}},
    {"newfilebrowser", M(m_ignore_gimme), {G}},
    {"showdebugger", M(m_ignore_gimme), {G}},
    {"showwiretaps", M(m_showwiretaps), {G}},
    {"showwatchpoints", M(m_showwiretaps), {G}},
    {"showmatrixprobe", M(m_ignore_gimme), {G}},
    {"setfloatkivwindow", M(m_ignore_long), {L}},
    {"getfloatkivwindow", M(m_ignore_sym), {Y}},
    {"refgen", M(m_ignore_gimme), {G}},
    {"ref_generate", M(m_ignore_gimme), {G}},

    // Documents, files and quitting whose handlers exist.
    {"fileformat", M(m_fileformat), {G}},
    {"paths", M(m_paths), {}},
    {"setdialogpath", M(m_setdialogpath), {Y, Y}},
    {"boxcolor", M(m_boxcolor), {L, L, L, L, L}},
    {"getboxcolor", M(m_getboxcolor), {L, Y}},
    {"fontmap", M(m_fontmap), {Y, Y}},
    {"genericfontmap", M(m_genericfontmap), {Y, Y}},
    {"savefontmap", M(m_savefontmap), {Y, Y}},
    {"genericsavefontmap", M(m_genericsavefontmap), {Y, Y}},
    {"quit", M(m_quit), {G}},
    {"quitnow", M(m_quitnow), {G}},

    // Handlers owned by other modules.
    {"setsearchpath", M(m_setsearchpath), {G}},
    {"setsearchpath_nonrecursive", M(m_setsearchpath_nonrecursive), {G}},
    {"sethelppath", M(m_sethelppath), {DY}},
    {"setactionpath", M(m_ignore_sym), {DY}},
    {"sendapppath", M(m_sendapppath), {Y}},
    {"definesniffer", M(m_definesniffer), {G}},
    {"fontinfomake", M(m_ignore_sym), {Y}},
    {"fontinfomakecode", M(m_ignore_sym), {Y}},
    {"recentfile", M(m_recentfile), {Y, Y, DL}},
    {"recentproject", M(m_recentproject), {Y, Y, DL}},
    {"oblist", M(m_oblist), {Y, Y, DY}},
    {"definekind", M(m_definekind), {G}},
    {"dictionarytosignedtext", M(kiv_dictionarytosignedtext), {C}},
    {"signedtexttodictionary", M(kiv_signedtexttodictionary), {C}},
    {"within_freeobject", M(m_within_freeobject), {C}},
    {"addobjecttocategory", M(m_addobjecttocategory), {Y, Y}},
    {"setbadgeforcategory", M(m_setbadgeforcategory), {Y, Y}},

    // Diagnostics whose handlers exist.
    {"dumppathcache", M(m_dumppathcache), {}},
    {"pathtest", M(m_pathtest), {DY, DL}},
    {"findertest", M(m_findertest), {}},
};
#undef M

// Shown in the object reference; every other message is hidden.
constexpr std::string_view kDocumented[] = {
    "debug", "size", "preempt", "checkpreempt", "pupdate", "quit", "clean", "interval", "sendinterval",
    "getversion", "hidemenubar", "showmenubar", "kivinwmenu", "paths", "externs", "dumppathcache", "refresh",
    "sendapppath", "seteventinterval", "geteventinterval", "setslop", "getslop", "setpollthrottle",
    "getpollthrottle", "setqueuethrottle", "getqueuethrottle", "setsysqelemthrottle", "getsysqelemthrottle",
    "objectfile", "fileformat", "midi", "system", "getsystem", "getarch", "runtime", "getruntime", "notypeinfo",
    "launchbrowser", "htmlref", "refreshrate", "getrefreshrate", "enablerefresh", "getenablerefresh",
    "setdefaultpatcherwidth", "getdefaultpatcherwidth", "setdefaultpatcherheight", "getdefaultpatcherheight",
    "hidecursor", "showcursor", "openfile", "closefile", "buildcollective", "fixwidthratio", "getfixwidthratio",
    "enablepathcache", "getenablepathcache"};

// Must run while kiv_initclass has the sticky "undocumented" mark in force, so that the methods
// added here pick it up. The loop at the end then takes the mark off the listed ones, and so has
// to follow all the adding.
void addMessages(t_class *c)
{
    kiv::addKivMessages(c, kMessages, false);
    kiv::diag::addMethods(c);
    // Messages kept beside the services they drive.
    kiv_options_addmethods(c);
    kiv_appcommands_addmethods(c);
    kiv_docs_addmethods(c);
    pathcache_addmethods(c);
    class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void *>(sysmidi_kivmessage)), "midi", A_GIMME, 0);
    // A name for which no method object is found is skipped, so the list may name messages that
    // are not registered. The copy into a std::string supplies the terminating null, which a
    // string_view does not promise.
    for (std::string_view name : kDocumented)
        if (auto *mo = static_cast<t_object *>(class_getmethod_object(c, gensym(std::string(name).c_str()))))
            object_attr_setlong(mo, S("undocumented"), 0);
}

// ---- attributes ----

t_atom_long resolvealias_set(t_kivobject *x, void *, long ac, t_atom *av)
{
    // A set without a value leaves the setting alone and still reports success.
    if (ac < 1 || !av)
        return KERNEL_ERR_NONE;
    x->resolvealias = static_cast<signed char>(atom_getlong(av));
    // Read back from the field, not from the atom, so that both hold the same value after the
    // narrowing to a char.
    g_kiv_resolvealias = x->resolvealias;
    return KERNEL_ERR_NONE;
}

// One row of the attribute tables in addAttributes. The type named must fit the field found at
// offset, because the attribute reaches the object's memory through that offset.
struct Attr {
    const char *name;
    const char *type;
    bool usersettable;
    long offset;
    const char *defaultvalue; // recorded on the attribute; null for none
    // Null where the attribute needs no setter of its own; resolvealias is the only row that
    // supplies one.
    method set;
};

void addAttr(t_class *c, const Attr &a)
{
    // A row that is not user-settable gets the opaque flag, which closes it to setting by the user
    // while code can still set it.
    long flags = a.usersettable ? 0 : attr_flag_set_opaque_user;
    t_object *attr = attr_offset_new(a.name, gensym(a.type), flags, nullptr, a.set, a.offset);
    if (!attr || class_addattr(c, attr) != KERNEL_ERR_NONE)
        return;
    // The default is itself an attribute hung on the new attribute, so it can be recorded only
    // after class_addattr has succeeded.
    if (a.defaultvalue)
        class_attr_addattr_parse(c, a.name, "default", gensym(a.type), 0, a.defaultvalue);
}

// The sticky "invisible" mark covers what is added between class_sticky and class_sticky_clear, so
// an attribute added outside that span would show in the inspector. If the mark cannot be made,
// the attributes are still added without it.
void addAttributes(t_class *c)
{
    // Every attribute of the class itself is hidden from the inspector.
    t_object *invisible = attribute_new_parse("invisible", S("long"), 0, "1");
    if (invisible)
        class_sticky(c, S("sticky_attr"), S("invisible"), invisible);

    // There are two tables because the font colour, a four-element array, does not fit an Attr row
    // and is added between them.
    const Attr before[] = {
        {"activewindow", "object", false, offsetof(t_kivobject, activewindow), nullptr, nullptr},
        {"activenonfloatingwindow", "object", false, offsetof(t_kivobject, activenonfloatingwindow), nullptr,
         nullptr},
        {"fontpanelfontname", "symbol", false, offsetof(t_kivobject, fontpanelfontname), "Arial", nullptr},
        {"fontpanelfontsize", "float32", false, offsetof(t_kivobject, fontpanelfontsize), "12", nullptr},
        {"fontpanelfontface", "char", false, offsetof(t_kivobject, fontpanelfontface), "0", nullptr},
    };
    for (const Attr &a : before)
        addAttr(c, a);
    // The colour setter of the graphics layer is not built: the plain array
    // setter stores the four components.
    if (t_object *color = attr_offset_array_new("fontpanelfontcolor", S("float64"), 4, attr_flag_set_opaque_user,
                                                nullptr, nullptr, 0, offsetof(t_kivobject, fontpanelfontcolor))) {
        if (class_addattr(c, color) == KERNEL_ERR_NONE) {
            class_attr_addattr_parse(c, "fontpanelfontcolor", "paint", S("long"), 0, "1");
            class_attr_addattr_parse(c, "fontpanelfontcolor", "default", S("float64"), 0, "0. 0. 0. 1.");
        }
    }
    // Most of these rows record no default; the starting values of their fields come from
    // initValues.
    const Attr after[] = {
        {"quitting", "char", false, offsetof(t_kivobject, quitting), "0", nullptr},
        {"eventinterval", "long", true, offsetof(t_kivobject, eventinterval), nullptr, nullptr},
        {"mixerlatency", "float64", true, offsetof(t_kivobject, mixerlatency), nullptr, nullptr},
        {"mixerramptime", "float64", true, offsetof(t_kivobject, mixerramptime), nullptr, nullptr},
        {"mixerparallel", "char", true, offsetof(t_kivobject, mixerparallel), nullptr, nullptr},
        {"mixerasyncmode", "char", true, offsetof(t_kivobject, mixerasyncmode), nullptr, nullptr},
        {"mixergbitmode", "char", true, offsetof(t_kivobject, mixergbitmode), nullptr, nullptr},
        {"usedynamicdocs", "char", true, offsetof(t_kivobject, usedynamicdocs), nullptr, nullptr},
        {"openkivzip", "char", true, offsetof(t_kivobject, openkivzip), nullptr, nullptr},
        {"scrollbarmode", "char", true, offsetof(t_kivobject, scrollbarmode), nullptr, nullptr},
        {"isruntime", "char", true, offsetof(t_kivobject, isruntime), nullptr, nullptr},
        {"resolvealias", "char", true, offsetof(t_kivobject, resolvealias), nullptr, as_method(resolvealias_set)},
    };
    for (const Attr &a : after)
        addAttr(c, a);
    class_sticky_clear(c, S("sticky_attr"), S("invisible"));
}

// ---- the matrix extension's stand-in object ----

void ravlixdummy_anything(t_ravlixdummy *x, symbol *s, long ac, t_atom *av)
{
    symbol *ravlix = S("ravlix");
    if (x->loaded) {
        if (ravlix->thing && ravlix->thing != &x->ob)
            typedmess(ravlix->thing, s, ac, av);
        return;
    }
    char name[MAX_PATH_CHARS];
    std::strcpy(name, "rvx.matrix");
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, TYPELIST_EXTERNS, &count);
    short path = 0;
    t_fourcc type = 0;
    // If the external is not found the message is dropped silently. The loaded flag stays 0, so
    // the next message searches again.
    if (locatefile_extended(name, &path, &type, types, count) != 0)
        return;
    // The instance is made for its side effect: creating it should bind another object to
    // "ravlix". Success is judged by that binding as well as by the instance.
    auto *instance = static_cast<t_object *>(newinstance(S("rvx.matrix"), 0, nullptr));
    if (instance && ravlix->thing && ravlix->thing != &x->ob) {
        // Set before the message is passed on, so that a further message arriving during that call
        // is forwarded and does not start a second load.
        x->loaded = 1;
        typedmess(ravlix->thing, s, ac, av);
    } else {
        post("ravlixdummy: could not initialize Ravlix");
    }
    // Freed whether or not the binding took place, since later messages go to the object bound to
    // the symbol and not to this instance.
    if (instance)
        freeobject(instance);
}

} // namespace

extern "C" {

// Gives null until the class is registered. The object is initialised but not bound to the symbol
// "kiv"; m_obj_init does that for its own.
t_kivobject *kiv_new(void)
{
    if (!g_kiv_class)
        return nullptr;
    auto *x = static_cast<t_kivobject *>(object_alloc(g_kiv_class));
    if (x)
        initValues(x);
    return x;
}

// Safe order of work matters here: the sticky mark is set, the ordinary messages are added, the
// mark is cleared, and then the unmarked messages and the attributes follow. Registration comes
// last. A failed class_new leaves g_kiv_class null, so a later call tries again.
void kiv_initclass(void)
{
    if (g_kiv_class)
        return;
    t_class *c = class_new("kiv", as_method(kiv_new), nullptr, sizeof(t_kivobject), nullptr, A_CANT, 0);
    if (!c)
        return;
    if (t_object *undocumented = attribute_new_parse("undocumented", S("long"), 0, "1"))
        class_sticky(c, S("sticky_method"), S("undocumented"), undocumented);
    addMessages(c);
    // The last four messages carry no "undocumented" mark; of them the
    // support information and the dialog switch are built (named sends and
    // the DSP status belong to the audio engine).
    class_sticky_clear(c, S("sticky_method"), S("undocumented"));
    kiv::diag::addUnmarkedMethods(c);
    class_addmethod(c, as_method(kiv::testingDialogSuppress), "testing_dialogsuppress", A_DEFLONG, 0);
    addAttributes(c);
    preferences_kivclass(c);
    class_register(CLASS_NOBOX, c);
    // Set after registration, because this pointer is what kiv_new and the early return above take
    // as proof of a finished class.
    g_kiv_class = c;

    if (!s_ravlixclass) {
        t_class *r = class_new("ravlixdummy", as_method(ravlixdummy_new), nullptr, sizeof(t_ravlixdummy), nullptr,
                               A_CANT, 0);
        if (r) {
            class_addmethod(r, as_method(ravlixdummy_anything), "anything", A_GIMME, 0);
            class_register(CLASS_NOBOX, r);
            s_ravlixclass = r;
        }
    }
    kiv_initsupportinfo();
}

// Gives back the object already bound to "ravlix" if there is one, so the caller may receive an
// existing object, even the real extension's, and must not assume it owns a new one.
void *ravlixdummy_new(void)
{
    if (t_object *bound = S("ravlix")->thing)
        return bound;
    if (!s_ravlixclass)
        return nullptr;
    auto *x = static_cast<t_ravlixdummy *>(object_alloc(s_ravlixclass));
    if (x)
        x->loaded = 0;
    return x;
}

// Returns the symbol "rvx" on success and null on failure. Later calls make nothing new: they
// restore the binding of "kiv" if it was cleared and return the same symbol.
symbol *m_obj_init(void)
{
    symbol *kiv = S("kiv");
    symbol *rvx = S("rvx");
    if (s_kiv) {
        if (!kiv->thing)
            kiv->thing = &s_kiv->ob;
        return rvx;
    }
    if (!obex_isinit()) {
        kiv_error("kiv: the object system is not running");
        return nullptr;
    }
    qnew_init();
    kiv_initclass();
    t_kivobject *x = g_kiv_class ? static_cast<t_kivobject *>(object_alloc(g_kiv_class)) : nullptr;
    if (!x) {
        kiv_error("kiv: could not make the kiv object");
        return nullptr;
    }
    initValues(x);
    s_kiv = x;
    // Bound before the preferences are applied, because functions such as kiv_setoverdrive find
    // the object through this symbol and do nothing without it.
    kiv->thing = &x->ob;
    // Registered so that it can be observed.
    object_register(CLASS_NOBOX, symbol_unique(), x);
    // The symbol carries the address of the variable itself, cast to an object pointer. It is not
    // an object and must not be sent messages.
    S("g_kiv_newest")->thing = reinterpret_cast<t_object *>(&g_kiv_newest);
    preferences_defaults();
    // Both symbols end up at the same object. If "ravlix" was already bound, that object comes
    // back here and only "rvx" changes; on null neither is touched.
    if (auto *dummy = static_cast<t_object *>(ravlixdummy_new())) {
        S("ravlix")->thing = dummy;
        rvx->thing = dummy;
    }
    return rvx;
}

t_int64 serialno(void) { return g_kiv_serialno; }

// Any nonzero flag is passed as 1. Before m_obj_init has bound the object the request has no
// effect.
void kiv_setoverdrive(long flag)
{
    if (t_object *kiv = S("kiv")->thing)
        object_attr_setchar(kiv, S("overdrive"), flag ? 1 : 0);
}

// Applies a state to the scheduler, the shared flag and the menu command. sched_preempt is given
// both the old and the new state, so it has to be called before the flag is overwritten.
void kiv_overdrive(long flag)
{
    char *od = overdriveFlag();
    // The timer thread reads the flag while it runs.
    sched_preempt(__atomic_load_n(od, __ATOMIC_RELAXED) != 0, flag != 0);
    g_kiv_wantpreempt = flag != 0 ? 1 : 0;
    __atomic_store_n(od, char(g_kiv_wantpreempt), __ATOMIC_RELAXED);
    // The timer task rests while overdrive is off; the main tick polls then.
    kiv::clocks::wakeTimer();
    kiv::tick::wake();
    symbol *cmd = S("overdrive");
    jmenu_command_setstate(cmd, flag);
    // Both lock functions change the depth before they request a state, so that this test can see
    // the new depth.
    jmenu_command_enable(cmd, g_kiv_lockpreempt == 0 ? 1 : 0);
}

void kiv_lockoverdrive(long flag)
{
    char on = __atomic_load_n(overdriveFlag(), __ATOMIC_RELAXED);
    // Only the outermost lock saves the state. A nested one would overwrite the user's setting
    // with whatever the outer lock had imposed.
    if (g_kiv_lockpreempt == 0)
        g_kiv_savepreempt = on;
    // A nested lock cannot turn off overdrive that is on under an outer lock. With overdrive on, a
    // first lock with flag 0 turns it off, but after a first lock with flag 1 a second one with
    // flag 0 is changed to 1.
    if (flag == 0 && on && g_kiv_lockpreempt != 0)
        flag = 1;
    // The depth saturates rather than wrapping to "unlocked".
    if (g_kiv_lockpreempt < 255)
        g_kiv_lockpreempt += 1;
    kiv_setoverdrive(flag);
}

void kiv_unlockoverdrive(long flag)
{
    // An unlock without a lock would wrap the depth and grey the command
    // for good.
    if (g_kiv_lockpreempt == 0)
        return;
    g_kiv_lockpreempt -= 1;
    // The saved state waits for the outermost release: after two locks, the first unlock leaves
    // the depth at 1 and the second brings it back.
    if (g_kiv_lockpreempt == 0)
        kiv_setoverdrive(g_kiv_savepreempt);
    else if (__atomic_load_n(overdriveFlag(), __ATOMIC_RELAXED) && flag)
        kiv_setoverdrive(0);
    else
        kiv_setoverdrive(1);
}

long kiv_buildplugin(void) { return 0; }

void kiv_cancelwelcome(void) { s_welcomeCancelled = 1; }

} // extern "C"
