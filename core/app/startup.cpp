// Start-up, the main-thread tick and shut-down of the kernel.
#include "kiv/appcommands.h"
#include "kiv/bitwrap.h"
#include "kiv/boxcolor.h"
#include "kiv/colorpanel.h"
#include "kiv/startup.h"
#include "kiv/collective.h"
#include "kiv/collectivewrite.h"
#include "kiv/userhistory.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "kiv/itm.h"
#include "kiv/jmenu.h"
#include "kiv/keys.h"
#include "kiv/operators.h"
#include "kiv/kivobject.h"
#include "kiv/kivpcre.h"
#include "kiv/defaults.h"
#include "kiv/preferences.h"
#include "kiv/reveal.h"
#include "kiv/translation.h"
#include "kiv/sysmem.h"
#include "kiv/legacyfonts.h"
#include "core/kernel/clocks_internal.h"
#include "core/kernel/schedpoll_internal.h"
#include "core/standins/windows_standins.h"
#include "kiv/msgtrace.h"
#include "kiv/kernelservices.h"
#include "kiv/dialogfolders.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/charset.h"
#include "kiv/globalsymbol.h"
#include "kiv/inout.h"
#include "kiv/internals.h"
#include "kiv/json.h"
#include "kiv/cocoa_utils.h"
#include "kiv/fontpanel.h"
#include "kiv/jclue.h"
#include "kiv/kivapplication.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/obj.h"
#include "kiv/packages.h"
#include "kiv/pathcache_db.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/schedpoll.h"
#include "kiv/searchpath.h"
#include "kiv/sysmenu.h"
#include "kiv/startupfolders.h"
#include "kiv/sysinfo.h"
#include "kiv/pathname.h"
#include "core/app/sysinfo_internal.h"
#include "core/files/pathtable_internal.h"
#include "kiv/timer.h"
#include "kiv/workers.h"
#include "kiv/objsys.h"
#include "kiv/post.h"
#include "kiv/prototype.h"
#include "kiv/recent.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "jpatcherlib/dataview/searchpathwindow.h"
#include "system/macho/machoglue_internal.h"

extern "C" {

t_int64 g_kiv_serialno = 0;
short g_kiv_resnum = 0;
t_int64 g_plug_audiooptions = 0;
t_int64 g_plug_midioptions = 0;
void *g_plug_extraoptions = nullptr;

t_outlet *g_key_keyout = nullptr, *g_key_codeout = nullptr, *g_key_modout = nullptr, *g_key_picodeout = nullptr;
t_outlet *g_keyup_keyout = nullptr, *g_keyup_codeout = nullptr, *g_keyup_modout = nullptr,
         *g_keyup_picodeout = nullptr;

} // extern "C"


// The drawing interface's shared patterns, surface cache and drawing caches.
void jgraphics_shutdown();

