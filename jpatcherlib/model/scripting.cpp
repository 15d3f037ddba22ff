// The "script" message, the message helpers it shares, and removing a box
// now while freeing it only after the running message has returned.
#include "kiv/jpatcherscript.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jbox_private.h"

using kiv::box::asBox;
using kiv::box::asPatcher;
using kiv::box::sym;

namespace {

symbol *nameAtom(const t_atom *a) { return atom_getsym(a); }

// Gives null when no box has the name, so the verbs must test the result before they use it.
t_object *namedBox(t_object *patcher, const t_atom *a) { return jpatcher_getnamedbox(patcher, nameAtom(a)); }

// The null test comes first, so the magic number is read only through a real pointer.
bool isLive(void *p) { return p && static_cast<t_object *>(p)->o_magic == OB_MAGIC; }

// The box of a thing a creation message answered: the box itself, or the
// box that holds the object.
t_object *boxOf(t_object *patcher, t_object *o)
{
    if (!o)
        return nullptr;
    if (jbox_isbox(o))
        return o;
    return jpatcher_getjboxfromobj(patcher, o);
}

// ---- verbs ----

void scriptNew(t_object *patcher, long argc, t_atom *argv, bool hidden)
{
    if (!jpatcher_script_validate_args(argc, argv, 2, JPATCHER_SCRIPT_SYM, JPATCHER_SCRIPT_SYM))
        return;
    t_jpatcher *x = asPatcher(patcher);
    symbol *name = atom_getsym(argv);
    symbol *selector = atom_getsym(argv + 1);
    symbol *poundP = sym<"#P">();
    // The binding of "#P" and the hidden setting are shared state. They are saved here and
    // restored right after the message, before any early return, so nested script messages find
    // their own values again.
    t_object *savedP = poundP->thing;
    t_atom_long savedHidden = x->hidenewboxes;
    void *newestBefore = g_kiv_newest;
    poundP->thing = patcher;
    if (hidden)
        x->hidenewboxes = 1;
    t_atom rv;
    // Starting from a null object makes a message that returns nothing look the same as one that
    // failed. Both then fall through to the check of the newest object.
    atom_setobj(&rv, nullptr);
    object_method_typed(patcher, selector, argc - 2, argv + 2, &rv);
    poundP->thing = savedP;
    x->hidenewboxes = savedHidden;
    void *made = rv.a_type == A_OBJ ? atom_getobj(&rv) : nullptr;
    // Some creation messages return nothing. A changed newest-object pointer then shows that
    // something was made, and an unchanged one keeps an older object from being named by mistake.
    if (!made && g_kiv_newest != newestBefore)
        made = g_kiv_newest;
    t_object *box = isLive(made) ? boxOf(patcher, static_cast<t_object *>(made)) : nullptr;
    if (!box) {
        kiv_error("instantiating object via scripting: name=%s", name->name);
        return;
    }
    jpatcher_forceboxname(patcher, box, name);
}

// The whole argument list becomes the text of the box, its first symbol included. Unlike the new
// and newdefault verbs, this one takes no name.
void scriptNewobject(t_object *patcher, long argc, t_atom *argv)
{
    if (!jpatcher_script_validate_args(argc, argv, 1, JPATCHER_SCRIPT_SYM))
        return;
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(argc, argv, &size, &text, 0) == KERNEL_ERR_NONE && text)
        newobject_fromboxtext(patcher, text);
    // The text was allocated by atom_gettext and is freed here even if that call reported an
    // error.
    if (text)
        sysmem_freeptr(text);
}

