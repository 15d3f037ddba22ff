// The box quick-reference menu: the entries (attributes with their values,
// messages with their arguments) of a box and its object, the control made
// above the box for a chosen entry, and the object list menu.
#include "jpatcherlib/canvas/jboxquickref.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kiv/refpage.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/finder.h"
#include "kiv/hashtab.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jclue.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/jpopupmenu.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/preferences.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

// The decimal point in the divisor makes these double divisions; plain integers would give 0 or 1.
// makeMenu passes the text colour twice, once before each of the two background colours.
t_jrgba s_jbox_qr_text = {61 / 255., 53 / 255., 53 / 255., 1};
t_jrgba s_jbox_qr_background = {244 / 255., 251 / 255., 215 / 255., 1};
t_jrgba s_jbox_qr_hilited = {216 / 255., 221 / 255., 192 / 255., 1};

namespace {

const t_jrgba kHeaderColour = {0.5, 0.5, 0.5, 1};
// Marks attribute items whose frozen value is shown in braces, see jbox_quickref_testfrozen.
const t_jrgba kFrozenColour = {57 / 255., 93 / 255., 157 / 255., 1};
constexpr double kMenuFontSize = 11.5;

// Images and symbols shared by the enumerations. The two headers are kept as symbols because
// findHeaders recognises a section by comparing pointers.
struct QuickrefState {
    t_jsurface *onicon = nullptr;
    t_jsurface *officon = nullptr;
    symbol *hidefromquickref = nullptr;
    symbol *gettext = nullptr;
    symbol *attributesHeader = nullptr;
    symbol *messagesHeader = nullptr;
};

// Made on first use; lives as long as the process.
QuickrefState &state()
{
    static QuickrefState *s = [] {
        auto *q = new QuickrefState();
        short folder = 0;
        // Without the folder both icons stay null, and an on/off attribute is then listed without
        // an image.
        if (path_sysnameinpath("interfaces", &folder) == 0) {
            q->onicon = jgraphics_image_surface_create_referenced("oncheckbox.png", folder);
            q->officon = jgraphics_image_surface_create_referenced("offcheckbox.png", folder);
        }
        q->hidefromquickref = gensym("hidefromquickref");
        q->gettext = gensym("gettext");
        // A translation of these headers has to keep the colon at the end: jbox_quickref_show
        // tells a header from an ordinary item by it.
        q->attributesHeader = gensym_tr("Attributes:");
        q->messagesHeader = gensym_tr("Messages:");
        return q;
    }();
    return *s;
}

// Reads an attribute of an attribute, such as its "style" or "label", as a symbol. Answers null
// when it is absent, empty or not a symbol. The atoms are allocated by the call and freed here,
// while the symbol stays valid because symbols are interned.
symbol *attrSym(t_object *o, symbol *name, const char *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    symbol *s = nullptr;
    if (object_attr_attr_getvalueof(o, name, gensym(key), &ac, &av) == 0 && ac > 0 && av &&
        atom_gettype(av) == A_SYM)
        s = atom_getsym(av);
    if (av)
        sysmem_freeptr(av);
    return s;
}

long attrLong(t_object *o, symbol *name, const char *key) { return long(object_attr_attr_getlong(o, name, gensym(key))); }

// The text of the atoms, or the empty text.
std::string atomsText(long ac, const t_atom *av, long flags)
{
    if (ac <= 0 || !av)
        return {};
    long size = 0;
    char *text = nullptr;
    atom_gettext(ac, av, &size, &text, flags);
    std::string out = text ? text : "";
    if (text)
        sysmem_freeptr(text);
    return out;
}

// The first word of an item text (indent skipped), or null when there is none.
symbol *firstWord(const char *text)
{
    if (!text)
        return nullptr;
    // This is how a menu item leads back to its attribute or message: "    size [int] (val = 3)"
    // gives "size". It works because the list functions put the name directly after the indent and
    // follow it with a space or the end of the text.
    while (*text == ' ')
        ++text;
    const char *end = text;
    while (*end && *end != ' ')
        ++end;
    if (end == text)
        return nullptr;
    return gensym(std::string(text, size_t(end - text)).c_str());
}

// The test for an empty name comes first, since strlen minus 1 would otherwise index before the
// text.
bool endsWithColon(symbol *s) { return s && s->name[0] && s->name[std::strlen(s->name) - 1] == ':'; }

// "  [enum name]" after an enumindex value, when the value names an entry.
std::string enumName(t_object *o, symbol *name, symbol *type)
{
    // Only char and long attributes with the "enumindex" style have names to look up. With the
    // names off, on and auto, the value 1 gives ": on", which listAttributes puts behind the
    // number as "(1: on)". A value outside the list adds nothing.
    static symbol *lng = gensym("long"), *chr = gensym("char"), *enumindex = gensym("enumindex");
    if ((type != lng && type != chr) || attrSym(o, name, "style") != enumindex)
        return {};
    const t_atom_long value = object_attr_getlong(o, name);
    long ac = 0;
    t_atom *av = nullptr;
    std::string out;
    if (object_attr_attr_getvalueof(o, name, gensym("enumvals"), &ac, &av) == 0 && av && value >= 0 && value < ac)
        out = ": " + atomsText(1, av + value, 0);
    if (av)
        sysmem_freeptr(av);
    return out;
}

// One line of the list. A non-null icon is a reference held by the entry, and whoever takes the
// list over must hand it on or destroy it.
struct Entry {
    symbol *text;
    t_jsurface *icon;
};

// Appends while there is room; an icon that finds none is released.
void append(std::vector<Entry> &list, symbol *text, t_jsurface *icon = nullptr)
{
    if (long(list.size()) < kQuickrefMaxEntries)
        list.push_back({text, icon});
    else if (icon)
        jgraphics_surface_destroy(icon);
}

// Appends the attributes of o in sorted order. The flag bits read here are: 1 also lists
// attributes the user cannot set, 2 puts an empty entry before the header, 4 is passed on to the
// attribute's gettext method, 8 admits those marked "jboxattr", 16 adds the header, 128 shows
// colours and switches as icons, and 256 adds the type to the text.
void listAttributes(t_object *o, long flags, const std::string &indent, std::vector<Entry> &list)
{
    QuickrefState &st = state();
    static symbol *rgb = gensym("rgb"), *rgba = gensym("rgba"), *onoff = gensym("onoff"), *gettype = gensym("gettype"),
                  *getsize = gensym("getsize");
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(o, &n, &names);
    if (n > 0 && names)
        symbolarray_sort(n, names);
    // Remembered so that the header and the empty entry can be taken back when no attribute passes
    // the filters.
    const size_t start = list.size();
    if (flags & 16) {
        if (flags & 2)
            append(list, gensym(""));
        append(list, st.attributesHeader);
    }
    bool any = false;
    for (long i = 0; i < n && long(list.size()) < kQuickrefMaxEntries; ++i) {
        symbol *name = names[i];
        auto *attr = static_cast<t_object *>(object_attr_get(o, name));
        if (!attr)
            continue;
        // What the user may do decides both whether the attribute is listed and which note its
        // text ends with.
        const long canset = object_attr_usercanset(o, name);
        const long canget = object_attr_usercanget(o, name);
        if (!canset && !(flags & 1))
            continue;
        if (attrLong(o, name, "invisible") || object_attr_attr_getlong(o, name, st.hidefromquickref))
            continue;
        if (attrLong(o, name, "jboxattr") && !(flags & 8))
            continue;
        std::string text = indent + name->name;
        t_jsurface *icon = nullptr;
        symbol *style = (flags & 128) ? attrSym(o, name, "style") : nullptr;
        // An icon takes the place of the written value: for these styles neither type nor value
        // goes into the text.
        if (style && (style == rgb || style == rgba || style == onoff)) {
            if (style == onoff) {
                t_jsurface *image = object_attr_getlong(o, name) ? st.onicon : st.officon;
                // The shared image gets a further reference for this entry, so destroying the
                // entry's icon later does not take the image away from the others.
                icon = image ? jgraphics_surface_reference(image) : nullptr;
            } else {
                t_jrgba c{};
                object_attr_getcolor(o, name, &c);
                icon = jbox_quickref_makecoloricon(&c);
            }
        } else {
            auto *type = static_cast<symbol *>(object_method(attr, gettype));
            // A float32 attribute of four values becomes " [float array[4]]", and a single long
            // becomes " [int]". The bracket opened above is closed in either branch.
            if (flags & 256) {
                const long size = long(reinterpret_cast<intptr_t>(object_method(attr, getsize)));
                text += " [";
                text += attr2kivtype(type ? type : gensym(""))->name;
                if (size < 2) {
                    text += "]";
                } else {
                    char buf[48];
                    std::snprintf(buf, sizeof buf, " array[%ld]]", size);
                    text += buf;
                }
            }
            if (canget) {
                // The attribute's value may live in another object than o; with no target given, o
                // itself is read.
                void *target = object_attr_gettarget(o, name);
                long size = 0;
                char *value = nullptr;
                object_method(attr, st.gettext, target ? target : o, &size, &value, reinterpret_cast<void *>(4L),
                              reinterpret_cast<void *>(32L), reinterpret_cast<void *>(flags & 4));
                if (size && value) {
                    text += (flags & 256) ? " (val = " : " (";
                    text += value;
                    text += enumName(o, name, type);
                    text += ")";
                }
                if (value)
                    sysmem_freeptr(value);
            }
        }
        // Only attributes that can be both read and set go without a note. One that can be set but
        // not read ends in " (set)", the rest in " (get)".
        if (!(canget && canset))
            text += canset ? " (set)" : " (get)";
        append(list, gensym(text.c_str()), icon);
        any = true;
    }
    if (names)
        sysmem_freeptr(names);
    // Drops the header again when nothing followed it. The entries removed here carry no icon, so
    // nothing needs releasing.
    if (!any)
        list.resize(start);
}

// The argument code texts of a message entry.
const char *codeText(char code)
{
    // A code outside this list gives null, and listMessages then writes no word for that argument.
    switch (code) {
    case A_LONG:
        return "int";
    case A_FLOAT:
        return "float";
    case A_SYM:
    case A_DEFSYM:
        return "symbol";
    case A_DEFLONG:
        return "int [0]";
    case A_DEFFLOAT:
        return "float [0.0]";
    case A_GIMME:
        return "variable";
    default:
        return nullptr;
    }
}

long codeCount(const messlist *m)
{
    // The codes end at the first zero. The limit of 8 is needed for a message that fills the array
    // and leaves no zero behind.
    long n = 0;
    while (n < 8 && m->m_type[n])
        ++n;
    return n;
}

// The documented messages of o's class in their documentation order.
std::vector<const messlist *> documentedMessages(t_object *o)
{
    std::vector<const messlist *> out;
    t_class *c = object_class(o);
    if (!c || !c->c_messlist)
        return out;
    long flags = REFPAGE_MESSLIST_NOHELP | REFPAGE_MESSLIST_STATE;
    // The function pointer is tested as well as the init call, because it is called right after.
    // Only an object for which it answers something gets the matrix flag.
    if (obex_rvx_init() && ptr_kiv_rvx_obex_rvxob_get &&
        ptr_kiv_rvx_obex_rvxob_get(o))
        flags |= REFPAGE_MESSLIST_MATRIX;
    t_linklist *list = nullptr;
    object_refpage_messlist(c, o, c->c_messlist - 1, long(c->c_messcount), &list, flags);
    if (!list)
        return out;
    // Sorted before copying, because the vector keeps the order it is filled in and listMessages
    // relies on it.
    linklist_sort(list, object_refpage_messlist_sort);
    for (t_atom_long i = 0, n = linklist_getsize(list); i < n; ++i)
        out.push_back(static_cast<const messlist *>(linklist_getindex(list, i)));
    // Only the list itself is given up here: the records it pointed to are handed out in the
    // vector and must stay valid.
    linklist_chuck(list);
    return out;
}

void listMessages(t_object *o, long flags, const std::string &indent, std::vector<Entry> &list)
{
    std::vector<symbol *> texts;
    for (const messlist *m : documentedMessages(o)) {
        // A message with an integer and a symbol argument reads "name [int, symbol]", and one
        // without arguments is just the name and a space. The space matters to firstWord, which
        // ends the name there.
        std::string text = indent + m->m_sym->name + " ";
        const long n = codeCount(m);
        if (n > 0) {
            text += "[";
            for (long i = 0; i < n; ++i) {
                if (const char *t = codeText(m->m_type[i]))
                    text += t;
                if (i + 1 < n)
                    text += ", ";
            }
            text += "]";
        }
        texts.push_back(gensym(text.c_str()));
    }
    // Kept in the documentation order ("bang", "int", "float", "list",
    // "anything" first): sorting the texts again would undo it.
    if ((flags & 16) && long(list.size()) < kQuickrefMaxEntries - 1) {
        // The test above asks for room for two entries, so the empty entry can never use the last
        // place and push the header out. Unlike the attribute header, this one stays even when no
        // message follows.
        if (flags & 2)
            append(list, gensym(""));
        append(list, state().messagesHeader);
    }
    for (symbol *t : texts)
        append(list, t);
}

std::vector<Entry> enumerate(t_object *o, long flags)
{
    // Attributes come before messages when both are asked for, and findHeaders and the section
    // tests depend on that order. With neither 32 nor 64 set, the messages are listed. Only headed
    // lists are indented.
    std::vector<Entry> list;
    if (!o)
        return list;
    const std::string indent = (flags & 16) ? "    " : "";
    if (flags & 64)
        listAttributes(o, flags, indent, list);
    if ((flags & 32) || !(flags & 64))
        listMessages(o, flags, indent, list);
    return list;
}

// The edit placeholders for a number of argument codes.
const char *placeholders(long codes)
{
    static const char *const p[] = {"$1", "$1 $2", "$1 $2 $3", "$1 $2 $3 $4", "$1 $2 $3 $4 $5"};
    // The count is held between 1 and 5, so 0 codes still give "$1" and 7 give the five-part text;
    // without the clamp the index would leave the array.
    return p[std::clamp(codes, 1L, 5L) - 1];
}

const messlist *findMethod(t_object *o, symbol *name)
{
    t_class *c = o ? object_class(o) : nullptr;
    if (!c || !c->c_messlist)
        return nullptr;
    // The table ends with an entry whose symbol is null. Symbols are interned, so comparing
    // pointers is enough.
    for (const messlist *m = c->c_messlist; m->m_sym; ++m)
        if (m->m_sym == name)
            return m;
    return nullptr;
}

// Makes the box from its dictionary (taken over) through the patcher's
// controller with the view set, as the controller's own creation does;
// answers the first new box or null.
t_object *createThroughController(t_object *patcher, t_object *view, t_dictionary *boxdict, long flags)
{
    t_object *ctl = jpatcher_get_controller(patcher);
    t_dictionary *wrapper = ctl ? dictionary_new() : nullptr;
    if (!wrapper) {
        // The box dictionary belongs to this function from the call on, so it is released on this
        // path too.
        object_free(boxdict);
        return nullptr;
    }
    dictionary_appenddictionary(wrapper, gensym("box"), reinterpret_cast<t_object *>(boxdict));
    // The view and the keep flag have to be set before the boxes are made. The flag makes
    // jpatcher_getnewobjects usable afterwards, and both settings are undone once its answer has
    // been read, so that they do not affect the controller's next creation.
    jpatchercontroller_setpatcherview(ctl, view);
    jpatchercontroller_setkeepnewobjects(ctl, 1);
    t_atom a;
    atom_setobj(&a, wrapper);
    jpatchercontroller_newobjects(ctl, flags, 1, &a);
    long count = 0;
    t_atom *made = nullptr;
    t_object *first = nullptr;
    if (jpatcher_getnewobjects(patcher, &count, &made) == 0 && made) {
        // Only the array of atoms is freed below; the box it names stays in the patcher and is the
        // answer.
        first = count > 0 ? static_cast<t_object *>(atom_getobj(made)) : nullptr;
        sysmem_freeptr(made);
    }
    jpatchercontroller_setkeepnewobjects(ctl, 0);
    jpatcher_endlognewobjects(patcher);
    jpatchercontroller_setpatcherview(ctl, nullptr);
    // The wrapper frees the box dictionary with it.
    object_free(wrapper);
    return first;
}

void sendLongs(t_object *view, const char *message, long n, const long *values)
{
    // Room for two values, so n must not be greater than 2.
    t_atom av[2];
    for (long i = 0; i < n; ++i)
        atom_setlong(av + i, values[i]);
    object_method_typed(view, gensym(message), n, av, nullptr);
}

// The description text of entry name of a section in a class information
// dictionary, or null.
const char *infoDescription(t_dictionary *info, symbol *section, symbol *name)
{
    // Walks from section to entry to "description". A missing step or an empty description gives
    // null, which lets callers fall back to a label or to another class.
    if (!info || !section || !name)
        return nullptr;
    t_object *sec = nullptr, *entry = nullptr;
    if (dictionary_getdictionary(info, section, &sec) != 0 || !sec)
        return nullptr;
    if (dictionary_getdictionary(reinterpret_cast<t_dictionary *>(sec), name, &entry) != 0 || !entry)
        return nullptr;
    const char *d = nullptr;
    if (dictionary_getstring(reinterpret_cast<t_dictionary *>(entry), gensym("description"), &d) != 0 || !d || !*d)
        return nullptr;
    return d;
}

t_dictionary *classInfo(t_object *o)
{
    t_class *c = o ? object_class(o) : nullptr;
    return c ? object_refpage_get_class_info_fromclassname_ex(class_namespace(c), c->c_sym) : nullptr;
}

symbol *attributeLabel(t_object *o, symbol *name)
{
    if (!o || !name || !object_attr_get(o, name))
        return nullptr;
    symbol *s = attrSym(o, name, "label");
    // An empty label counts as none, so that writeClue does not print a bare colon.
    return s && *s->name ? s : nullptr;
}

// The clue for an item: "label: description", one of them, or nothing.
void writeClue(symbol *headline, symbol *label, const char *description)
{
    // A text longer than 4095 characters is cut by snprintf rather than written past the buffer.
    if (label && description) {
        char text[4096];
        std::snprintf(text, sizeof text, "%s: %s", label->name, description);
        jclue_writetext(0, headline->name, text);
    } else if (description || label) {
        jclue_writetext(0, headline->name, description ? description : label->name);
    } else {
        jclue_clear();
    }
}

// Adapts the menu's callback to the exported function. arg is the sections record of
// jbox_quickref_show, a local there, so the callback must be taken down before that function
// returns.
void menuItemTrack(void *arg, const char *text, int itemid, bool, bool, bool, juce::Component *)
{
    jbox_quickref_itemtrack(static_cast<t_quickref_sections *>(arg), text, itemid);
}

void objectlistItemTrack(void *arg, const char *text, int itemid, bool, bool, bool, juce::Component *)
{
    jbox_objectlist_itemtrack(arg, text, itemid);
}

// A menu in the menu font and the quick-reference colours.
t_jpopupmenu *makeMenu()
{
    t_jpopupmenu *menu = jpopupmenu_create();
    symbol *name = preferences_getsym("system_fontname");
    // A missing or empty preference would leave no usable family name, so Arial stands in.
    const char *family = name && *name->name ? name->name : "Arial";
    if (t_jfont *font = jfont_create(family, 0, 1, kMenuFontSize)) {
        jpopupmenu_setfont(menu, font);
        jfont_destroy(font);
    }
    jpopupmenu_setheadercolor(menu, &kHeaderColour);
    jpopupmenu_setcolors(menu, s_jbox_qr_text, s_jbox_qr_background, s_jbox_qr_text, s_jbox_qr_hilited);
    return menu;
}

// The header indexes of one enumeration, from offset on.
void findHeaders(const std::vector<Entry> &list, size_t offset, long *attributes, long *messages)
{
    // Must run before jbox_quickref_show renames the box headers, because it compares with the
    // original symbols. The offset keeps the object's headers apart from those of the box earlier
    // in the same list; an index that finds no header keeps the value the caller gave it.
    QuickrefState &st = state();
    for (size_t i = offset; i < list.size(); ++i) {
        if (list[i].text == st.attributesHeader)
            *attributes = long(i);
        else if (list[i].text == st.messagesHeader)
            *messages = long(i);
    }
}

// Whether the box is still shown in the view after a menu ran: the menu
// waits in a modal loop, during which the box or its view may be freed.
class BoxWatch {
public:
    // Make this before the menu opens. It asks the view for its canvas component and the canvas
    // for the box's component; the safe pointer becomes null when JUCE destroys that component.
    BoxWatch(t_object *box, t_object *view)
    {
        static symbol *patchercomponent = gensym("patchercomponent");
        juce::Component *c = nullptr;
        if (view && object_getmethod(view, patchercomponent))
            object_method(view, patchercomponent, &c);
        if (auto *canvas = dynamic_cast<kiv::PatcherComponent *>(c))
            component = canvas->boxComponentFromBox(box);
        // If no component was found to begin with, a null pointer later says nothing about the
        // box, so alive then answers true and the chosen action still runs.
        watched = component != nullptr;
    }
    bool alive() const { return !watched || component != nullptr; }

private:
    juce::Component::SafePointer<kiv::BoxComponent> component;
    bool watched = false;
};

std::string translated(const char *format, const char *arg)
{
    char buf[1024];
    snprintf_tr(buf, sizeof buf, format, arg);
    return buf;
}

} // namespace

