// Plug-in wrappers made in the test process, as an external object makes them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/pluginwrapper.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace plugtest {

inline const char *kKars = "/usr/lib/vst/Kars-vst.so";
inline const char *kPlate = "/usr/lib/lxvst/DragonflyPlateReverb-vst.so";
inline const char *kEqualizer = "/usr/lib/vst/lsp-plugins/para-equalizer-x16-stereo.so";

// The object system and the wrapper class (once).
inline void init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    obex_init();
    jpluginwrapper_initclass();
}

// A wrapper of the plug-in file (absolute), owned by owner; null on failure.
inline t_object *makeWrapper(const char *format, const std::string &file, t_object *owner, const char *name = "",
                             long uid = 0)
{
    init();
    const std::filesystem::path p(file);
    const short path = kivtest::pathIdOf(p.parent_path().string());
    const std::string leaf = p.filename().string();
    return static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpluginwrapper"), gensym(format), leaf.c_str(),
                                              reinterpret_cast<void *>(long(path)), owner, name,
                                              reinterpret_cast<void *>(uid), nullptr, nullptr));
}

inline long attr(t_object *w, const char *name) { return long(object_attr_getlong(w, gensym(name))); }

inline void prepare(t_object *w, long rate, long block)
{
    object_method(w, gensym("setsamplerateandvectorsize"), reinterpret_cast<void *>(rate),
                  reinterpret_cast<void *>(block));
}

inline void perform(t_object *w, float **ch, long nch, long n, t_midieventbuf *in = nullptr,
                    t_midieventbuf *out = nullptr)
{
    object_method(w, gensym("perform"), ch, reinterpret_cast<void *>(nch), reinterpret_cast<void *>(n), in, out);
}

inline double getParameter(t_object *w, long i)
{
    double v = -1;
    object_method(w, gensym("getparameter"), reinterpret_cast<void *>(i), &v);
    return v;
}

inline void setParameter(t_object *w, long i, double v)
{
    auto fn = reinterpret_cast<void (*)(t_object *, long, double)>(object_getmethod(w, gensym("setparameter")));
    ASSERT_NE(fn, nullptr);
    fn(w, i, v);
}

// Runs the "kivplugext" script in a box of a patcher written in dir, in the
// application, headless: what it printed, once it has quit as it should.
inline std::string runScript(const std::string &script, const std::filesystem::path &dir)
{
    const std::string patcher = (dir / "script.kivpat").string();
    kivtest::writeFile(patcher, R"({"patcher":{"fileversion":1,"rect":[40,60,640,480],"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":")" +
                                    script + R"(","patching_rect":[20,20,400,22]}}],"lines":[]}})");
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", patcher}, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// A MIDI event buffer of the caller's layout.
struct EventBuffer {
    explicit EventBuffer(long capacity) : bytes(sizeof(t_midieventbuf) + 4 * size_t(capacity), 0)
    {
        get()->capacity = capacity;
    }
    t_midieventbuf *get() { return reinterpret_cast<t_midieventbuf *>(bytes.data()); }
    void add(unsigned char a, unsigned char b = 0, unsigned char c = 0)
    {
        unsigned char *e = get()->events + 4 * get()->count++;
        e[0] = a;
        e[1] = b;
        e[2] = c;
        e[3] = 0;
    }
    std::vector<unsigned char> event(long i) { return {get()->events + 4 * i, get()->events + 4 * i + 4}; }
    std::vector<unsigned char> bytes;
};

// Channel memory of n channels of samples each.
struct Channels {
    Channels(int n, int samples) : data(size_t(n), std::vector<float>(size_t(samples), 0.f))
    {
        for (auto &c : data)
            pointers.push_back(c.data());
    }
    float **get() { return pointers.data(); }
    double peak() const
    {
        double p = 0;
        for (const auto &c : data)
            for (float f : c)
                p = std::max(p, double(std::abs(f)));
        return p;
    }
    std::vector<std::vector<float>> data;
    std::vector<float *> pointers;
};

} // namespace plugtest
