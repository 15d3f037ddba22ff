// print: posts every message it receives to the console under its name, and
// can show the last one in a popup next to its box.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/errorobj.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

// The popup bubble belongs to the patcher canvas: weak, so a build without the
// canvas shows none.
struct t_popup;
extern "C" {
// Left unresolved, each of these names has a null address, so every call below first tests the
// function name itself.
__attribute__((weak)) t_popup *popup_new(void);
__attribute__((weak)) void popup_show(t_popup *popup, t_object *box, t_object *view, const char *text);
__attribute__((weak)) void popup_free(t_popup *popup);
}

namespace {

// Bytes in the stack buffers for floats, lists and other messages, with the ending zero counted;
// longer text is cut to fit.
constexpr size_t kTextSize = 2048;

struct t_print {
    t_object ob;
    void *obex;
    // A symbol, an int or a float, just as typed; print_postname turns it into a symbol when
    // asked.
    t_atom name;
    char popup;
    // Exists only while popup is on, and stays null even then if the canvas is not linked in.
    t_popup *popupwindow;
    // Owned copy of the last text received while popup was on. Switching popup off keeps it; the
    // next such message or print_free releases it.
    char *popuptext;
    t_qelem *qelem;
};

using kiv::objsys::as_method;

t_class *s_print_class = nullptr;

// Main thread: shows the last text at the box in the patcher's first view.
void print_showpopup(t_print *x)
{
    static symbol *const s_box = gensym("#B");
    static symbol *const s_patcher = gensym("#P");
    // Popup can be on with no window (no canvas) or no text (nothing received yet, or the copy
    // failed); both simply show nothing.
    if (!x->popupwindow || !x->popuptext || !popup_show)
        return;
    // Both start as null, so a lookup that finds nothing ends in no popup instead of a stray
    // pointer.
    t_object *box = nullptr, *patcher = nullptr;
    object_obex_lookup(x, s_box, &box);
    object_obex_lookup(x, s_patcher, &patcher);
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    if (box && view)
        popup_show(x->popupwindow, box, view, x->popuptext);
}

// Runs both when popup is switched off and when the object is freed, so each pointer is cleared
// after use and a second run does nothing.
void print_freepopup(t_print *x)
{
    // The qelem goes first: its callback uses the window, so it must not be left able to run once
    // the window is freed.
    if (x->qelem) {
        qelem_free(x->qelem);
        x->qelem = nullptr;
    }
    if (x->popupwindow) {
        if (popup_free)
            popup_free(x->popupwindow);
        x->popupwindow = nullptr;
    }
}

// All message handlers end here with their text ready. They pass "%s" as the format so that a
// percent sign in the text is printed, not interpreted.
void print_post(t_print *x, const char *fmt, const char *text)
{
    object_post(x, fmt, text);
    if (!x->popup)
        return;
    // One more for the ending zero: "bang" takes 5 bytes.
    size_t len = std::strlen(text) + 1;
    // The text usually sits in the caller's stack buffer, which is gone before the popup is drawn,
    // so it needs a copy of its own.
    auto *copy = static_cast<char *>(sysmem_newptr((long)len));
    if (copy)
        std::memcpy(copy, text, len);
    if (x->popuptext)
        sysmem_freeptr(x->popuptext);
    // Stored even when null: after a failed allocation the popup shows nothing rather than the
    // text of an older message.
    x->popuptext = copy;
    // print_showpopup reads popuptext when it runs, so it shows the newest text at that moment.
    if (x->qelem)
        qelem_set(x->qelem);
}

void print_bang(t_print *x) { print_post(x, "%s", "bang"); }

void print_int(t_print *x, t_atom_long n)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and a zero.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", (long long)n);
    print_post(x, "%s", buf);
}

void print_float(t_print *x, double f)
{
    // "%f" writes 0.5 as 0.500000, but the largest doubles need over 300 digits, far more than the
    // buffer used for ints.
    char buf[kTextSize];
    std::snprintf(buf, sizeof buf, "%f", f);
    print_post(x, "%s", buf);
}

void print_list(t_print *x, symbol *, long ac, t_atom *av)
{
    char buf[kTextSize];
    // Made an empty string first, so a list without atoms still posts a line, with no text.
    buf[0] = 0;
    char *p = buf;
    long size = sizeof buf;
    if (ac > 0 && av)
        atom_gettext(ac, av, &size, &p, 2);
    print_post(x, "%s", buf);
}