// Accepts a name with two numbers and optional text, or a name with text alone. It builds one line
// of attributes from them and makes the box from that line.
void scriptNewdefault(t_object *patcher, long argc, t_atom *argv, bool hidden)
{
    // The two coordinates must be both integers or both floats. With one of each both checks fail,
    // and the text form fails too because its second argument must be a symbol, so nothing is
    // made.
    bool withPos = jpatcher_script_validate_args(argc, argv, 3, JPATCHER_SCRIPT_SYM, JPATCHER_SCRIPT_LONG,
                                                 JPATCHER_SCRIPT_LONG) ||
                   jpatcher_script_validate_args(argc, argv, 3, JPATCHER_SCRIPT_SYM, JPATCHER_SCRIPT_FLOAT,
                                                 JPATCHER_SCRIPT_FLOAT);
    bool textOnly = !withPos && jpatcher_script_validate_args(argc, argv, 2, JPATCHER_SCRIPT_SYM, JPATCHER_SCRIPT_SYM);
    if (!withPos && !textOnly)
        return;
    symbol *name = atom_getsym(argv);
    long i = 1;
    double px = 0, py = 0;
    bool hasX = false;
    // Reached with numbers only in the form with a position. The index moves past each one, so
    // what is left from i onward is the text.
    if (i < argc && (argv[i].a_type == A_LONG || argv[i].a_type == A_FLOAT)) {
        px = atom_getfloat(argv + i++);
        hasX = true;
        if (i < argc && (argv[i].a_type == A_LONG || argv[i].a_type == A_FLOAT))
            py = atom_getfloat(argv + i++);
    }
    char *text = nullptr;
    long size = 0;
    if (i < argc)
        atom_gettext(argc - i, argv + i, &size, &text, 0);

    // The attribute text, at most 4,096 bytes.
    const size_t room = 4096;
    char buf[room];
    int n = std::snprintf(buf, room, "@kivclass newobj @varname %s @hidden %d", name->name, hidden ? 1 : 0);
    // snprintf returns the length it would have needed, not what it wrote. If that is 5000, only
    // 4095 bytes are in the buffer, so the length is limited to that.
    std::string out(buf, n > 0 ? std::min<size_t>(size_t(n), room - 1) : 0);
    if (hasX) {
        std::snprintf(buf, room, " @patching_position %f %f", px, py);
        out += buf;
    }
    if (text && *text) {
        out += " @text \"";
        // A double quote in the text gets a backslash in front, so that it does not end the quoted
        // attribute value early.
        for (const char *p = text; *p && out.size() < room - 2; ++p) {
            if (*p == '"')
                out += '\\';
            out += *p;
        }
        out += '"';
    }
    if (out.size() > room - 1)
        out.resize(room - 1);
    if (text)
        sysmem_freeptr(text);
    // The line is passed as an argument and not as the format, so a percent sign in the box text
    // is taken literally.
    t_object *box = newobject_sprintf(patcher, "%s", out.c_str());
    // The name moves to the new box even when another box had it.
    if (box && jbox_isbox(box))
        jpatcher_forceboxname(patcher, box, name);
}

// Gives the name to the first box whose object has the wanted class and whose text matches the
// remaining arguments. The class name itself is part of that match, which is why the comparison
// starts at argv + 1.
void scriptClass(t_object *patcher, long argc, t_atom *argv)
{
    if (!jpatcher_script_validate_args(argc, argv, 2, JPATCHER_SCRIPT_SYM, JPATCHER_SCRIPT_SYM))
        return;
    t_jpatcher *x = asPatcher(patcher);
    symbol *cls = atom_getsym(argv + 1);
    // The loop runs over a copy of the box list, so changes to the list itself do not disturb the
    // iteration.
    for (t_object *b : kiv::box::snapshot(x->boxlist)) {
        t_object *o = jbox_get_object(b);
        if (o && object_classname(o) == cls && jpatcher_atombuf_match(b, argc - 1, argv + 1)) {
            jpatcher_forceboxname(patcher, b, atom_getsym(argv));
            return;
        }
    }
}