namespace {

bool s_firstTime = false;   // the first tick's menu start-up has run
bool s_intimerproc = false; // a tick is running

// Hooks a host's support code registers; never taken from a symbol's thing.
t_kiv_keylistener s_keylistener = nullptr;
t_kiv_keylistener s_keyuplistener = nullptr;
t_kiv_plugpathhook s_plugpathhook = nullptr;

void *s_kivaudio_bundle = nullptr;

bool traceStepping() { return g_msg_debug_intraceloop != 0; }
bool overdrive() { return __atomic_load_n(systimer_overdriveflag(), __ATOMIC_RELAXED) != 0; }

const kiv::tick::Services kKernelServices = {jmenu_startup, sched_dequeue, sysqelem_dequeue, utils_poll,
                                             scheduler_tickmainthread, sched_poll, msg_debug_pollautostep,
                                             traceStepping, overdrive};
const kiv::tick::Services *s_services = &kKernelServices;

// Logs the step's name before running it: the log shows how far start-up got.
template <typename F>
void step(const char *name, F &&fn)
{
    cpost("startup call: %s\n", name);
    fn();
}

void *checkAppForFiles(void *, symbol *, short, t_atom *)
{
    single_checkappforfiles();
    return nullptr;
}

struct KeyOutlets {
    t_outlet *const *key, *const *code, *const *mod, *const *picode;
};

// The classic event-modifier word of the key objects' modifiers outlet.
t_atom_long classicModifiers(t_int64 m)
{
    t_atom_long word = 0;
    if (m & KIV_KEYMOD_COMMAND)
        word += 256;
    if (m & KIV_KEYMOD_SHIFT)
        word += 512;
    if (m & KIV_KEYMOD_CAPSLOCK)
        word += 1024;
    if (m & KIV_KEYMOD_OPTION)
        word += 2048;
    if (m & KIV_KEYMOD_CONTROL)
        word += 4096;
    return word;
}

long keyEvent(t_kiv_keylistener listener, const KeyOutlets &o, t_int64 character, t_int64 platformcode,
              t_int64 modifiers, t_int64 keycode)
{
    if (listener)
        listener(character, platformcode, modifiers, keycode);
    if (!*o.key && !*o.code && !*o.mod && !*o.picode)
        return 0;
    if (modifiers & KIV_KEYMOD_SILENT)
        return 1;
    // Right to left; a box freed by one output must not be reached through a
    // stale pointer, so each shared outlet is read again before its send.
    if (*o.picode)
        outlet_int(*o.picode, keycode);
    if (*o.mod)
        outlet_int(*o.mod, classicModifiers(modifiers));
    if (platformcode != -1 && *o.code)
        outlet_int(*o.code, platformcode);
    if (character != 0 && *o.key)
        outlet_int(*o.key, character);
    return 1;
}

} // namespace

