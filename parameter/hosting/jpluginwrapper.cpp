// "jpluginwrapper": one hosted plug-in driven by an external object through
// messages of plain arguments (kiv/pluginwrapper.h).
#include "parameter/hosting/jpluginwrapper.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "guilib-ext/hosting/AudioPluginFormatManager.h"
#include "guilib-ext/hosting/PluginDescription.h"
#include "guilib-ext/hosting/VSTCallState.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"
#include "parameter/hosting/midieventbuf.h"

using kiv::host::AudioPluginInstance;

namespace kiv::pluginwrap {

// Scratch channels for the ones the caller does not pass, and the MIDI
// buffer, sized at preparation so that "perform" allocates nothing.
struct PerformState {
    // The count includes channels that are only read or only written, because one buffer serves
    // for both: a plug-in with 2 inputs and 6 outputs gives 6 here.
    int channels = 0; // what the plug-in reads and writes: max(inputs, outputs)
    int samples = 0;
    std::vector<std::vector<float>> scratch;
    // Rebuilt by performBlock for each block that needs scratch. The entries mix the caller's
    // channels with scratch channels, so none of them may be used after that block.
    std::vector<float *> pointers;
    juce::MidiBuffer midi;
};

} // namespace kiv::pluginwrap

namespace {

using namespace kiv::pluginwrap;

// The detour through void (*)() is the usual way to cast between unlike function types without a
// compiler warning. It also drops the parameter list, so nothing checks that a caller passes
// matching arguments: a changed signature below has to be changed at the callers too.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

symbol *S(const char *s) { return gensym(s); }

t_class *s_class = nullptr;
// Maps a format name to a t_presetformatinfo that lives in static storage. It stays null until
// fillPresetFormats has run, and presetFormatFor copes with that.
t_hashtab *s_presetFormats = nullptr;

// Events the MIDI buffer has room for without growing.
constexpr int kMidiBytes = 4096;

// Null means no wrapper, or one whose instance has been taken away by wrapper_free. The message
// handlers test for it and fall back to a neutral answer. The load alone does not keep the
// instance alive; only perform raises the flag that freeing waits for.
AudioPluginInstance *instanceOf(t_jpluginwrapper *x) { return x ? x->instance.load() : nullptr; }

// A translated message with its arguments, for the console.
template <typename... A> std::string trFormat(const char *format, A... args)
{
    char buf[2048];
    snprintf_tr(buf, sizeof buf, format, args...);
    return buf;
}

// Text the caller copies at once: kept in the calling thread.
char *handOut(const juce::String &s)
{
    static thread_local std::string held;
    // The next call on the same thread overwrites this text, so asking for two names in a row and
    // then reading both pointers would show the second name at best. Other threads have their own
    // string.
    held = s.toStdString();
    return held.data();
}

// ---- creation and freeing ----

kiv::host::AudioPluginFormat *findFormat(symbol *name)
{
    // Names are compared without regard to case, so "vst" finds a format that calls itself "VST".
    // Null comes back for a missing manager, a null name or an unknown format, and wrapper_new
    // reports all three as an invalid format.
    auto *manager = kiv::host::AudioPluginFormatManager::getInstance();
    if (!manager || !name)
        return nullptr;
    for (int i = 0; i < manager->getNumFormats(); i++)
        if (auto *f = manager->getFormat(i); f && f->getName().equalsIgnoreCase(juce::String::fromUTF8(name->name)))
            return f;
    return nullptr;
}

// Turns a file name and path id into an absolute file in three steps, each feeding the next. A
// failed step, or a result that does not start with a slash, gives a default juce::File, which
// wrapper_new recognises by comparing with juce::File().
juce::File pluginFile(const char *filename, short path)
{
    char full[MAX_PATH_CHARS] = "";
    char conformed[MAX_PATH_CHARS] = "";
    char native[MAX_PATH_CHARS] = "";
    if (!filename || path_topathname(path, filename, full) != 0 ||
        path_nameconform(full, conformed, KIV_PATH_STYLE_SLASH, KIV_PATH_TYPE_BOOT) != 0 ||
        path_tosystempath(conformed, native) != 0 || native[0] != '/')
        return {};
    return juce::File(juce::String::fromUTF8(native));
}

// Resolves the format, the file, the plug-in inside it and the instance before the object is
// allocated, so those failures can return null with no half-built wrapper to undo. Errors are
// posted on the owner, since the wrapper does not exist yet.
void *wrapper_new(symbol *formatname, const char *filename, long path, t_object *owner, const char *pluginname,
                  long uniqueid)
{
    const char *fname = formatname ? formatname->name : "";
    const char *file = filename ? filename : "";
    kiv::host::AudioPluginFormat *format = findFormat(formatname);
    if (!format) {
        if (juce::String(fname).equalsIgnoreCase("AudioUnit"))
            object_error(owner, "%s: AudioUnit plug-ins exist only on macOS and are not hosted here", fname);
        else
            object_error(owner, "%s: not a valid plug-in format", fname);
        return nullptr;
    }
    const juce::File plugin = pluginFile(file, short(path));
    if (plugin == juce::File() || !plugin.exists()) {
        // The finished text goes through "%s" because it contains the file name: a percent sign in
        // that name would otherwise be read as a format directive.
        object_error(owner, "%s", trFormat("%s: plugin file not found", file).c_str());
        return nullptr;
    }
    // The plug-ins of the file; a name given picks one of them (looking the
    // name up as if it were a file finds nothing in a VST file).
    juce::OwnedArray<kiv::host::PluginDescription> found;
    const bool named = pluginname && *pluginname;
    // The result is dropped on purpose: it discards a failure text left from earlier work, so that
    // the text taken after the scan belongs to this file.
    kiv::host::vst::takeFailure();
    try {
        format->findAllTypesForFile(found, plugin.getFullPathName());
    } catch (...) {
        // A scan that throws may have added some descriptions already. Emptying the list sends it
        // down the same error path as a file with no plug-ins.
        found.clear();
    }
    if (found.isEmpty()) {
        if (const std::string threw = kiv::host::vst::takeFailure(); !threw.empty())
            object_error(owner, "%s: %s", file, threw.c_str());
        else
            object_error(owner, "%s", trFormat("%s: no format %s exists", file, fname).c_str());
        return nullptr;
    }
    const kiv::host::PluginDescription *chosen = nullptr;
    // An id beats a name, and a name beats the first entry. Zero means no id was given. The id
    // arrives as a long but is compared as an int, so with the usual conversion 4294967295 matches
    // a uid of -1. An id that matches nothing is not an error; the search goes on with the name.
    if (uniqueid != 0)
        for (auto *d : found)
            if (d->uid == int(uniqueid)) {
                chosen = d;
                break;
            }
    if (!chosen && named)
        for (auto *d : found)
            if (d->name == juce::String::fromUTF8(pluginname)) {
                chosen = d;
                break;
            }
    // The list is known not to be empty here, so there is a first entry. The chosen pointer refers
    // into the owned array and is valid until this function returns.
    if (!chosen)
        chosen = found.getFirst();
    juce::String error;
    std::unique_ptr<AudioPluginInstance> instance(
        kiv::host::AudioPluginFormatManager::getInstance()->createPluginInstance(*chosen, error));
    if (!instance) {
        // The text recorded from a thrown failure is preferred to the error string that
        // createPluginInstance fills in, which serves when nothing was recorded.
        const std::string threw = kiv::host::vst::takeFailure();
        const std::string text = trFormat("%s (format %s): failed to instantiate, error: %s", file, fname,
                                          threw.empty() ? error.toRawUTF8() : threw.c_str());
        object_error(owner, "%s", text.c_str());
        return nullptr;
    }

    auto *x = static_cast<t_jpluginwrapper *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // object_alloc returns raw storage and runs no C++ constructors, so the members that need one
    // are built in place before use. The editor slot is destroyed by hand in wrapper_free; the
    // atomics need no destructor call.
    new (&x->instance) std::atomic<AudioPluginInstance *>(nullptr);
    new (&x->inperform) std::atomic<int>(0);
    new (&x->editor) kiv::host::EditorSlot();
    x->formatname = formatname;
    x->format = format;
    x->owner = owner;
    x->presetformat = presetFormatFor(formatname);
    x->title = gensym(named ? pluginname : file);
    x->dirty = 0;
    x->listwindow = 1;
    x->perform = new PerformState;
    x->perform->midi.ensureSize(kMidiBytes);
    // The table from name to uid is made only when there is a choice to offer, that is from two
    // plug-ins upward. The uids are stored as plain numbers, not objects, hence the data flag.
    if (found.size() >= 2) {
        x->idtab = hashtab_new(0);
        hashtab_flags(x->idtab, OBJ_FLAG_DATA);
        for (auto *d : found)
            hashtab_storelong(x->idtab, gensym(d->name.toRawUTF8()), t_atom_long(d->uid));
    }
    // The bridge serves the instance both as listener and as play head, so it has to outlive the
    // instance; wrapper_free deletes them in that order.
    x->bridge = new kiv::host::WrapperInterface(owner);
    instance->addListener(x->bridge);
    instance->setPlayHead(x->bridge);
    // These fields hold what the plug-in reported at creation, and most of the read-only
    // attributes are answered straight from them. The getters for acceptsmidi and initialdelay ask
    // the instance again instead.
    x->producesmidi = instance->producesMidi();
    x->acceptsmidi = instance->acceptsMidi();
    x->parametercount = instance->getNumParameters();
    x->programcount = instance->getNumPrograms();
    x->haseditor = instance->hasEditor();
    x->issynth = chosen->isInstrument;
    x->initialdelay = instance->getLatencySamples();
    x->savesuserpresets = instance->canSaveUserPresets();
    // Ownership passes from the unique_ptr to the wrapper here, and wrapper_free deletes it. This
    // comes after the fields, the bridge and the perform state are set, because a non-null
    // instance is what lets perform and the other messages do their work.
    x->instance.store(instance.release());
    object_register(CLASS_NOBOX, symbol_unique(), x);
    return x;
}

void wrapper_free(t_jpluginwrapper *x)
{
    // From here on instanceOf gives null, so messages arriving during the teardown get their
    // neutral answers.
    AudioPluginInstance *instance = x->instance.exchange(nullptr);
    // A "perform" that raised its flag before the exchange may still use the
    // instance; one raising it after sees null.
    while (x->inperform.load() != 0)
        std::this_thread::yield();
    // The editor goes before the instance it was opened for, and the perform state goes only after
    // the wait above, since a running block still uses its buffers.
    pluginwindow_closeeditor(&x->ob, x->editor);
    delete instance;
    delete x->bridge;
    x->bridge = nullptr;
    delete x->perform;
    x->perform = nullptr;
    if (x->idtab)
        object_free(x->idtab);
    x->idtab = nullptr;
    x->editor.~EditorSlot();
}

// ---- processing ----

void setsamplerateandvectorsize(t_jpluginwrapper *x, long rate, long vectorsize)
{
    // Must run before a perform that passes fewer channels than the plug-in uses, and again when
    // the block size grows, because performBlock refuses to use scratch that is too small. With 2
    // inputs, 6 outputs and 512 samples it makes 6 zeroed vectors of 512 floats.
    AudioPluginInstance *instance = instanceOf(x);
    if (!instance)
        return;
    instance->prepareToPlay(double(rate), int(vectorsize));
    PerformState &p = *x->perform;
    p.channels = std::max({instance->getNumInputChannels(), instance->getNumOutputChannels(), 0});
    // A negative size counts as 0, since converting it to size_t would ask for an enormous vector.
    p.samples = int(std::max(vectorsize, 0L));
    p.scratch.assign(size_t(p.channels), std::vector<float>(size_t(p.samples)));
    p.pointers.assign(size_t(p.channels), nullptr);
    p.midi.ensureSize(kMidiBytes);
}

void performBlock(t_jpluginwrapper *x, AudioPluginInstance &instance, float **channels, long nchannels, long nsamples,
                  t_midieventbuf *in, t_midieventbuf *out)
{
    // Processes in place: the same channels carry the input in and the output back. Impossible
    // arguments return without touching anything, but zero channels with a null array are
    // accepted, and then the plug-in works on scratch alone.
    PerformState &p = *x->perform;
    if (nsamples <= 0 || nchannels < 0 || (nchannels > 0 && !channels))
        return;
    float **used = channels;
    int count = int(std::min<long>(nchannels, INT32_MAX));
    // Asked anew for each block and checked against the prepared count below, so a plug-in that
    // has gained channels since preparation cannot index past the scratch.
    const int need = std::max(instance.getNumInputChannels(), instance.getNumOutputChannels());
    if (nchannels < need) {
        // Channels the caller left out come from the scratch, cleared; without
        // enough scratch (not prepared, or a longer block) nothing is processed.
        if (need > p.channels || nsamples > p.samples) {
            // The caller's channels are silenced rather than left alone, as otherwise the
            // unprocessed input would be heard as output.
            for (long c = 0; c < nchannels; c++)
                if (channels[c])
                    std::fill(channels[c], channels[c] + nsamples, 0.f);
            return;
        }
        // Example: a plug-in with 2 channels called with 1 gets the caller's channel as pointer 0
        // and scratch channel 1 as pointer 1. What it writes to the scratch is discarded.
        for (int c = 0; c < need; c++) {
            if (c < nchannels) {
                p.pointers[size_t(c)] = channels[c];
            } else {
                // Needed for each block, not just once: the plug-in's output from the previous
                // block is still in the scratch and would come back as input.
                std::fill(p.scratch[size_t(c)].begin(), p.scratch[size_t(c)].end(), 0.f);
                p.pointers[size_t(c)] = p.scratch[size_t(c)].data();
            }
        }
        used = p.pointers.data();
        count = need;
    }
    // The buffer only refers to the given pointers, so processBlock writes directly into the
    // caller's memory. The minimum keeps a long from overflowing the int parameter.
    juce::AudioBuffer<float> buffer(used, count, int(std::min<long>(nsamples, INT32_MAX)));
    midieventbuf_tojucemidibuffer(in, p.midi);
    instance.processBlock(buffer, p.midi);
    // The plug-in leaves its own events in the buffer that brought the incoming ones. When it is
    // empty afterwards, the caller's output buffer is not touched at all.
    if (!p.midi.isEmpty() && out)
        midieventbuf_fromjucemidibuffer(out, p.midi);
}

void perform(t_jpluginwrapper *x, float **channels, long nchannels, long nsamples, t_midieventbuf *in,
             t_midieventbuf *out)
{
    // The flag goes up before the instance is read, so that freeing (which
    // clears the instance, then waits for the flag) never deletes it here.
    x->inperform.fetch_add(1);
    // The atomics use the default sequentially consistent order, and the handshake depends on it:
    // either this load sees null, or wrapper_free sees the raised count. With a weaker order both
    // sides could miss each other.
    if (AudioPluginInstance *instance = x->instance.load())
        performBlock(x, *instance, channels, nchannels, nsamples, in, out);
    // Must stay after the last use of the instance and the perform state. It is a count rather
    // than a yes or no, so with overlapping calls freeing waits for the last one.
    x->inperform.fetch_sub(1);
}

// ---- parameters and programs ----

void setparameter(t_jpluginwrapper *x, long index, double value)
{
    if (AudioPluginInstance *i = instanceOf(x))
        i->setParameter(int(index), float(value));
}

void getparameter(t_jpluginwrapper *x, long index, double *value)
{
    if (!value)
        return;
    AudioPluginInstance *i = instanceOf(x);
    *value = i ? double(i->getParameter(int(index))) : 0.;
}

void getparametername(t_jpluginwrapper *x, long index, char **name)
{
    if (!name)
        return;
    // The pointer comes from handOut, so it has to be copied before the next name is requested on
    // this thread. Without an instance the caller gets null, not an empty string.
    AudioPluginInstance *i = instanceOf(x);
    *name = i ? handOut(i->getParameterName(int(index))) : nullptr;
}

long getparameterindex(t_jpluginwrapper *x, symbol *name)
{
    AudioPluginInstance *i = instanceOf(x);
    if (!i || !name)
        return -1;
    const juce::String wanted = juce::String::fromUTF8(name->name);
    // A linear search that asks the plug-in for each name, with an exact, case-sensitive match.
    // The first of several equal names wins, and -1 stands for no match, no instance or a null
    // name.
    const int n = i->getNumParameters();
    for (int k = 0; k < n; k++)
        if (i->getParameterName(k) == wanted)
            return k;
    return -1;
}

void setprogram(t_jpluginwrapper *x, long index)
{
    if (AudioPluginInstance *i = instanceOf(x))
        i->setCurrentProgram(int(index));
}

void getprogramname(t_jpluginwrapper *x, long index, char **name)
{
    if (!name)
        return;
    AudioPluginInstance *i = instanceOf(x);
    *name = i ? handOut(i->getProgramName(int(index))) : nullptr;
}

void setprogramname(t_jpluginwrapper *x, symbol *name)
{
    // Renames the current program only; to rename another one, select it with setprogram first.
    if (AudioPluginInstance *i = instanceOf(x); i && name)
        i->changeProgramName(i->getCurrentProgram(), juce::String::fromUTF8(name->name));
}

void setlatency(t_jpluginwrapper *x, long samples)
{
    if (AudioPluginInstance *i = instanceOf(x))
        i->setLatencySamples(int(samples));
}

void getidtab(t_jpluginwrapper *x, t_hashtab **table)
{
    // The table stays the property of the wrapper and is freed with it, so the caller must neither
    // free it nor keep it longer.
    if (table)
        *table = x->idtab;
}

// ---- presets ----

void presetfiletypes(t_jpluginwrapper *x, unsigned *types, symbol **suffixes, short *count)
{
    if (!count)
        return;
    // The caller's arrays need room for two entries. The program type is always first and the bank
    // type second, so a format without bank files simply gives a count of 1. An unknown format
    // gives 0 and leaves the arrays untouched.
    const t_presetformatinfo *f = x->presetformat;
    if (!f || !types || !suffixes) {
        *count = 0;
        return;
    }
    *count = 1;
    types[0] = f->programtype;
    suffixes[0] = f->programsuffix;
    if (f->hasbankfiles) {
        *count = 2;
        types[1] = f->banktype;
        suffixes[1] = f->banksuffix;
    }
}

void savepresetfile(t_jpluginwrapper *x, const char *name, long path, long bank)
{
    // The path id arrives as a long, like the other message arguments, and is narrowed to the
    // short that the helper takes.
    savePresetFile(x, name, short(path), bank);
}

void loadpresetfile(t_jpluginwrapper *x, const char *name, long path, long bank)
{
    loadPresetFile(x, name, short(path), bank);
}

void getpresetname(t_jpluginwrapper *x, long index, char **name)
{
    if (!name)
        return;
    *name = nullptr;
    AudioPluginInstance *i = instanceOf(x);
    // Unlike the program and parameter names, the index is checked here against the number of user
    // presets; out of range gives null.
    if (i && index >= 0 && index < i->getNumUserPresets())
        *name = handOut(i->getUserPresetName(int(index)));
}

// ---- the editor window's protocol ----

long openeditor(t_jpluginwrapper *x, long generic, long px, long py)
{
    return pluginwindow_openeditor(&x->ob, instanceOf(x), x->editor, generic, px, py);
}

void closeeditor(t_jpluginwrapper *x) { pluginwindow_closeeditor(&x->ob, x->editor); }

// Does the same as closeeditor, but with the symbol, count and atoms signature that the A_GIMME
// registration of "close" calls for.
void closeM(t_jpluginwrapper *x, symbol *, long, t_atom *) { pluginwindow_closeeditor(&x->ob, x->editor); }

void notifyclose(t_jpluginwrapper *x) { pluginwindow_notifyclose(&x->ob, x->editor); }

void getcomponent(t_jpluginwrapper *x, juce::Component **out) { pluginwindow_getcomponent(x->editor, out); }

long canclose(t_jpluginwrapper *) { return 1; }

long updatecommand(t_jpluginwrapper *, symbol *) { return 0; }

void setpower(t_jpluginwrapper *, long) {}

// ---- attributes ----

t_atom_long getLongAttr(long value, long *ac, t_atom **av)
{
    char alloc = 0;
    // Shared tail of the numeric getters: atom_alloc provides the atom to write to, and the answer
    // is then exactly one long.
    if (atom_alloc(ac, av, &alloc))
        return KERNEL_ERR_OUT_OF_MEM;
    atom_setlong(*av, value);
    *ac = 1;
    return KERNEL_ERR_NONE;
}

t_atom_long acceptsmidiGet(t_jpluginwrapper *x, void *, long *ac, t_atom **av)
{
    AudioPluginInstance *i = instanceOf(x);
    return getLongAttr(i ? long(i->acceptsMidi()) : 0, ac, av);
}

t_atom_long presetcountGet(t_jpluginwrapper *x, void *, long *ac, t_atom **av)
{
    AudioPluginInstance *i = instanceOf(x);
    // A plug-in that cannot save user presets counts as having none, whatever number it would
    // report.
    return getLongAttr(i && i->canSaveUserPresets() ? long(i->getNumUserPresets()) : 0, ac, av);
}

t_atom_long initialdelayGet(t_jpluginwrapper *x, void *, long *ac, t_atom **av)
{
    AudioPluginInstance *i = instanceOf(x);
    return getLongAttr(i ? long(i->getLatencySamples()) : 0, ac, av);
}

t_atom_long numinputsGet(t_jpluginwrapper *x, void *, long *ac, t_atom **av)
{
    AudioPluginInstance *i = instanceOf(x);
    return getLongAttr(i ? long(i->getNumInputChannels()) : 0, ac, av);
}

t_atom_long numoutputsGet(t_jpluginwrapper *x, void *, long *ac, t_atom **av)
{
    AudioPluginInstance *i = instanceOf(x);
    return getLongAttr(i ? long(i->getNumOutputChannels()) : 0, ac, av);
}

t_atom_long windowrectGet(t_jpluginwrapper *x, void *, long *ac, t_atom **av)
{
    return pluginwindow_getrect(x->editor, ac, av);
}

t_atom_long windowrectSet(t_jpluginwrapper *, void *, long ac, t_atom *av) { return pluginwindow_setrect(ac, av); }

// Attributes that only getters answer: setting them is refused, by
// message and by call.
constexpr long kReadOnly = attr_flag_set_opaque | attr_flag_set_opaque_user;

// Reports an error without looking at the arguments. It backs up the opaque flags for a setter
// that is called directly.
t_atom_long refuseSet(void *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

void addAttr(t_class *c, const char *name, const char *type, long flags, method get, method set, size_t offset)
{
    // With a null getter or setter the attribute works directly on the field at the offset, so the
    // type name has to agree with the field's C type.
    class_addattr(c, attr_offset_new(name, S(type), flags, get, set, long(offset)));
}

// ---- the preset-format table ----

constexpr t_uint32 fourCC(const char (&s)[5])
{
    // Packs the first character into the highest byte: "AFxB" becomes 0x41467842. The uint8_t cast
    // stops a signed char from spreading its sign bit, and the array size of 5 admits only
    // literals of four characters plus the terminator.
    return t_uint32(uint8_t(s[0])) << 24 | t_uint32(uint8_t(s[1])) << 16 | t_uint32(uint8_t(s[2])) << 8 |
           t_uint32(uint8_t(s[3]));
}

void fillPresetFormats()
{
    static const t_presetformatinfo vst = {1, {0, 0}, nullptr, nullptr, fourCC("AFxB"), fourCC("AFxP")};
    static const t_presetformatinfo audiounit = {0, {1, 1}, nullptr, nullptr, 0, fourCC("AUps")};
    // Static because the table keeps their addresses, and not const because the suffix symbols can
    // only be made at run time.
    static t_presetformatinfo vstInfo = vst, auInfo = audiounit;
    vstInfo.banksuffix = S("fxb");
    vstInfo.programsuffix = S("fxp");
    auInfo.banksuffix = S("");
    auInfo.programsuffix = S("aupreset");
    s_presetFormats = hashtab_new(0);
    hashtab_flags(s_presetFormats, OBJ_FLAG_DATA);
    auto *manager = kiv::host::AudioPluginFormatManager::getInstance();
    // Only formats that the manager really has get an entry, so the manager must have been given
    // its formats before this runs.
    for (int i = 0; manager && i < manager->getNumFormats(); i++) {
        const juce::String name = manager->getFormat(i)->getName();
        if (name.equalsIgnoreCase("VST"))
            hashtab_store(s_presetFormats, S("VST"), reinterpret_cast<t_object *>(&vstInfo));
        else if (name.equalsIgnoreCase("AudioUnit"))
            hashtab_store(s_presetFormats, S("AudioUnit"), reinterpret_cast<t_object *>(&auInfo));
    }
}

} // namespace

namespace kiv::pluginwrap {

const t_presetformatinfo *presetFormatFor(symbol *formatname)
{
    t_object *value = nullptr;
    // Null is a normal result here, for a null name, a table not yet made or a format without an
    // entry; presetfiletypes turns it into a count of 0.
    if (!s_presetFormats || !formatname || hashtab_lookup(s_presetFormats, formatname, &value) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<const t_presetformatinfo *>(value);
}

} // namespace kiv::pluginwrap

extern "C" void jpluginwrapper_initclass(void)
{
    // Repeated calls do nothing once the class is registered, because s_class is set as the very
    // last step.
    if (s_class)
        return;
    auto *manager = kiv::host::AudioPluginFormatManager::getInstance();
    // Formats are added only to an empty manager, so they are not registered twice if something
    // else has filled it. This has to come before fillPresetFormats, which walks the list.
    if (manager && manager->getNumFormats() == 0)
        manager->addDefaultFormats();
    fillPresetFormats();
    t_class *c = class_new("jpluginwrapper", as_method(wrapper_new), as_method(wrapper_free),
                           sizeof(t_jpluginwrapper), nullptr, A_CANT, 0);
    if (!c)
        return;
    struct Entry {
        method m;
        const char *name;
    };
    // The names are the protocol that external objects call by, each bound to a handler with raw
    // arguments. A handler added above can be reached by message only after it is listed here.
    const Entry entries[] = {
        {as_method(setsamplerateandvectorsize), "setsamplerateandvectorsize"},
        {as_method(perform), "perform"},
        {as_method(setparameter), "setparameter"},
        {as_method(getparameter), "getparameter"},
        {as_method(getparametername), "getparametername"},
        {as_method(getparameterindex), "getparameterindex"},
        {as_method(setprogram), "setprogram"},
        {as_method(getprogramname), "getprogramname"},
        {as_method(setprogramname), "setprogramname"},
        {as_method(setlatency), "setlatency"},
        {as_method(getpresetname), "getpresetname"},
        {as_method(savepresetfile), "savepresetfile"},
        {as_method(loadpresetfile), "loadpresetfile"},
        {as_method(presetfiletypes), "presetfiletypes"},
        {as_method(openeditor), "openeditor"},
        {as_method(closeeditor), "closeeditor"},
        {as_method(notifyclose), "notifyclose"},
        {as_method(getcomponent), "getcomponent"},
        {as_method(canclose), "canclose"},
        {as_method(updatecommand), "updatecommand"},
        {as_method(setpower), "setpower"},
        {as_method(getidtab), "getidtab"},
    };
    for (const Entry &e : entries)
        class_addmethod(c, e.m, e.name, A_CANT, 0);
    class_addmethod(c, as_method(closeM), "close", A_GIMME, 0);

    using W = t_jpluginwrapper;
    // A field, a field answered by a getter, or a value only a getter has.
    auto readOnly = [c](const char *name, const char *type, method get, size_t offset) {
        addAttr(c, name, type, kReadOnly, get, as_method(refuseSet), offset);
    };
    // For values with no field behind them: there is no offset, so the getter is the only source.
    auto computed = [c](const char *name, method get) {
        class_addattr(c, attribute_new(name, S("int32"), kReadOnly, get, as_method(refuseSet)));
    };
    addAttr(c, "title", "symbol", 0, nullptr, nullptr, offsetof(W, title));
    addAttr(c, "dirty", "char", 0, nullptr, nullptr, offsetof(W, dirty));
    addAttr(c, "listwindow", "char", 0, nullptr, nullptr, offsetof(W, listwindow));
    class_addattr(c, attribute_new("windowrect", S("float64"), 0, as_method(windowrectGet), as_method(windowrectSet)));
    readOnly("acceptsmidi", "char", as_method(acceptsmidiGet), offsetof(W, acceptsmidi));
    readOnly("producesmidi", "char", nullptr, offsetof(W, producesmidi));
    readOnly("parametercount", "int32", nullptr, offsetof(W, parametercount));
    readOnly("programcount", "int32", nullptr, offsetof(W, programcount));
    computed("presetcount", as_method(presetcountGet));
    readOnly("haseditor", "char", nullptr, offsetof(W, haseditor));
    readOnly("issynth", "char", nullptr, offsetof(W, issynth));
    readOnly("uniqueid", "long", nullptr, offsetof(W, uniqueid));
    readOnly("initialdelay", "int32", as_method(initialdelayGet), offsetof(W, initialdelay));
    computed("numinputs", as_method(numinputsGet));
    readOnly("savesuserpresets", "char", nullptr, offsetof(W, savesuserpresets));
    computed("numoutputs", as_method(numoutputsGet));
    class_register(CLASS_NOBOX, c);
    s_class = c;
}