// items and icons are arrays of the caller and need room for kQuickrefMaxEntries elements, since
// no size is passed. Icons stored there become the caller's to destroy; without an icons array
// they are released here.
void object_obex_quickref_extended(t_object *o, long flags, long *count, symbol **items, t_jsurface **icons)
{
    std::vector<Entry> list = enumerate(o, flags);
    for (size_t i = 0; i < list.size(); ++i) {
        if (items)
            items[i] = list[i].text;
        if (icons)
            icons[i] = list[i].icon;
        else if (list[i].icon)
            jgraphics_surface_destroy(list[i].icon);
    }
    if (count)
        *count = long(list.size());
}

// Makes a control for the named attribute or message 30 units above the box and connects its first
// outlet to the given inlet. The name decides the kind: a button or number box for the basic
// messages, an attrui for an attribute, and a message box for the rest. A control with
// placeholders is then opened for editing.
void jbox_quickref_makeobject(t_object *box, t_object *view, long inlet, symbol *name)
{
    t_object *patcher = box ? jbox_get_patcher(box) : nullptr;
    if (!patcher || !name)
        return;
    t_rect r{};
    jbox_get_rect_for_view(box, view, &r);
    const double y = r.y - 30;
    double x = r.x;
    if (inlet != 0) {
        t_rect io{};
        // Lines the new box up with the inlet but never left of the box itself. For a box at 100
        // with the inlet at 40 and an inset of 8, x is 132; an inlet at 0 would give 92 and is
        // held at 100.
        if (jbox_ioplacement(box, view, inlet, &io, nullptr, 0) == 0)
            x = std::max(r.x, r.x + io.x - object_attr_getfloat(patcher, gensym("inletinset")));
    }
    t_object *object = jbox_get_object(box);
    if (!object)
        object = box;

    // The box is described key by key: names reach the dictionary as one
    // value each and never as text that is read again.
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    // Every branch below calls this once, so class and position are set whichever control is
    // chosen.
    auto setClass = [&](const char *kivclass) {
        dictionary_appendsym(d, gensym("kivclass"), gensym(kivclass));
        t_atom pos[2];
        atom_setfloat(pos, x);
        atom_setfloat(pos + 1, y);
        dictionary_appendatoms(d, gensym("patching_position"), 2, pos);
    };
    std::string edit; // the text to edit, without its quotes; empty: no editing
    bool editing = false;
    // These three come before the attribute test, so an attribute with one of these names does not
    // change the control. They need no text and are not opened for editing.
    if (name == gensym("bang")) {
        setClass("button");
    } else if (name == gensym("int")) {
        setClass("number");
    } else if (name == gensym("float")) {
        setClass("flonum");
    } else if (object_attr_get(object, name) || object_attr_get(box, name)) {
        // The object's attribute wins when the box has one of the same name.
        const bool ofBox = !object_attr_get(object, name);
        t_object *owner = ofBox ? box : object;
        auto *attr = static_cast<t_object *>(object_attr_get(owner, name));
        void *target = ofBox ? static_cast<void *>(box) : object_attr_gettarget(owner, name);
        // getformat may fill this array or point av at memory of its own, so av is freed below
        // only when it no longer points at room.
        t_atom room[20];
        long ac = 20;
        t_atom *av = room;
        object_method(attr, gensym("getformat"), target ? target : owner, &ac, &av);
        std::string format = ac > 0 && av ? atomsText(ac, av, 0) : "";
        if (av && av != room)
            sysmem_freeptr(av);
        // Without a format the attribute is treated as having a single value.
        if (format.empty())
            format = "$1";
        symbol *msg = attrSym(owner, name, "msgattrname");
        if (!msg || !*msg->name)
            msg = name;
        // With the format "$1 $2", an attribute size of the object gives "size $1 $2" and the same
        // one of the box gives "sendbox size $1 $2". In this branch the text is not stored in the
        // dictionary: only its length and the place of its first placeholder are used further
        // down.
        edit = std::string(ofBox ? "sendbox " : "") + msg->name + " " + format;
        editing = true;
        setClass("attrui");
        dictionary_appendsym(d, gensym("attr"), msg);
    } else {
        const messlist *m = findMethod(object, name);
        const bool anything = name == gensym("anything");
        setClass("message");
        // A message known to take no arguments is complete as it stands, so the box holds just its
        // name and is not opened for editing.
        if (m && codeCount(m) == 0) {
            dictionary_appendsym(d, gensym("text"), anything ? gensym("") : name);
        } else {
            // A method with two codes named set gives "set $1 $2". A name without a method entry
            // gets one placeholder, and "anything" drops its own name and leaves only the
            // placeholders after the space.
            edit = std::string(anything ? "" : name->name) + " " + placeholders(m ? codeCount(m) : 1);
            editing = true;
            dictionary_appendsym(d, gensym("text"), gensym(edit.c_str()));
        }
    }

    // The new box is selected only when it will not be edited. The dictionary d is given away by
    // this call, whether it succeeds or not.
    t_object *made = createThroughController(patcher, view, d, editing ? NEWBOX_AVOID : NEWBOX_AVOID | NEWBOX_SELECT);
    if (!made)
        return;
    jpatcher_connectobj(patcher, made, 0, box, inlet, 0, 0);
    if (!editing || !view)
        return;
    t_atom a;
    atom_setobj(&a, made);
    // Editing has to begin before the messages below, which act on the edit box it opens.
    object_method_typed(view, gensym("begineditbox"), 1, &a, nullptr);
    const long L = long(edit.size());
    // The search includes the space before the dollar sign, so p is the index of the "$" itself.
    // For "set $1 $2" the length is 9 and the match is at 3: p is 4, the caret message carries 13
    // and the region message 4 and 9.
    const size_t dollar = edit.find(" $");
    if (dollar != std::string::npos) {
        const long p = long(dollar) + 1;
        const long caret = L + p;
        const long region[2] = {p, L};
        sendLongs(view, "seteditboxcaretposition", 1, &caret);
        sendLongs(view, "seteditboxhighlightedregion", 2, region);
    } else {
        // A format without a placeholder has nothing to highlight from. With a text of length 9,
        // the caret is sent as 11 and the region as 11 and 0.
        const long caret = L + 2;
        const long region[2] = {L + 2, 0};
        sendLongs(view, "seteditboxcaretposition", 1, &caret);
        sendLongs(view, "seteditboxhighlightedregion", 2, region);
    }
}