void print_anything(t_print *x, symbol *s, long ac, t_atom *av)
{
    char buf[kTextSize];
    const char *sel = s && s->name ? s->name : "";
    long sellen = (long)std::strlen(sel);
    // With the selector "foo" sellen is 3 and room is 2044; the atoms start at offset 4, and 4 +
    // 2044 is exactly the 2048 bytes of the buffer.
    long room = (long)kTextSize - 1 - sellen;
    // A selector of 2046 characters or more leaves room for no more than a zero. This test also
    // keeps the memcpy below inside the buffer.
    if (room <= 1 || ac <= 0 || !av) {
        // Without atoms (or room for them) the text is the selector alone.
        std::snprintf(buf, sizeof buf, "%s", sel);
    } else {
        // The selector, a blank, then the atoms cut to the room left.
        std::memcpy(buf, sel, (size_t)sellen);
        buf[sellen] = ' ';
        buf[sellen + 1] = 0;
        char *p = buf + sellen + 1;
        long size = room;
        atom_gettext(ac, av, &size, &p, 2);
    }
    print_post(x, "%s", buf);
}

void print_dblclick(t_print *) { post_show(); }

// Gives the name to post under, both as the result and through out when that is set. The default
// name "print" becomes the empty symbol, even if it was typed as an argument; a number such as 5
// becomes the symbol "5".
symbol *print_postname(t_print *x, symbol **out)
{
    static symbol *const s_print = gensym("print");
    static symbol *const s_empty = gensym("");
    symbol *name = s_empty;
    if (x->name.a_type == A_SYM)
        name = x->name.a_w.w_sym == s_print || !x->name.a_w.w_sym ? s_empty : x->name.a_w.w_sym;
    else
        name = gensym(atom_string(&x->name));
    if (out)
        *out = name;
    return name;
}

void print_assist(t_print *, void *, long msg, long, char *dst)
{
    if (dst && msg == 1)
        std::snprintf(dst, 512, "%s", " Anything to be Printed in Kiv Window");
}

t_atom_long print_popup_set(t_print *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_NONE;
    // Tested against zero rather than cast: 256 gives 1, where a cast to char would give 0.
    char on = atom_getlong(av) ? 1 : 0;
    // An unchanged value stops here, so the window and qelem are neither made twice nor freed
    // twice.
    if (on == x->popup)
        return KERNEL_ERR_NONE;
    x->popup = on;
    if (on) {
        if (!x->popupwindow && popup_new)
            x->popupwindow = popup_new();
        if (!x->qelem)
            x->qelem = qelem_new(x, as_method(print_showpopup));
    } else {
        print_freepopup(x);
    }
    return KERNEL_ERR_NONE;
}

void *print_new(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_print *>(object_alloc(s_print_class));
    if (!x)
        return nullptr;
    // These fields must be set before attr_args_process below, which can call print_popup_set, and
    // that reads them.
    x->popup = 0;
    x->popupwindow = nullptr;
    x->popuptext = nullptr;
    x->qelem = nullptr;
    // Counts the arguments before the first attribute: "print foo @popup 1" gives 1 and the name
    // foo, while "print @popup 1" gives 0 and the default name.
    long offset = (ac > 0 && av) ? attr_args_offset((t_int32)ac, av) : 0;
    if (offset > 0 && (av[0].a_type == A_SYM || av[0].a_type == A_LONG || av[0].a_type == A_FLOAT))
        x->name = av[0];
    else
        atom_setsym(&x->name, gensym("print"));
    if (ac > 0 && av)
        attr_args_process(x, (short)ac, av);
    return x;
}

void print_free(t_print *x)
{
    // Comes before the text is freed, since the qelem's callback reads that text.
    print_freepopup(x);
    if (x->popuptext) {
        sysmem_freeptr(x->popuptext);
        x->popuptext = nullptr;
    }
}

} // namespace

extern "C" void print_initclass(void)
{
    if (s_print_class)
        return;
    t_class *c = class_new("print", as_method(print_new), as_method(print_free), sizeof(t_print), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, (long)offsetof(t_print, obex));
    class_addmethod(c, as_method(print_bang), "bang", 0);
    class_addmethod(c, as_method(print_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(print_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(print_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(print_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(print_dblclick), "dblclick", A_CANT, 0);
    class_addmethod(c, as_method(print_postname), "postname", A_CANT, 0);
    class_addmethod(c, as_method(print_assist), "assist", A_CANT, 0);
    // The attribute is tied to the popup field by its offset. It has its own setter because a
    // change must also create or free the window and qelem.
    if (t_object *a = attr_offset_new("popup", gensym("char"), 0, nullptr, as_method(print_popup_set),
                                      (long)offsetof(t_print, popup))) {
        class_addattr(c, a);
        class_attr_addattr_parse(c, "popup", "style", gensym("symbol"), 0, "onoff");
        class_attr_addattr_parse(c, "popup", "label", gensym("symbol"), 0, "\"Popup When Message Received\"");
        class_attr_addattr_parse(c, "popup", "basic", gensym("long"), 0, "1");
        class_attr_addattr_parse(c, "popup", "category", gensym("symbol"), 0, "Behavior");
        class_attr_addattr_parse(c, "popup", "default", gensym("char"), 0, "0");
    }
    class_register(CLASS_BOX, c);
    // Set last, so if class_new fails the pointer stays null and a later call can try again.
    s_print_class = c;
}
