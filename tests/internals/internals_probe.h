// Shared by the tests that drive built-in boxes through the kernel: atom
// makers, atom text, recorder classes and the fixture base that starts the
// kernel and frees what a test made.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kiv::probe {

inline t_atom longAtom(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}

inline t_atom floatAtom(double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return a;
}

inline t_atom symAtom(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// One atom as a word: "%lld", "%g", the symbol's name, or "?".
inline std::string atomWord(const t_atom &a)
{
    char buf[64];
    if (a.a_type == A_LONG)
        std::snprintf(buf, sizeof buf, "%lld", (long long)a.a_w.w_long);
    else if (a.a_type == A_FLOAT)
        std::snprintf(buf, sizeof buf, "%g", a.a_w.w_float);
    else if (a.a_type == A_SYM)
        std::snprintf(buf, sizeof buf, "%s", a.a_w.w_sym->name);
    else
        std::snprintf(buf, sizeof buf, "?");
    return buf;
}

// "5" a long, "2.5" a float, anything else a symbol.
inline std::vector<t_atom> atomsOf(const std::string &text)
{
    std::vector<t_atom> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        char *end = nullptr;
        long long n = std::strtoll(w.c_str(), &end, 10);
        if (*end == 0 && end != w.c_str()) {
            out.push_back(longAtom(n));
            continue;
        }
        double f = std::strtod(w.c_str(), &end);
        out.push_back(*end == 0 && end != w.c_str() ? floatAtom(f) : symAtom(w.c_str()));
    }
    return out;
}

// "TAG:text", as the recorders hung on outlets note what reaches them.
inline std::string tagged(long tag, const std::string &text) { return std::to_string(tag) + ":" + text; }

// The methods of a recording class; null ones are left out.
struct RecorderMethods {
    method onBang = nullptr;
    method onInt = nullptr;
    method onFloat = nullptr;
    method onList = nullptr;
    method onAnything = nullptr;
};

// Makes and registers (outside boxes) a recording class.
inline t_class *recorderClass(const char *name, method ctor, long size, const RecorderMethods &m)
{
    t_class *c = class_new(name, ctor, nullptr, size, nullptr, A_GIMME, 0);
    if (m.onBang)
        class_addmethod(c, m.onBang, "bang", 0);
    if (m.onInt)
        class_addmethod(c, m.onInt, "int", A_LONG, 0);
    if (m.onFloat)
        class_addmethod(c, m.onFloat, "float", A_FLOAT, 0);
    if (m.onList)
        class_addmethod(c, m.onList, "list", A_GIMME, 0);
    if (m.onAnything)
        class_addmethod(c, m.onAnything, "anything", A_GIMME, 0);
    class_register(CLASS_NOBOX, c);
    return c;
}

// A recorder hung on an outlet; `tag` is usually the outlet's number.
struct Rec {
    t_object ob;
    long tag;
};

// Atoms as words separated by single spaces.
inline std::string atomsText(long ac, const t_atom *av)
{
    std::string t;
    for (long i = 0; i < ac; i++)
        t += (i ? " " : "") + atomWord(av[i]);
    return t;
}

// Entries joined by single spaces.
inline std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &e : v)
        s += (s.empty() ? "" : " ") + e;
    return s;
}

// What word recorders heard, "TAG:WORDS", in order; fixtures clear it.
inline std::vector<std::string> wordsHeard;

namespace wordrec {
inline t_class *cls = nullptr;
inline void got(Rec *r, const std::string &text) { wordsHeard.push_back(tagged(r->tag, text)); }
inline void onBang(Rec *r) { got(r, "bang"); }
inline void onInt(Rec *r, t_atom_long n) { got(r, "i " + std::to_string(n)); }
inline void onFloat(Rec *r, double f)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "f %g", f);
    got(r, buf);
}
inline void onList(Rec *r, symbol *, long ac, t_atom *av) { got(r, "list " + atomsText(ac, av)); }
inline void onAnything(Rec *r, symbol *s, long ac, t_atom *av)
{
    got(r, std::string(s->name) + (ac ? " " + atomsText(ac, av) : ""));
}
inline void *make(symbol *, long, t_atom *) { return object_alloc(cls); }
} // namespace wordrec

