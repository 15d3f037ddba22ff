// The "codebox" box: code kept as UTF-8 under "code" of its box dictionary,
// a code view in every patcher view, and "compile" handed to a compile
// target set from outside. Each view edits its own document; the code is the
// text of the view edited last (a second view's untouched text never
// overwrites it).
#include "kiv/codebox.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/editors/CodeBoxComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/charset.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivstring.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

using kiv::jed::CodeBoxComponent;
using kiv::objsys::as_method;

namespace {

// Registers a box class and answers its messages, linking the stored code, the open views and the
// saved dictionary. x->views maps each patcher view to its CodeBoxComponent; newpatcherviewM adds
// the entry, and the other messages find components through componentFor or components. x->code is
// the box's own copy of the text, brought up to date by updatecodeM from the view in
// x->lastedited, which has to happen before saving or closing a view. x->errors keeps copies of
// reported errors so that a view opened later shows them too. This class pointer stays null until
// makeClass has succeeded.
t_class *s_class = nullptr;

symbol *S(const char *s) { return gensym(s); }

// The table is keyed by symbols, so the view's address is cast to serve as one. It is never read
// as a symbol, and components() casts it back.
symbol *keyOf(t_object *view) { return reinterpret_cast<symbol *>(view); }

CodeBoxComponent *componentFor(t_codebox *x, t_object *view)
{
    t_object *held = nullptr;
    // A missing table, a null view and a view of some other box all give null, so callers also use
    // this to ask whether a view belongs to the box.
    if (!x->views || !view || hashtab_lookup(x->views, keyOf(view), &held) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<CodeBoxComponent *>(held);
}

// Every view's component, the first view's first.
std::vector<CodeBoxComponent *> components(t_codebox *x)
{
    // The result is a separate list, so a caller's loop does not walk the table itself. It is
    // empty when there is no table or no view.
    std::vector<CodeBoxComponent *> out;
    long count = 0;
    symbol **keys = nullptr;
    if (!x->views || hashtab_getkeys(x->views, &count, &keys) != KERNEL_ERR_NONE)
        return out;
    for (long i = 0; i < count; ++i)
        if (CodeBoxComponent *c = componentFor(x, reinterpret_cast<t_object *>(keys[i])))
            out.push_back(c);
    // The key array belongs to the caller; the components it leads to do not.
    if (keys)
        sysmem_freeptr(keys);
    return out;
}

CodeBoxComponent *firstComponent(t_codebox *x)
{
    const auto all = components(x);
    return all.empty() ? nullptr : all.front();
}

// The code as a document's text. Code that is not UTF-8 (a patcher written
// elsewhere, a string of other bytes) is read as Mac Roman, as text files
// are: the GUI library's strings take malformed UTF-8 as it is, and a
// document then counts its characters differently from its text.
juce::String documentText(const char *code)
{
    if (!code)
        return {};
    const long length = long(std::strlen(code));
    if (charset_isvalidutf8(code, length, nullptr))
        return juce::String::fromUTF8(code, int(length));
    char *converted = nullptr;
    long size = 0;
    juce::String text;
    // The converted text is checked again before use. If the conversion fails or its result is
    // still malformed, the document text is empty, while x->code keeps its original bytes.
    if (charset_convert(S("macroman"), code, length, S("utf-8"), &converted, &size) == 0 && converted &&
        charset_isvalidutf8(converted, long(std::strlen(converted)), nullptr))
        text = juce::String::fromUTF8(converted);
    if (converted)
        sysmem_freeptr(converted);
    return text;
}

void setCodeText(t_codebox *x, const char *text, size_t length)
{
    // The new copy is complete before the old one is freed, so text may point into x->code, and a
    // failed allocation leaves the old code in place. length leaves out the terminator, which is
    // added here.
    char *copy = static_cast<char *>(sysmem_newptr(t_ptr_size(length + 1)));
    if (!copy)
        return;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    if (x->code)
        sysmem_freeptr(x->code);
    x->code = copy;
}

// The clicks on the code view: its own when the box is in drawer mode or
// the view is unlocked, else the box's.
void applyMouseRule(t_codebox *x, t_object *view)
{
    CodeBoxComponent *c = componentFor(x, view);
    if (!c)
        return;
    const bool takes = x->drawermode || !object_attr_getchar(view, S("locked"));
    // The first argument keeps the container itself from taking clicks; the second decides for its
    // children, the editor and the gutter among them. In a locked view outside drawer mode both
    // are false, and the clicks fall through to the box.
    c->getTextEditor().getAnnotationComponent().setInterceptsMouseClicks(false, takes);
}

void zoomFor(t_codebox *x, t_object *view)
{
    if (CodeBoxComponent *c = componentFor(x, view)) {
        const double z = patcherview_get_zoomfactor(view);
        // A zoom factor of zero or less is ignored and the present scale kept.
        if (z > 0)
            c->zoomTo(float(z));
    }
}

void addAnnotation(CodeBoxComponent *c, t_object *dict)
{
    kiv::jed::annotation_component_add_annotation_to_editor(&c->getTextEditor().getAnnotationComponent(), dict);
}

// ---- messages ----

void updatecodeM(t_codebox *x)
{
    // When no view is recorded as edited, or that view has no component any more, x->code stands
    // as it is.
    if (CodeBoxComponent *c = componentFor(x, x->lastedited))
        kiv::jed::codeboxTakeCode(x, c->getCode());
}

void newpatcherviewM(t_codebox *x, t_object *view)
{
    // A second call for the same view is ignored, so a view never gets two components.
    if (!view || componentFor(x, view))
        return;
    // Attaching is what brings the view's attribute changes to notifyM; freepatcherviewM undoes
    // it.
    object_attach_byptr(x, view);
    auto *c = new CodeBoxComponent(x, view);
    // Stored as plain data because a component is not a kernel object. The entry has to exist
    // before applyMouseRule and zoomFor are called, since both look the component up in the table.
    hashtab_storeflags(x->views, keyOf(view), reinterpret_cast<t_object *>(c), OBJ_FLAG_DATA);
    applyMouseRule(x, view);
    c->setVisible(true);
    c->setMargin(int(x->margin));
    c->setInsidebar(x->insidebar != 0);
    if (x->insidebar)
        c->getCodeEditor().setReadOnly(true);
    object_method(view, S("setcontainedcomponent"), x, c);
    zoomFor(x, view);
    if (x->code)
        c->setCode(documentText(x->code));
    // Shows the errors reported before this view existed. The list is created at the end of
    // codeboxNew, so a null one counts as empty.
    for (t_atom_long i = 0, n = x->errors ? linklist_getsize(x->errors) : 0; i < n; ++i)
        addAnnotation(c, static_cast<t_object *>(linklist_getindex(x->errors, i)));
}

void freepatcherviewM(t_codebox *x, t_object *view)
{
    juce::Component *contained = nullptr;
    object_method(view, S("getcontainedcomponent"), x, &contained);
    // Takes the text over while the component can still be found; once the entry is removed below,
    // the last edits in this view would be out of reach.
    updatecodeM(x);
    // Only this view's record is dropped. If another view was edited last, it remains the source
    // of the code.
    if (x->lastedited == view)
        x->lastedited = nullptr;
    // Takes out the table entry only; the component is not deleted here.
    if (contained && componentFor(x, view))
        hashtab_chuckkey(x->views, keyOf(view));
    object_detach_byptr(x, view);
}

t_atom_long notifyM(t_codebox *x, symbol *s, symbol *msg, void *sender, void *data)
{
    auto *view = static_cast<t_object *>(sender);
    // The table lookup comes before the sender is used as a view, because notices also arrive from
    // other objects.
    if (msg == S("attr_modified") && data && componentFor(x, view)) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("zoomfactor")) {
            zoomFor(x, view);
        } else if (name == S("locked")) {
            applyMouseRule(x, view);
        } else if (name == S("rect") && x->drawermode) {
            // In drawer mode the box follows the size of its view: a view of 400 by 300 gives the
            // box the rectangle 0, 0, 400, 300.
            t_rect vr{};
            if (patcherview_get_rect(view, &vr) == KERNEL_ERR_NONE) {
                const t_rect r{0, 0, vr.width, vr.height};
                jbox_set_rect_for_view(&x->b.b_ob, view, &r);
            }
        }
    }
    // Every notice is passed on to the general box handling, including those acted on above.
    jbox_notify(&x->b, s, msg, sender, data);
    return 0;
}

