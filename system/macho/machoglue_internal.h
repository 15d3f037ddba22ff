// The binding of the plug-in interface framework (libKivAPI.so): what
// start-up, the generated binding table and the tests reach.
#pragma once

#include <cstddef>
#include <string>

extern "C" {

// Looks "fset_<name>" up in the loaded framework and calls it with addr; no-op when nothing is loaded.
void machoglue_bindone(const char *name, void *addr);

// The family operations of the binding table, called in this order by machoglue_init.
void machoglue_link1_basic(void);
void machoglue_link2_scheduler(void);
void machoglue_link3_binbuf(void);
void machoglue_link4_loading(void);
void machoglue_link5_patcher(void);
void machoglue_link6_windows(void);
void machoglue_link7_path(void);
void machoglue_link8_timeqtimage(void);
void machoglue_link9_systhread(void);
void machoglue_link10_linklist(void);
void machoglue_link11_sysmenu(void);
void machoglue_link12_obex(void);
void machoglue_link13_attribute(void);
void machoglue_link14_systhread(void);
void machoglue_link15_bitwrap(void);
void machoglue_link16_timeline(void);
void machoglue_link17_plugins(void);
void machoglue_link18_menus(void);
void machoglue_link19_obex_utils(void);
void machoglue_link20_xmltree(void);
void machoglue_link21_miscdict(void);
void machoglue_link22_jpatcherlib1(void);
void machoglue_link23_jpatcherlib2(void);
void machoglue_link24_jgraphics(void);
void machoglue_link25_jpatcherlib_misc1(void);
void machoglue_link26_jdataview(void);
void machoglue_link27_itm(void);
void machoglue_link28_parameter(void);
void machoglue_link29_usergesture(void);
void machoglue_link30_obsolete(void);
void machoglue_link31_addmissing(void);
void machoglue_link32_eventcontext(void);

// A found framework: its library's path and, once checked and opened, the
// descriptor and the loaded library.
typedef struct machoglue_bundle machoglue_bundle;

// The framework folder `name` (one plain folder name) in the application's
// private place, else in the system place; null when neither holds it.
machoglue_bundle *machoglue_get(const char *name);
// Start-up: finds, checks and loads the framework, then binds every entry.
void machoglue_init(void);
// Shut-down: unloads the framework and releases it; nothing when none was found.
void machoglue_close(void);

}

namespace kiv::macho {

// The framework is loaded, so its entries reach the kernel.
bool bound();
// The system place, the folder holding "KivAPI.framework" (tests point it
// elsewhere; never taken from the environment).
void setSystemPlace(const std::string &folder);
const std::string &systemPlace();
// The loader knows the framework by the descriptor it was opened through
// ("/proc/self/fd/N"): its messages with that name put the library's own.
std::string withFrameworkName(const std::string &loaderText);
// Opens a library for reading once it and every folder above its real place
// are found safe from other users: owned by root or us, and not writable by
// others unless a sticky folder; the last strictDepth places (the file
// counting as one) must not be writable by group either. Each place is
// opened from the one above it, so no link can be swapped in on the way.
// The descriptor, and the real path in *resolved when given; -1 with
// "PLACE REASON" (or why the path could not be resolved) in why.
int openTrusted(const std::string &library, size_t strictDepth, std::string &why, std::string *resolved = nullptr);

} // namespace kiv::macho