// A new recorder noting "bang", "i N", "f X", "list WORDS" or "SEL WORDS"
// into wordsHeard; the caller frees it.
inline t_object *wordRecorder(long tag)
{
    using kiv::objsys::as_method;
    if (!wordrec::cls)
        wordrec::cls = recorderClass("kivtest_wordrec", as_method(wordrec::make), sizeof(Rec),
                                     {as_method(wordrec::onBang), as_method(wordrec::onInt),
                                      as_method(wordrec::onFloat), as_method(wordrec::onList),
                                      as_method(wordrec::onAnything)});
    auto *r = static_cast<Rec *>(object_new(CLASS_NOBOX, gensym("kivtest_wordrec")));
    r->tag = tag;
    return &r->ob;
}

// Starts the kernel parts every box needs; frees what the test made, in
// the order of `made`.
// A box's text, a script of messages to it and what its recorders hear.
struct ScriptCase {
    const char *box;
    const char *script;
    const char *out;
};

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(qnew_init(), 0);
        inout_init();
    }
    void TearDown() override
    {
        for (t_object *o : made)
            object_free(o);
        for (t_object *o : freedAfter)
            object_free(o);
    }

    // A new object of the box class cls from the argument text (see atomsOf),
    // kept in `made` so it goes before its recorders; null when not made.
    t_object *newBox(const char *cls, const std::string &argText)
    {
        std::vector<t_atom> av = atomsOf(argText);
        auto *x = static_cast<t_object *>(
            object_new_typed(CLASS_BOX, gensym(cls), long(av.size()), av.empty() ? nullptr : av.data()));
        if (x)
            made.push_back(x);
        return x;
    }

    // A new word recorder tagged tag, kept in `freedAfter`.
    t_object *keptWordRecorder(long tag)
    {
        t_object *r = wordRecorder(tag);
        freedAfter.push_back(r);
        return r;
    }

    // Hangs on each outlet of x a kept word recorder tagged with the
    // outlet's number.
    void hangWordRecorders(t_object *x)
    {
        for (long i = 0; i < outlet_count(x); i++)
            outlet_add(outlet_nth(x, i), keptWordRecorder(i));
    }

    // Puts x first in `made` (freed before its recorders), then hangs on each
    // outlet a new Rec of the class named recClass, tagged with the outlet's
    // number.
    void hangRecorders(t_object *x, const char *recClass)
    {
        made.insert(made.begin(), x);
        for (long i = 0; i < outlet_count(x); i++) {
            auto *r = static_cast<Rec *>(object_new(CLASS_NOBOX, gensym(recClass)));
            ASSERT_NE(r, nullptr) << recClass;
            r->tag = i;
            made.push_back(&r->ob);
            outlet_add(outlet_nth(x, i), r);
        }
    }

    // Each case: a box made by make(text) gets run(box, script); what the
    // recorders add to heard (cleared first) must read `out`.
    template <typename Make, typename Run>
    void expectScriptCases(const std::vector<ScriptCase> &cases, std::vector<std::string> &heard, Make make,
                           Run run)
    {
        for (const ScriptCase &c : cases) {
            SCOPED_TRACE(std::string(c.box) + " | " + c.script);
            heard.clear();
            t_object *x = make(c.box);
            ASSERT_NE(x, nullptr);
            run(x, c.script);
            EXPECT_EQ(joined(heard), c.out);
        }
    }

    static void send(t_object *x, const char *sel, std::vector<t_atom> args = {})
    {
        typedmess(x, gensym(sel), long(args.size()), args.empty() ? nullptr : args.data());
    }

    std::vector<t_object *> made;
    // Freed after everything in `made`: recorders and what boxes only use.
    std::vector<t_object *> freedAfter;
};

} // namespace kiv::probe