void jbox_quickref_action(t_object *box, t_object *view, const char *itemtext)
{
    // Takes the whole item text, and always uses the first inlet. A text of spaces only does
    // nothing.
    if (symbol *word = firstWord(itemtext))
        jbox_quickref_makeobject(box, view, 0, word);
}

namespace {

void enumerateInto(t_object *box, long flags, long *count, symbol ***items, t_jsurface ***icons)
{
    *count = 0;
    // The results are cleared before the first early return, so a caller sees a count of 0 and
    // null arrays for a null box, a box without inlets or an empty list.
    if (items)
        *items = nullptr;
    if (icons)
        *icons = nullptr;
    if (!box || jbox_numinlets(box) <= 0)
        return;
    std::vector<Entry> list = enumerate(jbox_get_object(box) ? jbox_get_object(box) : box, flags);
    if (list.empty())
        return;
    const size_t n = list.size();
    // The arrays come from sysmem_newptr and belong to the caller, as do the icons in them. If the
    // icon array cannot be allocated, the loop destroys the icons instead.
    auto **s = items ? reinterpret_cast<symbol **>(sysmem_newptr(t_ptr_size(n * sizeof(symbol *)))) : nullptr;
    auto **ic = icons ? reinterpret_cast<t_jsurface **>(sysmem_newptr(t_ptr_size(n * sizeof(t_jsurface *)))) : nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (s)
            s[i] = list[i].text;
        if (ic)
            ic[i] = list[i].icon;
        else if (list[i].icon)
            jgraphics_surface_destroy(list[i].icon);
    }
    *count = long(n);
    if (items)
        *items = s;
    if (icons)
        *icons = ic;
}

} // namespace