// Registered for several messages that need no action here, so that senders find a method.
void nothingM(t_codebox *, t_object *) {}

t_atom_long cancopyForViewM(t_codebox *x, t_object *view, long *out)
{
    CodeBoxComponent *c = componentFor(x, view);
    // An unknown view or an empty selection gives 0. The answer goes both to out, which may be
    // null, and to the return value.
    const long can = c && !c->getCodeEditor().getHighlightedRegion().isEmpty() ? 1 : 0;
    if (out)
        *out = can;
    return can;
}

void copyForViewM(t_codebox *x, t_object *view)
{
    if (CodeBoxComponent *c = componentFor(x, view))
        c->getCodeEditor().copy();
}

void selectallForViewM(t_codebox *x, t_object *view)
{
    if (CodeBoxComponent *c = componentFor(x, view))
        c->getCodeEditor().selectAll();
}

// The object argument is taken only when it is one of this box's code views
// (any other pointer is never touched).
void pasteM(t_codebox *x, symbol *, long ac, t_atom *av)
{
    const auto all = components(x);
    if (all.empty())
        return;
    // A plain "paste" without an object goes to the first view. Ctrl+V in a code view names its
    // own editor, so the text lands where the key was pressed.
    kiv::jed::JedCodeEditorComponent *target = &all.front()->getCodeEditor();
    if (ac >= 1 && av && atom_gettype(av) == A_OBJ) {
        // The editor puts its own address into the atom, and it is compared here with addresses of
        // the same class. Casting through a base class on one side only could give a different
        // address for the same editor.
        void *given = atom_getobj(av);
        target = nullptr;
        for (CodeBoxComponent *c : all)
            if (static_cast<void *>(&c->getCodeEditor()) == given)
                target = &c->getCodeEditor();
    }
    if (target)
        target->handlePaste();
}

