// Shared by the expression tests: a plain class whose instances carry the
// expression record (so the compiler and evaluator are driven without a
// box), a stand-in "tabledata" table, and the compiled sequence as text.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "internals_probe.h"
#include "kiv/expr.h"
#include "kiv/post.h"
#include "kivtest.h"

namespace kiv::exprprobe {

using kiv::objsys::as_method;

inline void probe_free(t_expr *x) { ex_free(x); }
inline void *probe_new(symbol *, long, t_atom *) { return nullptr; }

inline t_class *probeClass()
{
    static t_class *c = [] {
        t_class *k = class_new("kivtest_expr", as_method(probe_new), as_method(probe_free), sizeof(t_expr), nullptr,
                               A_GIMME, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// A table as the outside class answers: values by handle, and their number.
struct Table {
    t_object ob;
    t_atom_long *data;
    long size;
};
inline void table_handle(Table *t, t_atom_long ***out) { *out = &t->data; }
inline void table_size(Table *t, long *out) { *out = t->size; }

// Registered in the box namespace so that it never meets another test's
// nobox "tabledata"; table access looks at the class name only.
inline t_class *tableClass()
{
    static t_class *c = [] {
        t_class *k = class_new("tabledata", as_method(probe_new), nullptr, sizeof(Table), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(table_handle), "gettabhandle", A_CANT, 0);
        class_addmethod(k, as_method(table_size), "getsize", A_CANT, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

// The prefix sequence in words: numbers, operator texts, $i1…, names.
inline std::string prefixText(const t_ex_ex *p)
{
    std::string s;
    char buf[64];
    for (; p && p->ex_type != ET_END; ++p) {
        switch (p->ex_type) {
        case ET_INT: snprintf(buf, sizeof buf, "%lld", (long long)p->ex_cont.v_int); break;
        case ET_FLT: snprintf(buf, sizeof buf, "%.17g", p->ex_cont.v_flt); break;
        case ET_OP: {
            static const struct { t_atom_long op; const char *t; } ops[] = {
                {OP_COMMA, ","}, {OP_LOR, "||"}, {OP_LAND, "&&"}, {OP_OR, "|"}, {OP_XOR, "^"}, {OP_AND, "&"},
                {OP_NE, "!="}, {OP_EQ, "=="}, {OP_GE, ">="}, {OP_GT, ">"}, {OP_LE, "<="}, {OP_LT, "<"},
                {OP_SR, ">>"}, {OP_SL, "<<"}, {OP_SUB, "-"}, {OP_ADD, "+"}, {OP_MOD, "%"}, {OP_DIV, "/"},
                {OP_MUL, "*"}, {OP_NEG, "neg"}, {OP_NOT, "~"}, {OP_LNOT, "!"}};
            snprintf(buf, sizeof buf, "?op");
            for (auto &o : ops)
                if (o.op == p->ex_cont.op)
                    snprintf(buf, sizeof buf, "%s", o.t);
            break;
        }
        case ET_II: snprintf(buf, sizeof buf, "$i%lld", (long long)p->ex_cont.slot + 1); break;
        case ET_FI: snprintf(buf, sizeof buf, "$f%lld", (long long)p->ex_cont.slot + 1); break;
        case ET_SI: snprintf(buf, sizeof buf, "$s%lld", (long long)p->ex_cont.slot + 1); break;
        case ET_VSYM: snprintf(buf, sizeof buf, "\"$s%lld\"", (long long)p->ex_cont.slot + 1); break;
        case ET_SYM: snprintf(buf, sizeof buf, "\"%s\"", p->ex_cont.v_sym->name); break;
        case ET_TBL: snprintf(buf, sizeof buf, "tab:%s", p->ex_cont.v_sym->name); break;
        case ET_FUNC: snprintf(buf, sizeof buf, "%s()", p->ex_cont.func->f_name); break;
        default: snprintf(buf, sizeof buf, "?%lld", (long long)p->ex_type); break;
        }
        s += (s.empty() ? "" : " ") + std::string(buf);
    }
    return s;
}

class ExprTest : public kiv::probe::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        probeClass();
        tableClass();
    }
    void TearDown() override
    {
        for (auto *s : bound)
            s->thing = nullptr;
        KernelTest::TearDown();
    }

    // A fresh expression record, compiled from text: null when it fails.
    t_expr *compile(const char *text)
    {
        auto *x = static_cast<t_expr *>(object_alloc(probeClass()));
        std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_expr) - sizeof(t_object));
        made.push_back(&x->exp_ob);
        return ex_new(x, text) == 0 ? x : nullptr;
    }

    // A table named name holding values, freed with the test.
    t_atom_long *table(const char *name, std::vector<t_atom_long> values)
    {
        auto *t = static_cast<Table *>(object_alloc(tableClass()));
        store.push_back(std::move(values));
        t->data = store.back().data();
        t->size = long(store.back().size());
        symbol *s = gensym(name);
        s->thing = &t->ob;
        bound.push_back(s);
        made.push_back(&t->ob);
        return t->data;
    }

    std::vector<std::vector<t_atom_long>> store;
    std::vector<symbol *> bound;
};

// Error lines of a capture.
inline std::vector<std::string> errors(const kivtest::PostCapture &cap)
{
    std::vector<std::string> out;
    for (const auto &l : cap.lines())
        if (l.kind == POSTKIND_ERROR)
            out.push_back(l.text);
    return out;
}

} // namespace kiv::exprprobe
