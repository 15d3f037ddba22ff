// A stand-in for the plug-in wrapper and its owner in one object, for the
// editor window and bridge tests: it keeps the editor slot, answers
// "notifyclose" as the wrapper does, and notes "parameterchanged" and
// "timeupdate" as an owner would. Also a kiv object with the active-window
// attributes, bound while a test needs it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "core/kernel/objsys_internal.h"
#include "guilib-ext/hosting/VSTPluginFormat.h"
#include "guilib-ext/hosting/PluginDescription.h"
#include "kiv/kivobject.h"
#include "kiv/attr.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "parameter/hosting/PluginWindow.h"

namespace plugwin {

struct Probe {
    t_object ob;
    kiv::host::EditorSlot slot;
    kiv::host::AudioPluginInstance *instance;
    std::atomic<int> notifyCloses;
    std::atomic<int> changes;
    std::atomic<int> lastIndex;
    std::atomic<float> lastValue;
    void *timeRecord; // what "timeupdate" hands out
    int timeAsks;
};

inline void probeNotifyClose(Probe *x)
{
    x->notifyCloses++;
    pluginwindow_notifyclose(&x->ob, x->slot);
}

inline void probeParameterChanged(Probe *x, int32_t index, float value)
{
    x->lastIndex = index;
    x->lastValue = value;
    x->changes++;
}

inline void probeTimeUpdate(Probe *x, void **record)
{
    x->timeAsks++;
    *record = x->timeRecord;
}

inline t_class *probeClass()
{
    using kiv::objsys::as_method;
    static t_class *c = [] {
        t_class *k = class_new("plugwinprobe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_addmethod(k, as_method(probeNotifyClose), "notifyclose", A_CANT, 0);
        class_addmethod(k, as_method(probeParameterChanged), "parameterchanged", A_CANT, 0);
        class_addmethod(k, as_method(probeTimeUpdate), "timeupdate", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// A probe whose editor slot is closed and whose instance is deleted with it.
struct ProbeDeleter {
    void operator()(Probe *x) const
    {
        pluginwindow_closeeditor(&x->ob, x->slot);
        delete x->instance;
        object_free(x);
    }
};
using ProbePtr = std::unique_ptr<Probe, ProbeDeleter>;

inline ProbePtr newProbe(kiv::host::AudioPluginInstance *instance = nullptr)
{
    auto *x = static_cast<Probe *>(object_alloc(probeClass()));
    new (&x->slot) kiv::host::EditorSlot();
    x->instance = instance;
    new (&x->notifyCloses) std::atomic<int>(0);
    new (&x->changes) std::atomic<int>(0);
    new (&x->lastIndex) std::atomic<int>(-1);
    new (&x->lastValue) std::atomic<float>(0);
    x->timeRecord = nullptr;
    x->timeAsks = 0;
    return ProbePtr(x);
}

// The first plug-in of a file, made by the VST format; null when it fails.
inline kiv::host::AudioPluginInstance *loadPlugin(const juce::String &path)
{
    kiv::host::VSTPluginFormat format;
    juce::OwnedArray<kiv::host::PluginDescription> found;
    format.findAllTypesForFile(found, path);
    return found.isEmpty() ? nullptr : format.createInstanceFromDescription(*found[0]);
}

inline juce::String testPlugin(const char *name)
{
    return juce::String(KIV_TEST_BUNDLES) + "/vst/" + name + ".so";
}

// Binds a kiv object with the two active-window attributes to "kiv" while
// alive, and puts back what was bound before.
class KivObject {
public:
    KivObject()
    {
        static t_class *c = [] {
            t_class *k = class_new("plugwinprobe_kiv", nullptr, nullptr, sizeof(t_kivobject), nullptr, 0);
            class_addattr(k, attr_offset_new("activewindow", gensym("object"), 0, nullptr, nullptr,
                                             long(offsetof(t_kivobject, activewindow))));
            class_addattr(k, attr_offset_new("activenonfloatingwindow", gensym("object"), 0, nullptr, nullptr,
                                             long(offsetof(t_kivobject, activenonfloatingwindow))));
            class_register(CLASS_NOBOX, k);
            return k;
        }();
        object = static_cast<t_object *>(object_alloc(c));
        previous = gensym("kiv")->thing;
        gensym("kiv")->thing = object;
    }
    ~KivObject()
    {
        gensym("kiv")->thing = static_cast<t_object *>(previous);
        object_free(object);
    }
    void *active() const { return object_attr_getobj(object, gensym("activewindow")); }
    void *activeNonFloating() const { return object_attr_getobj(object, gensym("activenonfloatingwindow")); }
    void setActive(void *o) const
    {
        object_attr_setobj(object, gensym("activewindow"), o);
        object_attr_setobj(object, gensym("activenonfloatingwindow"), o);
    }

    t_object *object;

private:
    void *previous;
};

} // namespace plugwin
