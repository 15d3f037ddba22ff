// Message dispatch: method lookup, argument checking and conversion, and
// evaluation of message lists held in atoms.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kernel/floattolong.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

using namespace kiv::objsys;

namespace {

// Null is tested first because the magic is read through the pointer; a non-null x must point at
// readable memory.
inline bool is_object(const void *x)
{
    return x && static_cast<const t_object *>(x)->o_magic == OB_MAGIC;
}

// A plain marker until the new-object table takes its place: a header
// entry without a class and an empty list.
messlist s_markerList[2] = {};
// The list pointer skips the header entry, so a scan from it meets an empty selector at once,
// while the header before it still lies inside the array.
t_object s_marker = {&s_markerList[1], OB_MAGIC, nullptr, nullptr};

// Shared body of getfn, egetfn and zgetfn, which differ in whether a miss is posted and in what it
// returns. A corrupt object yields nullfn even for zgetfn, so a non-null answer from zgetfn
// doesn't by itself prove that the class has the method.
method lookup(t_object *x, symbol *s, const char *who, bool complain, method notfound)
{
    if (!is_object(x) || !x->o_messlist) {
        bug("%s (%s): corrupt object", who, s ? s->name : "");
        return as_method(nullfn);
    }
    messlist *e = fastmess(object_class(x), s);
    if (e)
        return e->m_fun;
    if (complain)
        object_error(x, "doesn't understand \"%s\"", s ? s->name : "");
    return notfound;
}

const char *classname_or_null(t_object *x)
{
    t_class *c = object_class(x);
    return c ? c->c_sym->name : "(null)";
}

} // namespace

namespace kiv::objsys {

void send_atoms(t_object *receiver, long count, t_atom *atoms, void **result)
{
    symbol *sel = nullptr;
    t_atom *args = atoms;
    long nargs = count;
    const Syms &S = syms();
    if (atoms[0].a_type == A_LONG)
        sel = count == 1 ? S.intsym : S.list;
    else if (atoms[0].a_type == A_FLOAT)
        sel = count == 1 ? S.floatsym : S.list;
    else if (atoms[0].a_type == A_SYM) {
        sel = atoms[0].a_w.w_sym;
        args = atoms + 1;
        nargs = count - 1;
    }
    // Another type in front, such as an object, gives no selector. The error is posted and *result
    // keeps the value left by the message before.
    if (sel)
        *result = typedmess(receiver, sel, nargs, args);
    else
        kiv_error("badly formed message");
}

} // namespace kiv::objsys

extern "C" {

// callEntry stores here whatever a constructor returned, null included.
void *g_kiv_newest = nullptr;
// Compared by address: a message sent to this object asks for a construction, and callEntry then
// leaves the object out of the call's arguments.
t_object *g_kiv_qnewobj = &s_marker;
// Shared entries that typedmess_lookup hands out when a selector names an attribute's getter or
// setter instead of a method. With A_GIMME, callEntry passes the selector along, so one function
// can tell which attribute is meant.
messlist g_mess_attr_getdump = {nullptr, as_method(object_attr_getdump), {A_GIMME}};
messlist g_mess_attr_set = {nullptr, as_method(object_attr_setvalueof), {A_GIMME}};
messlist mess_nonmethod = {nullptr, as_method(method_false), {}};
messlist mess_freemethod = {nullptr, as_method(object_free), {}};

void *nullfn(void) { return nullptr; }

// The result can be called without a test: a miss posts an error and returns nullfn, which does
// nothing and returns null.
method getfn(t_object *x, symbol *s)
{
    return lookup(x, s, "getfn", true, as_method(nullfn));
}

method egetfn(t_object *x, symbol *s)
{
    return lookup(x, s, "egetfn", false, as_method(nullfn));
}

// Null on a quiet miss lets a caller probe for an optional method first, as the trace's highlight
// does for pulsate.
method zgetfn(t_object *x, symbol *s) { return lookup(x, s, "zgetfn", false, nullptr); }

// Walks the object's table from its first entry to the one without a selector, not through the
// class lookup. The magic isn't checked, so x must be null or a real object. A null s finds
// nothing, because the walk ends at the terminator before comparing it.
messlist *getml(t_object *x, symbol *s)
{
    if (!x || !x->o_messlist)
        return nullptr;
    for (messlist *e = x->o_messlist; e->m_sym; e++)
        if (e->m_sym == s)
            return e;
    return nullptr;
}

// Resolves a selector in falling order: a method of the class, an attribute getter or setter, then
// the class's anything method. Null comes back after an error has been posted.
messlist *typedmess_lookup(t_object *x, symbol *s, long exact)
{
    if (!is_object(x) || !x->o_messlist) {
        bug("typedmess: %s: corrupt object", s ? s->name : "");
        return nullptr;
    }
    t_class *c = object_class(x);
    if (messlist *e = fastmess(c, s)) {
        // An A_CANT entry has no typed signature to check atoms against, so a wrapper registered
        // for the selector takes its place. Without one the entry itself is returned, and
        // checkAndConvert later refuses it.
        if (e->m_type[0] == A_CANT)
            if (messlist *w = class_typedwrapper_get(c, s))
                return w;
        return e;
    }
    bool toAnything = false;
    // A class flagged as having no attributes skips this search. Without a class the flag can't be
    // read, and the search is made.
    if (!(c && (c->c_flags & class_flag_no_attributes)) && s) {
        void *attr = nullptr;
        long get = 0;
        if (object_attr_method(x, s, &attr, &get)) {
            // For a getter the attribute's name starts after three characters: getcolor asks
            // whether color may be read. For a setter the selector is itself the attribute's name.
            if (get) {
                if (object_attr_usercanget(x, gensym(s->name + 3)))
                    return &g_mess_attr_getdump;
            } else if (object_attr_usercanset(x, s)) {
                return &g_mess_attr_set;
            }
            // The attribute exists but the user may not reach it this way. The message then goes
            // on to anything even in an exact lookup, which otherwise ends at the error below.
            toAnything = true;
        }
    }
    if (exact && !toAnything) {
        object_error(x, "doesn't understand \"%s\"", s ? s->name : "");
        return nullptr;
    }
    if (messlist *any = class_fastmess(c, syms().anything))
        return any;
    object_error(x, "doesn't understand \"%s\"", s ? s->name : "");
    return nullptr;
}

} // extern "C"