// Like scriptClass, but picks the box by its place among those of one class, in the order of the
// box list.
void scriptNth(t_object *patcher, long argc, t_atom *argv)
{
    if (!jpatcher_script_validate_args(argc, argv, 3, JPATCHER_SCRIPT_SYM, JPATCHER_SCRIPT_SYM,
                                       JPATCHER_SCRIPT_LONG))
        return;
    t_jpatcher *x = asPatcher(patcher);
    symbol *cls = atom_getsym(argv + 1);
    t_atom_long want = atom_getlong(argv + 2), seen = 0;
    for (t_object *b : kiv::box::snapshot(x->boxlist)) {
        t_object *o = jbox_get_object(b);
        // The counter goes up only after the class test has passed, and it starts from 1. With
        // classes a, b, a and a wanted number of 2, the third box is named. Zero or a negative
        // number matches nothing.
        if (o && object_classname(o) == cls && ++seen == want) {
            jpatcher_forceboxname(patcher, b, atom_getsym(argv));
            return;
        }
    }
}

// Both connecting and disconnecting end here, so the outlet hears of either change after it has
// taken effect.
void notifyOutlet(t_object *box, long outlet)
{
    auto *o = static_cast<t_outlet *>(jbox_getoutlet(box, outlet));
    if (!o) {
        kiv_error("script connect: NULL outlet returned");
        return;
    }
    outlet_notify(o);
}

// Serves connect and connectcolor. The arguments are source name, outlet, destination name and
// inlet, with a colour as fifth for connectcolor.
void scriptConnect(t_object *patcher, long argc, t_atom *argv, bool hidden, bool colored)
{
    const int L = JPATCHER_SCRIPT_LONG, S = JPATCHER_SCRIPT_SYM;
    if (colored ? !jpatcher_script_validate_args(argc, argv, 5, S, L, S, L, L)
                : !jpatcher_script_validate_args(argc, argv, 4, S, L, S, L))
        return;
    t_object *src = namedBox(patcher, argv), *dst = namedBox(patcher, argv + 2);
    long out = long(atom_getlong(argv + 1)), in = long(atom_getlong(argv + 3));
    // The cheap tests come first, so the check for a possible connection runs only with two real
    // boxes and no negative index. Note that it takes the destination before the source.
    if (out < 0 || in < 0 || !src || !dst || !jbox_outletcanconnecttoinlet(dst, src, out, in)) {
        // A cord that already exists is no error, so asking for it again ends quietly without a
        // message.
        if (src && dst && jpatcher_getpatchline(patcher, src, out, dst, in))
            return;
        post("script connect: can't make connection (%s %ld -> %s %ld)", atom_getsym(argv)->name, out,
             atom_getsym(argv + 2)->name, in);
        return;
    }
    t_atom av[5];
    atom_setobj(av, src);
    atom_setlong(av + 1, out);
    atom_setobj(av + 2, dst);
    atom_setlong(av + 3, in);
    // The fifth atom has two uses: the colour for connectcolor, or -1 for a hidden cord. With
    // neither, only four atoms are sent.
    long ac = 4;
    if (colored)
        atom_setlong(av + ac++, atom_getlong(argv + 4));
    else if (hidden)
        atom_setlong(av + ac++, -1);
    if (jpatcher_connect(patcher, sym<"connect">(), ac, av) != 0)
        return;
    notifyOutlet(src, out);
}

void scriptDisconnect(t_object *patcher, long argc, t_atom *argv)
{
    const int L = JPATCHER_SCRIPT_LONG, S = JPATCHER_SCRIPT_SYM;
    if (!jpatcher_script_validate_args(argc, argv, 4, S, L, S, L))
        return;
    t_object *src = namedBox(patcher, argv), *dst = namedBox(patcher, argv + 2);
    long out = long(atom_getlong(argv + 1)), in = long(atom_getlong(argv + 3));
    t_atom av[4];
    atom_setobj(av, src);
    atom_setlong(av + 1, out);
    atom_setobj(av + 2, dst);
    atom_setlong(av + 3, in);
    // A missing box ends the test before the disconnect call is made, so the atoms holding a null
    // object are never passed on.
    if (!src || !dst || jpatcher_disconnect(patcher, sym<"disconnect">(), 4, av) != 0) {
        kiv_error("script disconnect: connection not found");
        return;
    }
    notifyOutlet(src, out);
}

// The name is cleared at once, although the box is freed later. A following script message can
// therefore use the same name for a new box, and the box may even delete itself this way.
void scriptDelete(t_object *patcher, t_object *box)
{
    jpatcher_deleteboxname(patcher, box);
    jpatcher_removebox_later(patcher, box);
}