void jsaveM(t_codebox *x, t_dictionary *d)
{
    // The last edits have to be in x->code before it is written. A box that never had any code
    // writes no "code" entry.
    updatecodeM(x);
    if (d && x->code)
        dictionary_appendstring(d, S("code"), x->code);
}

void setcodeM(t_codebox *x, t_object *str)
{
    const char *text = str ? string_getptr(str) : nullptr;
    // A null string object sets empty code and does not keep the old text.
    if (!text)
        text = "";
    setCodeText(x, text, std::strlen(text));
    for (CodeBoxComponent *c : components(x))
        c->setCode(documentText(x->code));
    // Stored code and views now agree, so no view counts as edited; otherwise updatecodeM would
    // read the code back from one of them.
    x->lastedited = nullptr;
}

void compileM(t_codebox *x)
{
    if (x->compiletarget)
        object_method(x->compiletarget, S("compile"));
}

t_atom_long wantsunlockedinteractionM(t_codebox *x, t_object *view, t_pt pt, long)
{
    t_rect r{};
    if (jbox_get_rect_for_view(&x->b.b_ob, view, &r) != KERNEL_ERR_NONE)
        return 0;
    // The top and bottom 16 units stay with the box. At a height of 200 the code takes y from 16
    // up to but not including 184; a box 32 high or less leaves no such band.
    return pt.y >= 16 && pt.y < r.height - 16 ? 1 : 0;
}

t_atom_long continuousFocusM(t_codebox *) { return 1; }

void notifyzoomM(t_codebox *x, t_object *view) { zoomFor(x, view); }

void seterrorM(t_codebox *x, symbol *, long ac, t_atom *av)
{
    t_object *copy = kiv::jed::copyErrorDictionary(ac, av);
    if (!copy)
        return;
    // Annotations make their own strings from the dictionary. The copy itself goes into the list
    // for views opened later.
    for (CodeBoxComponent *c : components(x))
        addAnnotation(c, copy);
    linklist_append(x->errors, copy);
}

void clearerrorsM(t_codebox *x, symbol *, long, t_atom *)
{
    for (CodeBoxComponent *c : components(x))
        c->getTextEditor().getAnnotationComponent().clearAnnotations();
    // Emptied along with the annotations on screen; otherwise the next view to open would show the
    // old errors again.
    linklist_clear(x->errors);
}