namespace {

// The argument check and conversion, inline in the message path.
__attribute__((always_inline)) inline long checkAndConvert(messlist *m, long ac, t_atom *av, long *outac, t_atom *outav)
{
    // Returns 0 when the arguments fit, -1 for a bad one, -2 for more than declared and -3 for a
    // required one missing; *outac is set for 0 and -2 alone. With types A_LONG, A_DEFFLOAT and
    // the single argument 5, the first loop stores 5, the second adds 0.0 and *outac becomes 2.
    // With 5 2.5 9 the third atom meets type 0 at i = 2, so *outac is 2 and -2 comes back.
    const char *types = m->m_type;
    long i = 0;
    for (; i < ac; i++) {
        int d = i < 8 ? static_cast<unsigned char>(types[i]) : 0;
        const t_atom &a = av[i];
        // The clamp keeps the reference inside the eight output slots. Nothing is written through
        // it from i = 8 on, since the type then counts as 0 and returns first.
        t_atom &o = outav[i < 8 ? i : 7];
        // A_GIMME lists must be dealt with before this check, as callEntry does; there is no
        // conversion for them here.
        if (d > 7) {
            bug("unknown message argument type");
            return -1;
        }
        if (d == 0) {
            if (i < 8) {
                outav[i].a_type = A_NOTHING;
                outav[i].a_w.w_long = 0;
            }
            *outac = i;
            return -2;
        }
        switch (d) {
        case A_LONG:
        case A_DEFLONG:
            // A symbol starting with # is accepted as the number 0; another symbol, or an object,
            // fails the whole message.
            o.a_type = A_LONG;
            if (a.a_type == A_LONG)
                o.a_w.w_long = a.a_w.w_long;
            else if (a.a_type == A_FLOAT)
                o.a_w.w_long = kiv::floatToLong(a.a_w.w_float);
            else if (a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->name[0] == '#')
                o.a_w.w_long = 0;
            else
                return -1;
            break;
        case A_FLOAT:
        case A_DEFFLOAT:
            o.a_type = A_FLOAT;
            if (a.a_type == A_FLOAT)
                o.a_w.w_float = a.a_w.w_float;
            else if (a.a_type == A_LONG)
                o.a_w.w_float = static_cast<double>(a.a_w.w_long);
            else if (a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->name[0] == '#')
                o.a_w.w_float = 0.0;
            else
                return -1;
            break;
        case A_SYM:
        case A_DEFSYM:
            if (a.a_type != A_SYM)
                return -1;
            o = a;
            break;
        case A_OBJ:
            if (a.a_type == A_OBJ) {
                o = a;
            } else if (a.a_type == A_SYM && a.a_w.w_sym) {
                t_object *thing = a.a_w.w_sym->thing;
                if (!thing) {
                    kiv_error("%s: no such object", a.a_w.w_sym->name);
                    return -1;
                }
                // A symbol's thing need not be an object: the message trace keeps a function's
                // address under __MSG_STACK_CURRENT__. Hence the magic test before the pointer is
                // handed to a method.
                if (!is_object(thing)) {
                    bug("%s: garbage object", a.a_w.w_sym->name);
                    return -1;
                }
                o.a_type = A_OBJ;
                o.a_w.w_obj = thing;
            } else {
                return -1;
            }
            break;
        default:
            return -1;
        }
    }
    // Fills in the parameters the message left out. A declared type without a default ends in -3.
    for (; i < 8 && types[i]; i++) {
        t_atom &o = outav[i];
        switch (types[i]) {
        case A_DEFLONG:
            o.a_type = A_LONG;
            o.a_w.w_long = 0;
            break;
        case A_DEFFLOAT:
            o.a_type = A_FLOAT;
            o.a_w.w_float = 0.0;
            break;
        case A_DEFSYM:
            o.a_type = A_SYM;
            o.a_w.w_sym = syms().empty;
            break;
        default:
            return -3;
        }
    }
    *outac = i;
    return 0;
}

// typedmess_fun: a call with no or one converted value is made here, as the
// typed call would make it; longer ones go through the typed call.
__attribute__((always_inline)) inline void *callEntry(t_object *x, messlist *m, symbol *s, long ac, t_atom *av)
{
    bool ctor = x == g_kiv_qnewobj;
    // The atoms go to the method unconverted and uncopied, so it sees the caller's own array.
    if (m->m_type[0] == A_GIMME) {
        void *r;
        if (ctor) {
            r = reinterpret_cast<void *(*)(symbol *, long, t_atom *)>(m->m_fun)(s, ac, av);
            g_kiv_newest = r;
        } else {
            r = reinterpret_cast<void *(*)(void *, symbol *, long, t_atom *)>(m->m_fun)(x, s, ac, av);
        }
        return r;
    }
    t_atom conv[8];
    long n = 0;
    switch (checkAndConvert(m, ac, av, &n, conv)) {
    case 0:
        break;
    case -3:
        // The marker isn't an object to name in an error, so for a constructor the error is posted
        // without one.
        object_error(ctor ? nullptr : x, "missing arguments for message \"%s\"", s ? s->name : "");
        return nullptr;
    case -1:
        object_error(ctor ? nullptr : x, "bad arguments for message \"%s\"", s ? s->name : "");
        return nullptr;
    // Extra arguments cost a warning, not the call: the method still runs with the n values it
    // declared.
    case -2:
        kiv_warn("%s: extra arguments for message \"%s\"", ctor ? "(null)" : classname_or_null(x),
                 s ? s->name : "");
        break;
    default:
        break;
    }
    if (ctor) {
        void *r = funcall(m->m_fun, s, n, conv);
        g_kiv_newest = r;
        return r;
    }
    if (n == 0)
        return reinterpret_cast<void *(*)(void *)>(m->m_fun)(x);
    // The cast must match the converted type, since common calling conventions pass a double in
    // other registers than integers and pointers. Symbols and objects take the integer form, their
    // pointer being read through w_long.
    if (n == 1) {
        if (conv[0].a_type == A_FLOAT)
            return reinterpret_cast<void *(*)(void *, double)>(m->m_fun)(x, conv[0].a_w.w_float);
        return reinterpret_cast<void *(*)(void *, intptr_t)>(m->m_fun)(x, intptr_t(conv[0].a_w.w_long));
    }
    return ob_funcall(m->m_fun, x, s, n, conv);
}

} // namespace