// Writes back the rect it has just read with a changed corner, so the size stays as it was. If the
// rect cannot be read, the box does not move.
void moveBox(t_object *box, double x, double y, bool relative)
{
    t_rect r;
    if (jbox_get_patching_rect(box, &r) != KERNEL_ERR_NONE)
        return;
    r.x = relative ? r.x + x : x;
    r.y = relative ? r.y + y : y;
    jbox_set_patching_rect(box, &r);
}

void scriptOffsetfrom(t_object *patcher, long argc, t_atom *argv)
{
    const int L = JPATCHER_SCRIPT_LONG, S = JPATCHER_SCRIPT_SYM;
    if (!jpatcher_script_validate_args(argc, argv, 5, S, S, L, L, L))
        return;
    t_object *box = namedBox(patcher, argv), *ref = namedBox(patcher, argv + 1);
    t_rect r, rr;
    if (!box || !ref || jbox_get_patching_rect(box, &r) != KERNEL_ERR_NONE ||
        jbox_get_patching_rect(ref, &rr) != KERNEL_ERR_NONE)
        return;
    // A nonzero third argument measures from the lower right corner of the reference box, zero
    // from its upper left. With a reference at 100, 50 of size 60 by 20 and offsets 10 and 5, the
    // box goes to 170, 75 or to 110, 55.
    bool edge = atom_getlong(argv + 2) != 0;
    r.x = (edge ? rr.x + rr.width : rr.x) + double(atom_getlong(argv + 3));
    r.y = (edge ? rr.y + rr.height : rr.y) + double(atom_getlong(argv + 4));
    jbox_set_patching_rect(box, &r);
}

// Lets the patcher make the new box through an ordinary creation message, describes the result in
// a dictionary, and passes that to jpatcher_replace so that the new box takes over the old one's
// place and cords.
void scriptReplace(t_object *patcher, long argc, t_atom *argv)
{
    if (!jpatcher_script_validate_args(argc, argv, 2, JPATCHER_SCRIPT_SYM, JPATCHER_SCRIPT_SYM))
        return;
    t_object *old = namedBox(patcher, argv);
    if (!old)
        return;
    // The log records what the next message creates. It has to begin before the message is sent,
    // and this is how the new box is found whatever the selector returns.
    jpatcher_beginlognewobjects(patcher);
    object_method_typed(patcher, atom_getsym(argv + 1), argc - 2, argv + 2, nullptr);
    long count = 0;
    t_atom *made = nullptr;
    if (jpatcher_getnewobjects(patcher, &count, &made) == 0 && count > 0 && made) {
        auto *first = static_cast<t_object *>(atom_getobj(made));
        symbol *name = atom_getsym(argv);
        // The name moves before the description is made. The old box must lose it first, so that
        // replaceOne finds no name there and keeps the one in the description.
        jpatcher_deleteboxname(patcher, old);
        if (jbox_isbox(first))
            jpatcher_forceboxname(patcher, first, name);
        // The description has to exist before the first new box is freed below, because it is
        // taken from that live box.
        t_dictionary *d = dictionary_new();
        if (d)
            jpatcher_appendboxestodictionary(patcher, d, count, made);
        // The log holds its entries by reference: drop it before any box goes.
        jpatcher_endlognewobjects(patcher);
        if (first && jbox_isbox(first))
            object_free(first);
        if (d) {
            t_atom av[2];
            // No integer flag follows the dictionary, so the old box's annotation, hint,
            // background, hidden and ignoreclick settings are not carried over.
            atom_setobj(av, d);
            atom_setobj(av + 1, old);
            jpatcher_replace(patcher, sym<"replace">(), 2, av);
            object_free(d);
        }
    }
    // The array is freed for every outcome, even when the log came back empty.
    if (made)
        sysmem_freeptr(made);
    // This also ends the log when the message created nothing and the branch above was skipped.
    jpatcher_endlognewobjects(patcher);
}

