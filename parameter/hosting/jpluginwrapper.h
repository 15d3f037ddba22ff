// The plug-in wrapper's record (kiv/pluginwrapper.h tells its messages).
#pragma once

#include <atomic>
#include <memory>

#include "guilib-ext/hosting/AudioPluginFormat.h"
#include "guilib-ext/hosting/AudioPluginInstance.h"
#include "kiv/hashtab.h"
#include "kiv/obj.h"
#include "kiv/pluginwrapper.h"
#include "parameter/hosting/PluginWindow.h"

// What an external needs to know of a format's preset files.
struct t_presetformatinfo {
    char hasbankfiles;
    char unused[2];
    symbol *banksuffix;
    symbol *programsuffix;
    t_uint32 banktype;
    t_uint32 programtype;
};

namespace kiv::pluginwrap {
struct PerformState;
}

struct t_jpluginwrapper {
    t_object ob;
    symbol *formatname;
    kiv::host::AudioPluginFormat *format;
    t_object *owner;
    // Null once freeing began: "perform" raises inperform, then looks here.
    std::atomic<kiv::host::AudioPluginInstance *> instance;
    kiv::host::WrapperInterface *bridge;
    symbol *title;
    kiv::host::EditorSlot editor;
    char dirty;
    char acceptsmidi;
    char producesmidi;
    char listwindow;
    char haseditor;
    char issynth;
    t_int32 parametercount;
    t_int32 programcount;
    t_atom_long uniqueid;
    t_int32 initialdelay;
    t_hashtab *idtab;
    const t_presetformatinfo *presetformat;
    // "perform" calls running now.
    std::atomic<int> inperform;
    char savesuserpresets;
    // Scratch channels and the MIDI buffer of "perform", made at preparation.
    kiv::pluginwrap::PerformState *perform;
};

namespace kiv::pluginwrap {

// The preset-format record of a format name (exact), or null.
const t_presetformatinfo *presetFormatFor(symbol *formatname);

// "savepresetfile", "loadpresetfile": the wrapper's preset files.
void savePresetFile(t_jpluginwrapper *x, const char *name, short path, long bank);
void loadPresetFile(t_jpluginwrapper *x, const char *name, short path, long bank);
// A name for a file in a folder: one component, no "..", nothing absolute.
bool isPlainFileName(const char *name);

} // namespace kiv::pluginwrap