extern "C" {

// outav needs room for eight atoms, however few arguments come in, because defaults are written
// there too.
long typedmess_checkandconverttypes(messlist *m, long ac, t_atom *av, long *outac, t_atom *outav)
{
    return checkAndConvert(m, ac, av, outac, outav);
}

void *typedmess_fun(t_object *x, messlist *m, symbol *s, long ac, t_atom *av)
{
    // typedmess_lookup returns null after posting its error, so its result can be passed here
    // untested.
    if (!m)
        return nullptr;
    return callEntry(x, m, s, ac, av);
}

} // extern "C"

namespace {

// The class's own entry for s, as class_fastmess answers it, inline.
inline messlist *ownEntry(t_object *x, symbol *s)
{
    t_class *c = messlist_class(x->o_messlist);
    return c ? fastmess_in(x->o_messlist, c, s) : nullptr;
}

// Makes the calls typedmess doesn't make itself. A null m asks for the full lookup with exact off,
// so attributes and anything are tried. Being out of line keeps the conversion buffer out of
// typedmess's frame.
__attribute__((noinline)) void *typedmessOut(t_object *x, messlist *m, symbol *s, long ac, t_atom *av)
{
    if (m)
        return callEntry(x, m, s, ac, av);
    m = typedmess_lookup(x, s, 0);
    return m ? callEntry(x, m, s, ac, av) : nullptr;
}

} // namespace