void jbox_quickref_enumerate_attributes(t_object *box, long *count, symbol ***items, t_jsurface ***icons)
{
    // Attributes only, with icons and without headers, so the texts carry no indent. Attributes
    // marked "jboxattr" are left out because 8 is not set.
    if (count)
        enumerateInto(box, 4 | 64 | 128, count, items, icons);
}

void jbox_quickref_enumerate_messages(t_object *box, long *count, symbol ***items, t_jsurface ***icons)
{
    // Messages have no icons. enumerateInto is given no icon array and so would not clear the
    // caller's pointer.
    if (icons)
        *icons = nullptr;
    if (count)
        enumerateInto(box, 4 | 32, count, items, nullptr);
}

// Answers 1 when the message is not accepted at this inlet and 0 when it is or when nothing is
// known about it. A name missing from the table therefore stays enabled.
long jbox_quickref_inletcheck(t_hashtab *methods, symbol *name, long inlet)
{
    t_object *mo = nullptr;
    if (!methods || !name || hashtab_lookup(methods, name, &mo) != 0 || !mo)
        return 0;
    // Bit n stands for inlet n, and a zero mask sets no limit. With a mask of 5, inlets 0 and 2
    // answer 0 and inlet 1 answers 1. The range test before the shift also keeps negative and too
    // large shift counts out, which C++ leaves undefined.
    const t_atom_long mask = object_attr_getlong(mo, gensym("inlet"));
    if (!mask)
        return 0;
    // An inlet past the mask's bits is one the mask cannot name.
    if (inlet < 0 || inlet >= long(sizeof(t_atom_long) * 8 - 1))
        return 1;
    return (mask & (t_atom_long(1) << inlet)) ? 0 : 1;
}