bool isNumber(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

void highlightRangeM(t_codebox *x, symbol *, long ac, t_atom *av)
{
    // Needs exactly four numbers, and the whole message is ignored if one is of another type. Only
    // the first view is marked, whereas clearing covers all views.
    if (ac != 4 || !av)
        return;
    for (long i = 0; i < 4; ++i)
        if (!isNumber(av + i))
            return;
    if (CodeBoxComponent *c = firstComponent(x))
        c->getCodeEditor().addHighlightRange(int(atom_getlong(av)), int(atom_getlong(av + 1)),
                                             int(atom_getlong(av + 2)), int(atom_getlong(av + 3)));
}

void clearHighlightsM(t_codebox *x)
{
    for (CodeBoxComponent *c : components(x))
        c->getCodeEditor().clearHighlightRanges();
}

void repaintM(t_codebox *x)
{
    for (CodeBoxComponent *c : components(x))
        c->repaint();
}

// ---- attributes ----

t_atom_long marginSet(t_codebox *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    const auto m = t_int32(atom_getlong(av));
    // An unchanged margin is accepted without touching the views.
    if (m == x->margin)
        return KERNEL_ERR_NONE;
    x->margin = m;
    for (CodeBoxComponent *c : components(x))
        c->setMargin(int(m));
    return KERNEL_ERR_NONE;
}

t_atom_long insidebarSet(t_codebox *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    // Reduced to 0 or 1 first, so that 5 after 1 counts as no change.
    const long on = atom_getlong(av) != 0 ? 1 : 0;
    if (on == x->insidebar)
        return KERNEL_ERR_NONE;
    x->insidebar = on;
    for (CodeBoxComponent *c : components(x))
        c->setInsidebar(on != 0);
    return KERNEL_ERR_NONE;
}

// ---- creation ----

void *codeboxNew(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    // Creation works only from a dictionary, which the class flag set in makeClass asks for.
    if (!d)
        return nullptr;
    auto *x = static_cast<t_codebox *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    constexpr long kFlags = JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_GROWBOTH; // 67
    if (jbox_new(&x->b, kFlags, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    // Set before the dictionary's attributes are processed, so that saved values replace them.
    // They repeat the defaults declared in makeClass, and the two places must agree.
    x->syntax = S(".js");
    x->margin = 4;
    const char *code = nullptr;
    // The string belongs to the dictionary, so the box keeps its own copy.
    if (dictionary_getstring(reinterpret_cast<t_dictionary *>(d), S("code"), &code) == KERNEL_ERR_NONE && code)
        setCodeText(x, code, std::strlen(code));
    x->compiletarget = nullptr;
    x->views = hashtab_new(0);
    if (x->views)
        hashtab_flags(x->views, OBJ_FLAG_DATA);
    attr_dictionary_process(x, d);
    // Cleared after the attributes are processed, so a new box starts out unchanged whatever the
    // dictionary held.
    x->dirty = 0;
    jbox_ready(&x->b);
    x->errors = linklist_new();
    // Freeing the object runs codeboxFree, which tests each of these pointers and so copes with
    // whichever one is missing.
    if (!x->views || !x->errors) {
        object_free(x);
        return nullptr;
    }
    return x;
}

// The views' box components (and the code boxes' components in them) go in
// jbox_free; each takes its entry out of the table as it goes.
void codeboxFree(t_codebox *x)
{
    // Has to come first: the components still remove themselves from x->views while they are
    // destroyed.
    jbox_free(&x->b);
    if (x->code)
        sysmem_freeptr(x->code);
    x->code = nullptr;
    if (x->views)
        object_free(x->views);
    // Cleared because componentFor and components take a null table to mean that there are no
    // views.
    x->views = nullptr;
    if (x->errors)
        object_free(x->errors);
    x->errors = nullptr;
}

template <typename F> method M(F *f) { return as_method(f); }

void makeClass()
{
    t_class *c = class_new("codebox", M(codeboxNew), M(codeboxFree), sizeof(t_codebox), nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, JBOX_FONTATTR);
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");

    // Attributes without a setter are written straight into the struct at this offset, so the
    // declared type has to match the field. The views are not told of such a change.
    class_addattr(c, attr_offset_new("syntax", S("symbol"), 0, nullptr, nullptr, offsetof(t_codebox, syntax)));
    class_attr_addattr_parse(c, "syntax", "default", S("symbol"), 0, ".js");
    class_attr_addattr_parse(c, "syntax", "save", S("long"), 0, "1");
    // This one has a setter, so that a new margin reaches the open views as well as the field.
    class_addattr(c, attr_offset_new("margin", S("int32"), 0, nullptr, M(marginSet), offsetof(t_codebox, margin)));
    class_attr_addattr_parse(c, "margin", "default", S("long"), 0, "4");
    class_attr_addattr_parse(c, "margin", "save", S("long"), 0, "1");
    class_addattr(c, attr_offset_new("insidebar", S("long"), 0, nullptr, M(insidebarSet),
                                     offsetof(t_codebox, insidebar)));
    class_attr_addattr_parse(c, "insidebar", "save", S("long"), 0, "1");
    // The code view sets this on its owner each time its document changes, and clears it when the
    // text is back at the save point.
    class_addattr(c, attr_offset_new("dirty", S("char"), 0, nullptr, nullptr, offsetof(t_codebox, dirty)));
    class_addattr(c, attr_offset_new("drawermode", S("char"), 0, nullptr, nullptr, offsetof(t_codebox, drawermode)));
    class_attr_addattr_parse(c, "drawermode", "invisible", S("long"), 0, "1");

    // A_CANT methods receive raw C arguments with no type check, so their parameters must match
    // what the senders pass. The A_GIMME ones receive a count and an array of atoms, and check
    // these themselves.
    class_addmethod(c, M(newpatcherviewM), "newpatcherview", A_CANT, 0);
    class_addmethod(c, M(freepatcherviewM), "freepatcherview", A_CANT, 0);
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, M(nothingM), "patcherview_vis", A_CANT, 0);
    class_addmethod(c, M(nothingM), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, M(cancopyForViewM), "cancopy_forview", A_CANT, 0);
    class_addmethod(c, M(copyForViewM), "copy_forview", A_CANT, 0);
    class_addmethod(c, M(selectallForViewM), "selectall_forview", A_CANT, 0);
    // Takes atoms because the editor sends itself as an object atom through object_method_typed.
    class_addmethod(c, M(pasteM), "paste", A_GIMME, 0);
    class_addmethod(c, M(updatecodeM), "updatecode", A_CANT, 0);
    class_addmethod(c, M(jsaveM), "jsave", A_CANT, 0);
    class_addmethod(c, M(setcodeM), "setcode", A_CANT, 0);
    class_addmethod(c, M(compileM), "compile", A_CANT, 0);
    class_addmethod(c, M(wantsunlockedinteractionM), "wantsunlockedinteraction", A_CANT, 0);
    class_addmethod(c, M(continuousFocusM), "unlockedinteraction_continuousfocus", A_CANT, 0);
    class_addmethod(c, M(notifyzoomM), "notifyzoom", A_CANT, 0);
    class_addmethod(c, M(seterrorM), "seterror", A_GIMME, 0);
    class_addmethod(c, M(clearerrorsM), "clearerrors", A_GIMME, 0);
    class_addmethod(c, M(highlightRangeM), "highlight_range", A_GIMME, 0);
    class_addmethod(c, M(clearHighlightsM), "clear_highlights", A_CANT, 0);
    class_addmethod(c, M(repaintM), "repaint", A_CANT, 0);
    // The code views tell their owner when Escape ends a search; a box has none.
    class_addmethod(c, M(nothingM), "finddoneclicked", A_CANT, 0);
    class_register(CLASS_BOX, c);
    // Set only after registration, so if the class could not be created, the next call to
    // codebox_initclass tries again.
    s_class = c;
}

} // namespace

namespace kiv::jed {

void codeboxTakeCode(t_codebox *x, const juce::String &text)
{
    // The length passed on is in UTF-8 bytes, not characters: "é" counts as 2.
    const std::string utf8 = text.toStdString();
    setCodeText(x, utf8.data(), utf8.size());
}

} // namespace kiv::jed

extern "C" void codebox_initclass(void)
{
    // Repeated calls are harmless; the class is built once.
    if (!s_class)
        makeClass();
}