extern "C" {

void *typedmess(t_object *x, symbol *s, long ac, t_atom *av)
{
    // The usual case inline: a valid object whose class has the method.
    if (is_object(x) && x->o_messlist) {
        messlist *m = ownEntry(x, s);
        // An A_CANT entry is dropped here on purpose: leaving with a null entry makes
        // typedmess_lookup search for its wrapper.
        if (m && m->m_type[0] != A_CANT) {
            // One number for a method declaring one number (what the check
            // and conversion would hand over unchanged or widened), or
            // nothing for a method declaring nothing: called here.
            const char *t = m->m_type;
            // The constructor marker is excluded because the direct calls pass x as first
            // argument. With one argument, t[1] == 0 shows that no second parameter waits for a
            // default.
            if (x != g_kiv_qnewobj && ac <= 1 && (ac == 0 || t[1] == 0)) {
                // A method with one optional number, sent bare, fails this test, and callEntry
                // fills in its default.
                if (ac == 0 && t[0] == 0)
                    return reinterpret_cast<void *(*)(void *)>(m->m_fun)(x);
                if (ac == 1) {
                    const short type = av[0].a_type;
                    if ((t[0] == A_LONG || t[0] == A_DEFLONG) && type == A_LONG)
                        return reinterpret_cast<void *(*)(void *, intptr_t)>(m->m_fun)(
                            x, intptr_t(av[0].a_w.w_long));
                    // A float sent to an integer parameter matches no shortcut and leaves for
                    // floatToLong in checkAndConvert.
                    if (t[0] == A_FLOAT || t[0] == A_DEFFLOAT) {
                        if (type == A_FLOAT)
                            return reinterpret_cast<void *(*)(void *, double)>(m->m_fun)(x, av[0].a_w.w_float);
                        if (type == A_LONG)
                            return reinterpret_cast<void *(*)(void *, double)>(m->m_fun)(
                                x, static_cast<double>(av[0].a_w.w_long));
                    }
                }
            }
            return typedmessOut(x, m, s, ac, av);
        }
    }
    return typedmessOut(x, nullptr, s, ac, av);
}

// #1 and #9x pass, #0 and #x don't; what follows the digit isn't looked at.
long ispound(t_atom *a)
{
    return a && a->a_type == A_SYM && a->a_w.w_sym && a->a_w.w_sym->name[0] == '#' &&
           a->a_w.w_sym->name[1] >= '0' && a->a_w.w_sym->name[1] <= '9';
}

// The name is an index digit followed by text: 1foo with argv[1] = bar gives barfoo. Index 0 is
// accepted here, unlike in aeval. Null comes back, with nothing posted, for an index outside argv
// or a joined name that doesn't fit the buffer.
symbol *getdollsym(symbol *s, long argc, t_atom *argv)
{
    if (!s || argc == 0 || !argv)
        return nullptr;
    int d = s->name[0] - '0';
    if (d < 0 || d >= argc)
        return nullptr;
    char buf[1024];
    int n = snprintf(buf, sizeof buf, "%s%s", atom_string(&argv[d]), s->name[0] ? s->name + 1 : "");
    if (n < 0 || n >= static_cast<int>(sizeof buf))
        return nullptr;
    return gensym(buf);
}

// Sends the messages in atoms one after another and returns the last result. Without a starting
// receiver, "foo bang , set 5 ; baz 1" makes foo the receiver, sends it bang, keeps it over the
// comma for set 5, drops it at the semicolon, then sends baz the number 1.
void *aeval(long n, t_atom *atoms, long argc, t_atom *argv, t_object *receiver)
{
    t_atom local[257];
    std::vector<t_atom> big;
    t_atom *work = local;
    // work needs at most one slot per atom, as each message is collected from its start. Lists of
    // more than 256 atoms use the heap, and a failed allocation returns null before anything is
    // sent.
    if (n + 1 > 257) {
        try {
            big.resize(static_cast<size_t>(n + 1));
        } catch (...) {
            return nullptr;
        }
        work = big.data();
    }
    void *result = nullptr;
    long i = 0;
    // Leaves i on the separator for the main loop to consume. After a failed message a comma lets
    // the same receiver go on, while a semicolon drops it.
    auto skip_message = [&] {
        while (i < n && atoms[i].a_type != A_NOTHING && atoms[i].a_type != A_COMMA && atoms[i].a_type != A_SEMI)
            i++;
        if (i < n && atoms[i].a_type == A_SEMI)
            receiver = nullptr;
    };
    // Usable indexes run from 1 to argc - 1: with argc 3, $1 and $2 are valid and $0 is not.
    auto arg_ok = [&](t_atom_long k) { return k >= 1 && k <= argc - 1 && argv; };

    while (i < n && atoms[i].a_type != A_NOTHING) {
        t_atom &a = atoms[i];
        if (a.a_type == A_COMMA) {
            i++;
            continue;
        }
        if (a.a_type == A_SEMI) {
            receiver = nullptr;
            i++;
            continue;
        }
        // Without a receiver the next atom must name one. On failure the rest of that message is
        // skipped too, or its arguments would be taken for receiver names.
        if (!receiver) {
            symbol *name = nullptr;
            if (a.a_type == A_SYM) {
                name = a.a_w.w_sym;
            } else if (a.a_type == A_DOLLAR) {
                if (!arg_ok(a.a_w.w_long)) {
                    kiv_error("%s: argument out of range", atom_string(&a));
                    i++;
                    skip_message();
                    continue;
                }
                if (argv[a.a_w.w_long].a_type != A_SYM) {
                    kiv_error("%s: not a symbol", atom_string(&argv[a.a_w.w_long]));
                    i++;
                    skip_message();
                    continue;
                }
                name = argv[a.a_w.w_long].a_w.w_sym;
            } else if (a.a_type == A_DOLLSYM) {
                name = getdollsym(a.a_w.w_sym, argc, argv);
                if (!name) {
                    kiv_error("%s: argument out of range", atom_string(&a));
                    i++;
                    skip_message();
                    continue;
                }
            } else {
                kiv_error("%s: not a symbol", atom_string(&a));
                i++;
                skip_message();
                continue;
            }
            if (!name->thing) {
                kiv_error("%s: no such object", name->name);
                i++;
                skip_message();
                continue;
            }
            receiver = name->thing;
            i++;
            continue;
        }

        // Collect one message.
        long count = 0;
        bool bad = false;
        for (; i < n; i++) {
            t_atom &e = atoms[i];
            if (e.a_type == A_NOTHING || e.a_type == A_COMMA || e.a_type == A_SEMI)
                break;
            t_atom &w = work[count];
            switch (e.a_type) {
            case A_LONG:
            case A_FLOAT:
                w = e;
                break;
            case A_SYM: {
                const char *t = e.a_w.w_sym->name;
                // Exactly three characters match: #i1 becomes 0 and #f9 becomes 0.0, while #i0 and
                // #i10 stay symbols.
                if (t[0] == '#' && (t[1] == 'i' || t[1] == 'f') && t[2] >= '1' && t[2] <= '9' && !t[3]) {
                    if (t[1] == 'i') {
                        w.a_type = A_LONG;
                        w.a_w.w_long = 0;
                    } else {
                        w.a_type = A_FLOAT;
                        w.a_w.w_float = 0.0;
                    }
                } else {
                    w = e;
                }
                break;
            }
            case A_DOLLAR:
                if (arg_ok(e.a_w.w_long)) {
                    w = argv[e.a_w.w_long];
                } else {
                    // An index out of range doesn't cancel the message: its text, such as $4, is
                    // sent as a symbol in its place.
                    kiv_error("\"$\" variable out of range (%ld)", static_cast<long>(e.a_w.w_long));
                    char buf[32];
                    snprintf(buf, sizeof buf, "$%ld", static_cast<long>(e.a_w.w_long));
                    w.a_type = A_SYM;
                    w.a_w.w_sym = gensym(buf);
                }
                break;
            case A_DOLLSYM: {
                symbol *ds = getdollsym(e.a_w.w_sym, argc, argv);
                if (!ds) {
                    kiv_error("\"$\" symbol variable out of range");
                    ds = e.a_w.w_sym;
                }
                w.a_type = A_SYM;
                w.a_w.w_sym = ds;
                break;
            }
            default:
                kiv_error("bad argument (%d)", e.a_type);
                bad = true;
                break;
            }
            if (bad)
                break;
            count++;
        }
        // Nothing of a message with an unusable atom is sent. i still stands on that atom, and
        // skip_message moves on to the separator.
        if (bad) {
            skip_message();
            continue;
        }
        bool endsWithSemi = i < n && atoms[i].a_type == A_SEMI;
        if (count > 0)
            send_atoms(receiver, count, work, &result);
        if (endsWithSemi)
            receiver = nullptr;
    }
    return result;
}

} // extern "C"