long jbox_quickref_testdisabled(t_object *, t_object *, long, symbol *item, t_quickref_sections *, t_object *target,
                                long inlet, t_hashtab *methods)
{
    symbol *w = firstWord(item ? item->name : nullptr);
    if (!w)
        return 0;
    static symbol *checkin = gensym("checkin");
    // For inlets other than the first, a target with a "checkin" method decides alone, and a
    // nonzero answer disables the item. In the other cases the inlet masks of the class's methods
    // are used.
    if (inlet != 0 && target && object_getmethod(target, checkin))
        return object_method(target, checkin, w) ? 1 : 0;
    if (methods)
        return jbox_quickref_inletcheck(methods, w, inlet);
    return 0;
}

// Answers 1 and a new text when the item is an attribute with a frozen value. The caller frees
// that text with sysmem_freeptr; on 0 it is left untouched.
long jbox_quickref_testfrozen(t_object *box, t_object *object, long index, symbol *item,
                              t_quickref_sections *sections, char **text)
{
    if (!item || !sections || !text)
        return 0;
    t_object *owner = nullptr;
    // An item belongs to the attribute section whose header comes before it and whose messages
    // header comes after it. This decides whether box or object is asked, which matters when both
    // have an attribute of the same name. Items in the message sections get no owner.
    if (index >= sections->boxattributes && index < sections->boxmessages)
        owner = box;
    else if (index >= sections->objectattributes && index < sections->objectmessages)
        owner = object;
    symbol *w = firstWord(item->name);
    if (!owner || !w || !object_attr_get(owner, w))
        return 0;
    long ac = 0;
    t_atom *av = nullptr;
    long frozen = 0;
    if (object_attr_getvalueof_frozen(owner, w, 1, &ac, &av) == 0 && ac > 0 && av) {
        // At most four values are shown, so a long list does not widen the menu. The result is the
        // usual item text followed by the values in braces.
        const std::string value = atomsText(std::min(ac, 4L), av, 65);
        const std::string whole = std::string(item->name) + " {" + value + "}";
        // Copied out of the std::string, which ends with this block. If the allocation fails, the
        // item counts as not frozen.
        if (auto *t = static_cast<char *>(sysmem_newptr(t_ptr_size(whole.size() + 1)))) {
            std::memcpy(t, whole.c_str(), whole.size() + 1);
            *text = t;
            frozen = 1;
        }
    }
    if (av)
        sysmem_freeptr(av);
    return frozen;
}