extern "C" {

long kiv_startup(void)
{
    // The order is a contract: each step relies on what the earlier ones set up.
    // Steps whose subsystem is not built are left out in their place, unlogged;
    // the comment names what fills each.
    step("path_getappfileref", [] { path_getappfileref(); });
    // No resource files or Gestalt selectors here: the marker stays 0.
    g_kiv_resnum = 0;
    // External objects reach the kernel only through the framework bound here.
    step("machoglue_init", machoglue_init);
    g_plug_audiooptions = 1;
    g_plug_midioptions = 1;
    g_plug_extraoptions = nullptr;
    step("sysinfo_acquire", sysinfo_acquire);
    step("systhread_init", systhread_init);
    step("mess_init", mess_init);
    step("utils_init", utils_init);
    step("defer_init", defer_init);
    step("obex_init", [] { obex_init(); });
    step("charset_init", [] { charset_init(); });
    step("filepreferences_initclass", filepreferences_initclass);
    step("jsonreader_initclass", jsonreader_initclass);
    step("jsonwriter_initclass", jsonwriter_initclass);
    step("msg_stack_init", msg_stack_init);
    step("obj2_init", obj2_init);
    step("sysinfo_getappname", [] { sysinfo_getappname(); });
    step("fileformat_init", fileformat_init);
    // Also decides standalone mode.
    step("path_init", [] { path_init(); });
    step("translation_init", translation_init);
    step("m_obj_init", [] {
        m_obj_init();
        // The file browser's class has no step of its own: it stands outside
        // the start-up order and is ours only on this platform.
        workspace_initclass();
    });
    step("preferences_preload", preferences_preload);
    // The packages' content folders join the search path, then the user's
    // own folders saved at the last shut-down.
    step("path_initprefs", [] {
        packages_path_build();
        kiv::pathtable::restorePrefSlots();
    });
    step("translation_initpaths", translation_initpaths);
    step("get_kivversion", get_kivversion);
    step("xpcoll_init", xpcoll_init);
    // The merge methods of the collective class (the writer's side), added
    // before any collective is open.
    xpcoll_addmergemethods(class_findbyname(CLASS_NOBOX, gensym("xpcoll")));
    step("fontinfo_init", fontinfo_init);
    step("fontmap_init", fontmap_init);
    // The regular-expression object.
    step("kivpcre_init", kivpcre_init);
    step("eventcontext_startup", eventcontext_startup);
    // Open until the last step: everything start-up runs sees the start-up context.
    step("eventcontext_begin", [] { eventcontext_begin(EVENTCONTEXT_CLASS_STARTUP, 0, nullptr, nullptr); });
    step("sched_init", sched_init);
    step("fileutils_init", fileutils_init);
    step("boxcolor_init", [] { boxcolor_init(); });
    step("jpatcher_api_init", jpatcher_api_init);
    step("preferences_startup", preferences_startup);
    step("onecopy_init", onecopy_init);
    step("key_initclass", key_initclass);
    step("keyup_initclass", keyup_initclass);
    step("itm_initclass", itm_initclass);
    step("startup_load(init)", [] {
        startup_load("init");
        startup_load_from_packages("init");
    });
    step("sched_midiinit", sched_midiinit);
    step("ad_load", ad_load);
    step("path_buildcache", path_buildcache);
    step("startup_load(extensions)", [] {
        startup_load("extensions");
        startup_load_from_packages("extensions");
    });
    if (s_plugpathhook)
        s_plugpathhook(0);
    step("defaults_startup", defaults_startup);
    step("sched_start", sched_start);
    step("sysmenu_init", sysmenu_init);
    step("interface_init", interface_init);
    step("prototype_init5", prototype_init5);
    step("post_init", post_init);
    step("bitwrap_init", bitwrap_init);
    step("internals_initclass", internals_initclass);
    step("globalsymbol_initclass", globalsymbol_initclass);
    if (g_kiv_singleplay)
        step("single_open", single_open);
    step("path_setdefault", [] { path_setdefault(path_getapppath(), 0); });
    step("kernel_init", kernel_init);
    // The clue window opens again when it was open at the last quit.
    if (!kivapp_headless())
        step("showclue", [] {
            if (preferences_getchar("cluewindow_startup"))
                jclue_show();
        });
    step("pathcache_new", pathcache_new_later);
    step("translation_getpreferredlanguage", [] {
        char *code = nullptr, *name = nullptr;
        if (translation_getpreferredlanguage(&code, &name) == 0)
            cpost("code: %s, name %s\n", code ? code : "", name ? name : "");
        sysmem_freeptr(code);
        sysmem_freeptr(name);
    });
    step("eventreporter_init", eventreporter_init);
    step("eventcontext_end", eventcontext_end);
    return 0;
}

void kiv_tick(void)
{
    const kiv::tick::Services &sv = *s_services;
    kiv::tick::startMenus();
    // A nested message loop run from inside a tick calls the timer again.
    if (s_intimerproc)
        return;
    s_intimerproc = true;
    g_kiv_serialno += 1;
    // While the tracer holds a message, the queue and the poll wait for it.
    if (!sv.traceStepping())
        sv.dequeue();
    sv.sysqueue();
    sv.utilsPoll();
    sv.tickMainThread();
    // With overdrive on, the timer thread serves the scheduler instead (woken
    // here when the flag was set without telling it).
    if (!sv.overdrive() && !sv.traceStepping())
        sv.poll(1);
    else if (sv.overdrive())
        kiv::clocks::wakeTimer();
    if (sv.traceStepping())
        sv.autostep();
    s_intimerproc = false;
}

void kiv_shutdown(void)
{
    // The harvest threads end before the kernel they use goes.
    pathcache_free();
    // Saved while everything a preference reads is still there: the object
    // system's shut-down forgets the default project folders, for one.
    preferences_shutdown();
    obex_shutdown();
    defaults_shutdown();
    swatches_shutdown();
    fontpanel_shutdown();
    fileutils_saveprefs();
    path_saveprefpaths();
    recent_save();
    userhistory_save();
    sched_close();
    jwind_close_temporaries();
    // Background threads stop and are joined before what they use goes away.
    backgroundtask_shutdown();
    path_deletetempfiles();
    quittask_exec();
    xpcoll_close();
    bitwrap_quit();
    jgraphics_shutdown();
    fileformat_shutdown();
    ad_unload();
    // Last: nothing that could still call through the framework is left.
    machoglue_close();
}

} // extern "C"