// A verb that names one box (the first argument) and checks the rest.
template <typename F>
void onNamed(t_object *patcher, long argc, t_atom *argv, std::initializer_list<int> types, F f)
{
    // Extra arguments are allowed, which the send verbs rely on. Types must match exactly, so
    // "move a 10. 20." with floats does nothing. The first type must be a symbol, since that
    // argument is looked up as the box name.
    long count = long(types.size());
    if (argc < count)
        return;
    long i = 0;
    for (int t : types) {
        long want = t == JPATCHER_SCRIPT_LONG ? A_LONG : t == JPATCHER_SCRIPT_FLOAT ? A_FLOAT : A_SYM;
        if (argv[i++].a_type != want)
            return;
    }
    if (t_object *box = namedBox(patcher, argv))
        f(box);
}

} // namespace

extern "C" {

// Returns 1 when the first count atoms have the listed types, and 0 otherwise. The caller must
// pass exactly count type codes after it. Additional atoms are accepted, and a count of 0 accepts
// an empty list with a null argv.
long jpatcher_script_validate_args(long argc, t_atom *argv, long count, ...)
{
    if (count < 0 || argc < count || (count > 0 && !argv))
        return 0;
    va_list ap;
    va_start(ap, count);
    bool ok = true;
    for (long i = 0; i < count; ++i) {
        int t = va_arg(ap, int);
        short want = t == JPATCHER_SCRIPT_LONG ? A_LONG : t == JPATCHER_SCRIPT_FLOAT ? A_FLOAT : t == JPATCHER_SCRIPT_SYM ? A_SYM : -1;
        // A mismatch is noted without leaving the loop, so that va_end is reached on every path.
        if (argv[i].a_type != want)
            ok = false;
    }
    va_end(ap);
    return ok ? 1 : 0;
}

// Turns a list of atoms into one message. A leading symbol is the selector for the rest, a lone
// number is sent as int or float, and several atoms that start with a number go out as a list. So
// "5" arrives as int, and "5 6" as a list of two.
void jpatcher_sendmessage(t_object *object, long argc, t_atom *argv)
{
    if (!object || argc <= 0 || !argv)
        return;
    switch (argv[0].a_type) {
    case A_SYM:
        typedmess(object, atom_getsym(argv), short(argc - 1), argv + 1);
        break;
    case A_LONG:
        typedmess(object, argc == 1 ? sym<"int">() : sym<"list">(), short(argc), argv);
        break;
    case A_FLOAT:
        typedmess(object, argc == 1 ? sym<"float">() : sym<"list">(), short(argc), argv);
        break;
    default:
        // A first atom of another type has no selector to go with it, so nothing is sent.
        break;
    }
}

void jpatcher_sendbox(t_object *, t_object *box, long argc, t_atom *argv) { jpatcher_sendmessage(box, argc, argv); }

// Aims at the object inside the box, while jpatcher_sendbox aims at the box itself. If the box
// holds no object, or the argument is not a box, the message goes to what was passed in.
void jpatcher_sendobj(t_object *, t_object *box, long argc, t_atom *argv)
{
    if (!box)
        return;
    t_object *o = jbox_isbox(box) ? jbox_get_object(box) : nullptr;
    jpatcher_sendmessage(o ? o : box, argc, argv);
}

void jpatcher_forceboxname(t_object *patcher, t_object *box, symbol *name)
{
    if (!patcher || !box || !name)
        return;
    // The present holder loses the name before the box gets it, so two boxes do not share it. If
    // the box holds it already, nothing is cleared.
    t_object *holder = jpatcher_getnamedbox(patcher, name);
    if (holder && holder != box)
        jbox_setname(holder, sym<"">());
    jbox_setname(box, name);
}

void jpatcher_deleteboxname(t_object *, t_object *box)
{
    if (box)
        jbox_setname(box, sym<"">());
}


// Reads an optional "hidden", then a verb, and passes the remaining arguments to the function for
// that verb. An unknown verb, or arguments of the wrong types, leaves the patcher as it is.
void jpatcher_script(t_object *patcher, symbol *, long argc, t_atom *argv)
{
    if (!asPatcher(patcher) || argc < 1 || !argv || argv[0].a_type != A_SYM)
        return;
    bool hidden = false;
    if (atom_getsym(argv) == sym<"hidden">()) {
        if (argc < 2 || argv[1].a_type != A_SYM)
            return;
        // The word is skipped, so "hidden connect a 0 b 0" is read like "connect a 0 b 0" with the
        // flag set. Only new, newdefault and the two connect verbs look at the flag.
        hidden = true;
        ++argv;
        --argc;
    }
    symbol *verb = atom_getsym(argv);
    // From here argv starts after the verb, so argv[0] is the first argument, and the functions
    // and lambdas below count from there.
    ++argv;
    --argc;
    const int L = JPATCHER_SCRIPT_LONG, S = JPATCHER_SCRIPT_SYM;
    const std::string v = verb->name;
    if (v == "new")
        scriptNew(patcher, argc, argv, hidden);
    else if (v == "newobject")
        scriptNewobject(patcher, argc, argv);
    else if (v == "newdefault")
        scriptNewdefault(patcher, argc, argv, hidden);
    else if (v == "class")
        scriptClass(patcher, argc, argv);
    else if (v == "nth")
        scriptNth(patcher, argc, argv);
    else if (v == "connect")
        scriptConnect(patcher, argc, argv, hidden, false);
    else if (v == "connectcolor")
        scriptConnect(patcher, argc, argv, hidden, true);
    else if (v == "disconnect")
        scriptDisconnect(patcher, argc, argv);
    else if (v == "delete")
        onNamed(patcher, argc, argv, {S}, [&](t_object *b) { scriptDelete(patcher, b); });
    else if (v == "send")
        onNamed(patcher, argc, argv, {S}, [&](t_object *b) { jpatcher_sendobj(patcher, b, argc - 1, argv + 1); });
    else if (v == "sendbox")
        onNamed(patcher, argc, argv, {S}, [&](t_object *b) { jpatcher_sendbox(patcher, b, argc - 1, argv + 1); });
    else if (v == "move")
        onNamed(patcher, argc, argv, {S, L, L}, [&](t_object *b) {
            // onNamed has already checked that both arguments are integers, so they are read here
            // without another test.
            moveBox(b, double(atom_getlong(argv + 1)), double(atom_getlong(argv + 2)), false);
        });
    else if (v == "offset")
        onNamed(patcher, argc, argv, {S, L, L}, [&](t_object *b) {
            moveBox(b, double(atom_getlong(argv + 1)), double(atom_getlong(argv + 2)), true);
        });
    else if (v == "hide" || v == "show")
        onNamed(patcher, argc, argv, {S}, [&](t_object *b) { jbox_set_hidden(b, v == "hide" ? 1 : 0); });
    else if (v == "ignoreclick" || v == "respondtoclick")
        onNamed(patcher, argc, argv, {S}, [&](t_object *b) { jbox_set_ignoreclick(b, v == "ignoreclick" ? 1 : 0); });
    else if (v == "bringtofront")
        onNamed(patcher, argc, argv, {S}, [](t_object *b) { jbox_bringtofront(b); });
    else if (v == "sendtoback")
        onNamed(patcher, argc, argv, {S}, [](t_object *b) { jbox_sendtoback(b); });
    else if (v == "background")
        onNamed(patcher, argc, argv, {S, L}, [&](t_object *b) { jbox_set_background(b, atom_getlong(argv + 1) ? 1 : 0); });
    else if (v == "size")
        onNamed(patcher, argc, argv, {S, L, L}, [&](t_object *b) {
            // The arguments are width and height, and the box keeps its position because only its
            // size is set.
            t_size sz{double(atom_getlong(argv + 1)), double(atom_getlong(argv + 2))};
            jbox_set_patching_size(b, &sz);
        });
    else if (v == "offsetfrom")
        scriptOffsetfrom(patcher, argc, argv);
    else if (v == "replace")
        scriptReplace(patcher, argc, argv);
}

} // extern "C"