void jbox_quickref_itemtrack(t_quickref_sections *sections, const char *itemtext, long itemid)
{
    if (!itemtext || !*itemtext || !sections) {
        jclue_clear();
        return;
    }
    symbol *w = firstWord(itemtext);
    if (!w) {
        jclue_clear();
        return;
    }
    static symbol *attributes = gensym("attributes"), *methods = gensym("methods");
    // Menu ids are list indexes plus 1. The tests below run from the last section back to the
    // first, so the first header at or before the index decides. For this to work,
    // kQuickrefNoHeader has to lie above the index of any item: a section that is not there is
    // then skipped.
    const long i = itemid - 1;
    symbol *section = nullptr;
    if (i >= sections->objectmessages)
        section = methods;
    else if (i >= sections->objectattributes)
        section = attributes;
    else if (i >= sections->boxmessages)
        section = methods;
    else if (i >= sections->boxattributes)
        section = attributes;
    // Null until jbox_quickref_show has filled in the box, in which case only the description can
    // be shown.
    t_object *object = sections->box ? jbox_get_object(sections->box) : nullptr;
    symbol *label = section == attributes ? attributeLabel(object, w) : nullptr;
    // The fallback reference entries answer nothing in this application.
    const char *description = infoDescription(sections->objectinfo, section, w);
    writeClue(w, label, description);
}

void jbox_quickref_trackitem(t_object *box, const char *itemtext, symbol *section, void *itemcomponent)
{
    symbol *w = firstWord(itemtext);
    if (!box || !w) {
        jclue_clear();
        return;
    }
    t_object *object = jbox_get_object(box);
    const char *description = infoDescription(classInfo(object), section, w);
    // The object's class is asked first and the box's class second, so a description of the
    // object's own item is preferred.
    if (!description && object && object != box)
        description = infoDescription(classInfo(box), section, w);
    symbol *label = nullptr;
    if (section == gensym("attributes")) {
        label = attributeLabel(object, w);
        // The box's label is used only when the object has no such attribute at all; if it has one
        // without a label, the box's would describe something else.
        if (!label && !(object && object_attr_get(object, w)))
            label = attributeLabel(box, w);
    }
    if (description) {
        jclue_writetext(0, w->name, description);
        // With a description as the clue, the label would be lost, so it becomes the item's
        // tooltip.
        if (label && itemcomponent)
            jpopupmenu_setitemtooltip(static_cast<juce::Component *>(itemcomponent), label->name);
    } else if (label) {
        jclue_writetext(0, w->name, label->name);
    } else {
        jclue_clear();
    }
}