namespace kiv::tick {

void setServices(const Services *services) { s_services = services ? services : &kKernelServices; }
void startMenus()
{
    if (s_firstTime)
        return;
    // Set first: the menus' start-up may run a nested loop that ticks.
    s_firstTime = true;
    s_services->menuStartup();
    if (cocoa_utils_fontpanel_isvisible())
        fontpanel_refresh();
}

void resetFirstTime() { s_firstTime = false; }

} // namespace kiv::tick

extern "C" {

void kernel_init(void)
{
    // The application's own collective loads after start-up, on a tick.
    if (g_kiv_singleplay)
        defer_low(nullptr, reinterpret_cast<method>(checkAppForFiles), nullptr, 0, nullptr);
}

long kiv_unicodekeydown(t_int64 character, t_int64 platformcode, t_int64 modifiers, t_int64 keycode)
{
    static const KeyOutlets outlets = {&g_key_keyout, &g_key_codeout, &g_key_modout, &g_key_picodeout};
    return keyEvent(s_keylistener, outlets, character, platformcode, modifiers, keycode);
}

long kiv_unicodekeyup(t_int64 character, t_int64 platformcode, t_int64 modifiers, t_int64 keycode)
{
    static const KeyOutlets outlets = {&g_keyup_keyout, &g_keyup_codeout, &g_keyup_modout, &g_keyup_picodeout};
    return keyEvent(s_keyuplistener, outlets, character, platformcode, modifiers, keycode);
}

t_kiv_keylistener kiv_setkeylistener(t_kiv_keylistener fn) { return std::exchange(s_keylistener, fn); }
t_kiv_keylistener kiv_setkeyuplistener(t_kiv_keylistener fn) { return std::exchange(s_keyuplistener, fn); }
t_kiv_plugpathhook kiv_setplugpathhook(t_kiv_plugpathhook fn) { return std::exchange(s_plugpathhook, fn); }

void ad_load(void)
{
    // The log, not the console: a machine without the engine starts silently.
    std::string app = kiv::sysinfo::appFolder();
    if (app.empty()) {
        cpost("unable to get frameworks URL to load audio lib!\n");
        return;
    }
    std::string lib = app + "/Frameworks/KivAudioAPI.framework/Contents/Linux-x86_64/KivAudioAPI.so";
    if (lib.size() >= MAX_PATH_CHARS) {
        cpost("unable to get URL for audio lib bundle!\n");
        return;
    }
    ad_unload();
    s_kivaudio_bundle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s_kivaudio_bundle) {
        const char *why = dlerror();
        cpost("unable to create bundle for audio lib!\n");
        if (why && access(lib.c_str(), F_OK) == 0)
            cpost("%s\n", why);
        return;
    }
    using t_sysinit = void (*)(long);
    void *fn = dlsym(s_kivaudio_bundle, "z_sysinit");
    // Only the engine's own function, not one its dependencies export.
    Dl_info info;
    struct link_map *map = nullptr;
    if (fn && (!dladdr(fn, &info) || dlinfo(s_kivaudio_bundle, RTLD_DI_LINKMAP, &map) != 0 || !map ||
               !info.dli_fname || !map->l_name || std::string(info.dli_fname) != map->l_name))
        fn = nullptr;
    if (!fn) {
        cpost("unable to get init function from audio lib!\n");
        return;
    }
    reinterpret_cast<t_sysinit>(fn)(0);
}

void ad_unload(void)
{
    if (s_kivaudio_bundle) {
        dlclose(s_kivaudio_bundle);
        s_kivaudio_bundle = nullptr;
    }
}

void plug_setoptions(t_int64 audio, t_int64 midi, void *extra)
{
    g_plug_audiooptions = audio;
    g_plug_midioptions = midi;
    g_plug_extraoptions = extra;
}

void plug_getoptions(t_int64 *audio, t_int64 *midi, void **extra)
{
    if (audio)
        *audio = g_plug_audiooptions;
    if (midi)
        *midi = g_plug_midioptions;
    if (extra)
        *extra = g_plug_extraoptions;
}

void plug_init(void) {}
void plug_free(void) {}
void kilf_init(void) {}
void kilf_idle(void) { kiv_tick(); }

} // extern "C"