// Builds the menu, runs it and carries out the choice. Bit 1 of kind adds the box's own attributes
// and messages, and bit 2 adds attributes the user cannot set. inlet decides which items are
// disabled and where a new control is connected.
void jbox_quickref_show(t_object *box, t_object *view, long kind, long inlet)
{
    if (!box)
        return;
    t_object *object = jbox_get_object(box);
    if (!object)
        object = box;
    // A box that is its own object is listed once, and its headers keep their plain names.
    const bool own = object == box;
    t_quickref_sections sections{nullptr, 0, kQuickrefNoHeader, kQuickrefNoHeader, kQuickrefNoHeader,
                                 kQuickrefNoHeader, nullptr};
    std::vector<Entry> entries;
    // 0x174 is 256 + 64 + 32 + 16 + 4: types, attributes, messages and headers. As 128 is missing,
    // the entries carry no icons, and those dropped by the limit further down need no release.
    const long base = 0x174 | ((kind & 2) ? 1 : 0);
    if (own || (kind & 1)) {
        entries = enumerate(box, base | ((kind & 1) ? 8 : 0));
        findHeaders(entries, 0, &sections.boxattributes, &sections.boxmessages);
        if (!own) {
            // Only the text changes; the index found before stays right. The new names end in a
            // colon too, so the items are still added as headers.
            if (sections.boxattributes != kQuickrefNoHeader)
                entries[size_t(sections.boxattributes)].text = gensym_tr("Box Attributes:");
            if (sections.boxmessages != kQuickrefNoHeader)
                entries[size_t(sections.boxmessages)].text = gensym_tr("Box Messages:");
        }
    }
    if (!own) {
        const size_t offset = entries.size();
        for (const Entry &e : enumerate(object, base)) {
            // One list of at most 512 entries for both.
            if (long(entries.size()) >= kQuickrefMaxEntries)
                break;
            entries.push_back(e);
        }
        findHeaders(entries, offset, &sections.objectattributes, &sections.objectmessages);
    }
    sections.total = long(entries.size());
    // For an inlet other than the first, its inlet object is asked whether it takes a message. It
    // may be null, which jbox_quickref_testdisabled allows for.
    t_object *target = inlet == 0 ? object : static_cast<t_object *>(inlet_nth(object, inlet));
    t_class *c = object_class(object);
    auto *methods = c ? static_cast<t_hashtab *>(class_extra_lookup(c, gensym("methods"))) : nullptr;

    t_jpopupmenu *menu = makeMenu();
    for (long i = 0; i < sections.total; ++i) {
        symbol *item = entries[size_t(i)].text;
        if (endsWithColon(item)) {
            jpopupmenu_addheader(menu, item->name);
            // A header uses up its index, so that id minus 1 stays the position in entries, both
            // for the tracking callback and for the chosen item.
            continue;
        }
        const long disabled = jbox_quickref_testdisabled(box, object, i, item, &sections, target, inlet, methods);
        char *frozen = nullptr;
        if (jbox_quickref_testfrozen(box, object, i, item, &sections, &frozen) && frozen) {
            jpopupmenu_additem(menu, int(i + 1), frozen, &kFrozenColour, 0, int(disabled), nullptr);
            sysmem_freeptr(frozen);
        } else {
            jpopupmenu_additem(menu, int(i + 1), item->name, nullptr, 0, int(disabled), nullptr);
        }
    }
    // Filled in before the menu runs, since the tracking callback reads both fields.
    sections.box = box;
    sections.objectinfo = classInfo(object);
    jpopupmenu_addheader(menu, gensym_tr("Actions:")->name);
    symbol *description = object_attr_get(box, gensym("description")) ? object_attr_getsym(box, gensym("description"))
                                                                        : nullptr;
    // The action items take the ids after the list: with 40 entries they are 41 to 44. They are
    // added only when the box has a description to name.
    const long total = sections.total;
    if (description && *description->name) {
        jpopupmenu_additem(menu, int(total + 1), translated("Open %s Help File", description->name).c_str(), nullptr,
                           0, 0, nullptr);
        jpopupmenu_additem(menu, int(total + 2), translated("Open %s Reference", description->name).c_str(), nullptr,
                           0, 0, nullptr);
        jpopupmenu_additem(menu, int(total + 3),
                           translated("Search for %s in File Browser", description->name).c_str(), nullptr, 0, 0,
                           nullptr);
        jpopupmenu_additem(menu, int(total + 4), gensym_tr("Send Message...")->name, nullptr, 0, 0, nullptr);
    }
    // The callback is not tied to this menu and points at a local record, so it is taken down as
    // soon as the popup returns.
    jpopupmenu_setitemcallback(menuItemTrack, &sections);
    BoxWatch watch(box, view);
    const long r = jpopupmenu_popup_abovebox(menu, box, view, 0, 0);
    jpopupmenu_setitemcallback(nullptr, nullptr);
    jclue_clear();
    jpopupmenu_destroy(menu);
    // Checked before box or view is used again; the menu itself is already destroyed by then.
    if (!watch.alive())
        return;

    if (r >= 1 && r <= total) {
        // A result below 1 matches no branch and does nothing. The name is taken from the entry
        // rather than from the menu text, which may carry a frozen value.
        if (symbol *word = firstWord(entries[size_t(r - 1)].text->name))
            jbox_quickref_makeobject(box, view, inlet, word);
    } else if (r == total + 1) {
        object_method(box, gensym("help"));
    } else if (r == total + 2) {
        object_method(box, gensym("reference"));
    } else if (r == total + 3) {
        auto *kiv = static_cast<t_object *>(gensym("kiv")->thing);
        // The symbol is bound to an object only while its thing is set, so the browser request is
        // skipped otherwise.
        if (kiv) {
            // The class name goes into the query as one quoted word.
            char query[1024];
            std::snprintf(query, sizeof query, "ezquery name contains %s", mayquote(object_classname(object)->name));
            t_atom av[2];
            atom_setsym(av, gensym("@default_query"));
            atom_setsym(av + 1, gensym(query));
            object_method_typed(kiv, gensym("newfilebrowser"), 2, av, nullptr);
        }
    } else if (r == total + 4 && view) {
        t_atom a;
        atom_setobj(&a, box);
        // A view that does not know the message is left alone.
        if (object_getmethod(view, gensym("sendboxmsg")))
            object_method_typed(view, gensym("sendboxmsg"), 1, &a, nullptr);
    }
}

// Makes a 12 by 12 image owned by the caller. An opaque colour fills the square. A translucent one
// is split along the diagonal: the upper left half shows the colour at full strength, the lower
// right half with its real alpha. A null colour gives the surface undrawn.
t_jsurface *jbox_quickref_makecoloricon(const t_jrgba *colour)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 12, 12);
    if (!s || !colour)
        return s;
    // Cleared first, because the translucent half is blended over what is already there.
    jgraphics_image_surface_clear(s, 0, 0, 12, 12);
    t_jgraphics *g = jgraphics_create(s);
    if (!g)
        return s;
    if (colour->alpha >= 1) {
        jgraphics_set_source_jrgba(g, colour);
        jgraphics_rectangle(g, 0, 0, 12, 12);
        jgraphics_fill(g);
    } else {
        const t_jrgba opaque{colour->red, colour->green, colour->blue, 1};
        jgraphics_set_source_jrgba(g, &opaque);
        jgraphics_move_to(g, 0, 0);
        jgraphics_line_to(g, 12, 0);
        jgraphics_line_to(g, 0, 12);
        jgraphics_close_path(g);
        jgraphics_fill(g);
        jgraphics_set_source_jrgba(g, colour);
        jgraphics_move_to(g, 12, 0);
        jgraphics_line_to(g, 12, 12);
        jgraphics_line_to(g, 0, 12);
        jgraphics_close_path(g);
        jgraphics_fill(g);
    }
    // The context is closed before the surface is handed out, so that nothing is left drawing into
    // it.
    jgraphics_destroy(g);
    return s;
}

// Folds the storage types into the two number names shown to the user: char and long read "int",
// float32 and float64 read "float". Other types pass through unchanged, null included, which is
// why listAttributes replaces a null type before it uses the name.
symbol *attr2kivtype(symbol *type)
{
    static symbol *chr = gensym("char"), *lng = gensym("long"), *f32 = gensym("float32"), *f64 = gensym("float64"),
                  *intsym = gensym("int"), *floatsym = gensym("float");
    if (type == chr || type == lng)
        return intsym;
    if (type == f32 || type == f64)
        return floatsym;
    return type;
}

std::vector<t_objectlist_item> jbox_objectlist_items()
{
    std::vector<t_objectlist_item> items;
    long ncat = 0;
    symbol **cats = nullptr;
    // The category array and the class array of each category are allocated by these calls and
    // freed here. A null array is skipped, so a failed lookup only shortens the list.
    finder_getcategories(&ncat, &cats);
    for (long i = 0; i < ncat && cats; ++i) {
        long ncls = 0;
        symbol **classes = nullptr;
        finder_getclasses(cats[i], &ncls, &classes);
        // One running count over all categories: no two items share an id.
        for (long j = 0; j < ncls && classes; ++j)
            items.push_back({long(items.size()) + 1, cats[i], classes[j]});
        if (classes)
            sysmem_freeptr(classes);
    }
    if (cats)
        sysmem_freeptr(cats);
    return items;
}

symbol *jbox_objectlist_classforid(const std::vector<t_objectlist_item> &items, long id)
{
    // Ids are positions plus 1, so no search is needed: with five items, id 5 gives the last one,
    // while 0, as after a dismissed menu, and 6 give null.
    if (id < 1 || id > long(items.size()))
        return nullptr;
    return items[size_t(id - 1)].classname;
}

void jbox_objectlist_itemtrack(void *arg, const char *, long itemid)
{
    const auto *items = static_cast<const std::vector<t_objectlist_item> *>(arg);
    symbol *cls = items ? jbox_objectlist_classforid(*items, itemid) : nullptr;
    // An id outside the list leaves the present clue standing, whereas a class without a digest
    // clears it.
    if (!cls)
        return;
    const char *digest = nullptr;
    if (t_dictionary *info = object_refpage_get_class_info_fromclassname_ex(gensym("box"), cls))
        dictionary_getstring(info, gensym("digest"), &digest);
    if (digest && *digest)
        jclue_writetext(0, cls->name, digest);
    else
        jclue_clear();
}

void jbox_objectlist_show(t_object *box, t_object *view)
{
    std::vector<t_objectlist_item> items = jbox_objectlist_items();
    if (items.empty())
        return;
    t_jpopupmenu *menu = makeMenu();
    // The outer loop has no step of its own: the inner loop moves i on to the next category. This
    // needs the classes of a category to be adjacent, as jbox_objectlist_items delivers them, and
    // makes one submenu for each run.
    for (size_t i = 0; i < items.size();) {
        symbol *category = items[i].category;
        t_jpopupmenu *sub = makeMenu();
        for (; i < items.size() && items[i].category == category; ++i)
            jpopupmenu_additem(sub, int(items[i].id), items[i].classname->name, nullptr, 0, 0, nullptr);
        jpopupmenu_addsubmenu(menu, category->name, sub, 0);
        jpopupmenu_destroy(sub);
    }
    // items must not change or go away while the callback is set, since its address is what
    // jbox_objectlist_itemtrack reads.
    jpopupmenu_setitemcallback(objectlistItemTrack, &items);
    BoxWatch watch(box, view);
    const long r = jpopupmenu_popup_abovebox(menu, box, view, -60, 0);
    jpopupmenu_setitemcallback(nullptr, nullptr);
    // The choice is looked up in the list by its id, so the category does not matter. Nothing is
    // inserted without a view, or when the watched box component disappeared while the menu was
    // open.
    if (symbol *cls = jbox_objectlist_classforid(items, r); cls && view && watch.alive())
        object_method(view, gensym("insertboxtext"), box, cls->name);
    jpopupmenu_destroy(menu);
}
