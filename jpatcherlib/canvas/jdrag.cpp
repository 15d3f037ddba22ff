// Drag records of in-process drags: the items a drag carries, the actions a
// target offers, the drop procedure and the boxes a drop makes.
//
// A drag travels through the GUI library as the text of its address. Every
// drag is kept in a registry while it lives, and a text is only turned back
// into a drag when it parses exactly and names a registered one: nothing at
// the address is read before that.
#include "kiv/jdrag.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/jdrag_private.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/globalsymbol.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/legacycompat.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace {

// Going through void * lets functions of unlike signatures share one registration type. The
// signature is lost on the way, so whoever calls the stored pointer must cast it back or pass
// matching arguments.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

symbol *S(const char *s) { return gensym(s); }

} // namespace

extern "C" {

// One drag. The ob field must stay first, because t_object * and t_jdrag * are cast into each
// other throughout. The object works in one of two modes: with inquiry null it gathers actions for
// a real drop, with inquiry set it records which roles an object asks for and with which message.
typedef struct _jdrag {
    t_object ob;
    t_linklist *items;
    t_linklist *actions;
    // The juce::Component the drag starts from. jdrag_start fills it from the first item when it
    // is still null.
    void *sourcecomponent;
    // Screen position where jdrag_process_drop opens the action menu. The drop position below it
    // is separate and becomes the patching position of new boxes.
    t_int32 globalx, globaly;
    t_int32 dropx, dropy;
    // Set to 1 before each action runs and open to change by the first item's object.
    // jdrag_createobject turns it into a creation flag.
    long selectdropped;
    // Valid for one box: jdrag_createobject places the next box above this one and then clears the
    // field.
    t_object *boxlocation;
    t_linklist *inquiry;
    // Index of the first inquiry record that has no message yet. Records before it are complete.
    t_int32 inquirymark;
} t_jdrag;

// One thing being dragged. The class has no free method, so object is borrowed and stays the
// business of whoever added it.
typedef struct _dragitem {
    t_object ob;
    t_object *object;
    t_jdrag_getcomponent getcomponent;
} t_dragitem;

// One choice offered by a drop target. The description is the action's own copy, freed with it,
// while drag, receiver and arg are plain pointers that this class leaves alone.
typedef struct _dropaction {
    t_object ob;
    t_object *drag;
    char *description;
    symbol *method;
    t_object *receiver;
    void *arg;
} t_dropaction;

using t_inquiryrecord = t_jdrag_inquiry;

// A colour as a draggable object. Its name is the text under which colourDrags() keeps the drag,
// and dragrole is read through the attribute of that name when a target asks for the role.
typedef struct _colordrag {
    t_object ob;
    symbol *dragrole;
    double color[4];
    symbol *name;
} t_colordrag;

} // extern "C"

namespace {

// These stay null until their class is made. The creating functions test them and give up instead
// of allocating without a class.
t_class *s_jdrag_class = nullptr;
t_class *s_dragitem_class = nullptr;
t_class *s_dropaction_class = nullptr;
t_class *s_colordrag_class = nullptr;

// Live drags: a text is accepted only when it names one of these.
std::unordered_set<t_object *> &liveDrags()
{
    // Allocated once and not deleted, so the set is still there for a drag freed while static
    // objects are being destroyed at exit.
    static auto *set = new std::unordered_set<t_object *>;
    return *set;
}

// Drags whose drop is running, with how deep, and those of them whose drag
// ended meanwhile: the drop's menu runs a modal loop in which the container
// ends the drag, and the chosen action still needs the record.
std::unordered_map<t_object *, int> &droppingDrags()
{
    static auto *map = new std::unordered_map<t_object *, int>;
    return *map;
}
std::unordered_set<t_object *> &endedWhileDropping()
{
    static auto *set = new std::unordered_set<t_object *>;
    return *set;
}

// Keeps a drag alive for the length of one jdrag_process_drop call. Holds on the same drag nest by
// counting: with two active, the inner destructor lowers the count from 2 to 1 and returns, and
// the outer one reaches 0 and carries out a release that was put off meanwhile.
struct DropHold {
    t_object *drag;
    explicit DropHold(t_object *d) : drag(d) { ++droppingDrags()[drag]; }
    ~DropHold()
    {
        auto it = droppingDrags().find(drag);
        // The entry is missing when the drag was freed outright during the drop, since
        // jdrag_free_m removes it. The pointer is then stale and must not be used.
        if (it == droppingDrags().end() || --it->second > 0)
            return;
        // This has to come before jdrag_release, which would otherwise find the drag still
        // dropping and merely put the release off again.
        droppingDrags().erase(it);
        if (endedWhileDropping().erase(drag))
            jdrag_release(drag);
    }
    // A copy would lower the count a second time without having raised it.
    DropHold(const DropHold &) = delete;
    DropHold &operator=(const DropHold &) = delete;
};

// The cached drag of each colour text; they live as long as the process.
std::unordered_map<std::string, t_object *> &colourDrags()
{
    static auto *map = new std::unordered_map<std::string, t_object *>;
    return *map;
}

// Texts handed out as const char *: valid until the next call of the same
// function. Strings grow as needed, so nothing is cut.
std::string s_jdrag_encoded;
std::string s_jdrag_itemstring;

// The gate for public entry points: a null, foreign or already freed pointer gives null, decided
// by address alone without reading from it. Code here calls it again after handing control to
// other objects, because they may have freed the drag.
t_jdrag *asDrag(t_object *x)
{
    if (!x || !liveDrags().count(x))
        return nullptr;
    return reinterpret_cast<t_jdrag *>(x);
}

// Null for a missing drag and for an index outside 0 to size - 1, so callers can pass an index on
// unchecked.
t_dragitem *itemAt(t_jdrag *d, long index)
{
    if (!d || !d->items || index < 0 || index >= linklist_getsize(d->items))
        return nullptr;
    return static_cast<t_dragitem *>(linklist_getindex(d->items, index));
}

// Negative indexes give null too. jdrag_process_drop relies on this when a menu id of 0 becomes
// index -1.
t_dropaction *actionAt(t_jdrag *d, long index)
{
    if (!d || !d->actions || index < 0 || index >= linklist_getsize(d->actions))
        return nullptr;
    return static_cast<t_dropaction *>(linklist_getindex(d->actions, index));
}

// The item object's "getname" answer, or null.
symbol *itemName(t_dragitem *item)
{
    // Objects without a getname method are not sent the message, so they simply count as nameless.
    if (!item || !item->object || !zgetfn(item->object, S("getname")))
        return nullptr;
    symbol *name = nullptr;
    object_method(item->object, S("getname"), &name);
    return name;
}

// Reads the first atom of an attribute's value and ignores further ones. False means the object
// lacks the attribute or it has no value, and *value is then left as it was.
bool propertyValue(t_object *o, symbol *attribute, t_atom *value)
{
    if (!o || !attribute || !object_attr_get(o, attribute))
        return false;
    long ac = 0;
    t_atom *av = nullptr;
    bool got = false;
    if (object_attr_getvalueof(o, attribute, &ac, &av) == KERNEL_ERR_NONE && av && ac > 0) {
        *value = av[0];
        got = true;
    }
    // The array is released even when the call failed or returned no atoms, as it may have been
    // allocated all the same.
    if (av)
        sysmem_freeptr(av);
    return got;
}

// Replaces successive literal "%s" in a format with the values, in order;
// every other character (other '%' included) is kept as it is. Texts from
// translations and item names never go through printf.
std::string fillFormat(const char *format, std::initializer_list<const char *> values)
{
    std::string out;
    if (!format)
        return out;
    auto next = values.begin();
    for (const char *p = format; *p; ++p) {
        // With the values "a.wav" and "read", "Read %s into this object (using message %s)"
        // becomes "Read a.wav into this object (using message read)". Inserted text is not scanned
        // again, so a "%s" inside a file name stays, and so does a placeholder left over once the
        // values run out.
        if (p[0] == '%' && p[1] == 's' && next != values.end()) {
            out += *next ? *next : "";
            ++next;
            // Steps onto the 's'; the loop's own increment then passes it.
            ++p;
            continue;
        }
        out += *p;
    }
    return out;
}

// The first literal "%s" of the text replaced by value; nothing else changes.
std::string replaceFirst(const char *text, const char *value)
{
    std::string out = text ? text : "";
    size_t at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, value ? value : "");
    return out;
}

// Gives the message to each record added since the last call. If an object asks for two roles and
// then adds "read", records 0 and 1 both get "read" and the mark becomes 2; a role asked
// afterwards belongs to the next add. An add with no new role before it changes nothing.
void completeInquiry(t_jdrag *d, symbol *m)
{
    if (!d || !d->inquiry)
        return;
    long n = long(linklist_getsize(d->inquiry));
    for (long i = d->inquirymark; i < n; ++i)
        if (auto *r = static_cast<t_inquiryrecord *>(linklist_getindex(d->inquiry, i)))
            r->method = m ? m : S("");
    d->inquirymark = t_int32(n);
}

// Appends in call order, and that order has meaning at the drop: index 0 is the default action and
// index 1 the one for the Option key. The description is copied, so the caller's string may go
// away.
void appendAction(t_jdrag *d, t_object *object, symbol *m, const std::string &description, void *arg)
{
    if (!d || !s_dropaction_class)
        return;
    auto *a = static_cast<t_dropaction *>(object_alloc(s_dropaction_class));
    if (!a)
        return;
    a->drag = &d->ob;
    a->description = reinterpret_cast<char *>(sysmem_newptr(t_ptr_size(description.size() + 1)));
    if (a->description)
        std::memcpy(a->description, description.c_str(), description.size() + 1);
    a->method = m;
    a->receiver = object;
    a->arg = arg;
    // Makes the list on demand, in case the drag has none.
    if (!d->actions)
        d->actions = linklist_new();
    linklist_append(d->actions, a);
}

// The first item's unquoted name, copied (the item-string buffer is shared).
std::string firstItemName(t_object *drag) { return std::string(jdrag_getitemstring(drag, 0, 0, 0)); }

// False also when there is no box or it has no patcher. It decides whether a connect action is
// offered, since that action adds a box and a cord to the patcher.
bool patcherUnlocked(t_object *box)
{
    t_object *patcher = box ? jbox_get_patcher(box) : nullptr;
    return patcher && !jpatcher_get_locked(patcher);
}

// Offers the variant that leaves the target as it is and feeds it from a new message box. The
// message symbol travels as the action's argument, and the text is filled with the message first
// and the item name second.
void addConnect(t_jdrag *d, t_object *box, symbol *message, const std::string &name)
{
    std::string text =
        fillFormat(str_tr("Connect a message box containing %s %s to this object"), {message->name, name.c_str()});
    appendAction(d, box, S("drag_jbox_connect"), text, message);
}

// ---- class methods ----

void *jdrag_new_m()
{
    if (!s_jdrag_class)
        return nullptr;
    auto *d = static_cast<t_jdrag *>(object_alloc(s_jdrag_class));
    if (!d)
        return nullptr;
    d->items = linklist_new();
    d->actions = linklist_new();
    d->sourcecomponent = nullptr;
    d->globalx = d->globaly = d->dropx = d->dropy = 0;
    d->selectdropped = 0;
    d->boxlocation = nullptr;
    d->inquiry = nullptr;
    d->inquirymark = 0;
    // From here on asDrag and jdrag_fromstring accept the drag, so it is registered last, with its
    // fields set.
    liveDrags().insert(&d->ob);
    return d;
}

void jdrag_free_m(t_jdrag *d)
{
    // The registries are cleared before the lists are freed, so anything that asks about this drag
    // while its contents go is told it does not exist. A DropHold still open on it then does
    // nothing.
    liveDrags().erase(&d->ob);
    droppingDrags().erase(&d->ob);
    endedWhileDropping().erase(&d->ob);
    // The map is keyed by colour text, so the drag has to be searched for by value. The loop must
    // stop after the erase, which invalidates the iterator.
    for (auto it = colourDrags().begin(); it != colourDrags().end(); ++it)
        if (it->second == &d->ob) {
            colourDrags().erase(it);
            break;
        }
    if (d->items)
        object_free(d->items);
    if (d->actions)
        object_free(d->actions);
    if (d->inquiry)
        object_free(d->inquiry);
    d->items = d->actions = d->inquiry = nullptr;
}

void jdrag_setglobalcoords_m(t_jdrag *d, long x, long y) { jdrag_setglobalcoords(&d->ob, x, y); }
long jdrag_matchdragrole_m(t_jdrag *d, symbol *role, long flags) { return jdrag_matchdragrole(&d->ob, role, flags); }
t_object *jdrag_getobject_m(t_jdrag *d, long index) { return jdrag_getobject(&d->ob, index); }

void dropaction_free_m(t_dropaction *a)
{
    if (a->description)
        sysmem_freeptr(a->description);
    a->description = nullptr;
}

void *colordrag_new_m(symbol *name, double r, double g, double b, double a)
{
    if (!s_colordrag_class)
        return nullptr;
    auto *c = static_cast<t_colordrag *>(object_alloc(s_colordrag_class));
    if (!c)
        return nullptr;
    // This value is what makes jdrag_matchdragrole succeed for the role "color".
    c->dragrole = S("color");
    c->color[0] = r;
    c->color[1] = g;
    c->color[2] = b;
    c->color[3] = a;
    c->name = name;
    return c;
}

// The colour's entry goes with it; the drag it was stored as is its owner's.
void colordrag_free_m(t_colordrag *c)
{
    // Erasing a key that is absent does nothing, which covers a colour freed before its drag was
    // stored.
    if (c->name)
        colourDrags().erase(c->name->name);
}

// Answers the message itemName sends, so a colour drag's item string is its colour text.
void colordrag_getname_m(t_colordrag *c, symbol **name)
{
    if (name)
        *name = c->name;
}

// Parses exactly the "%p" form of a non-null address: "0x" and lower-case
// hex digits without leading zeros, so one drag has one text.
bool parseAddress(const char *text, uintptr_t *out)
{
    if (!text || text[0] != '0' || text[1] != 'x')
        return false;
    const char *p = text + 2;
    size_t n = std::strlen(p);
    // Two hex digits per byte is the most an address can have, 16 on a 64-bit system, so the
    // shifting below cannot lose bits. Refusing a leading zero also refuses "0x0".
    if (n == 0 || n > sizeof(uintptr_t) * 2 || *p == '0')
        return false;
    uintptr_t v = 0;
    for (; *p; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else
            return false;
        // For "0x1f" the value goes from 0 to 1 and then to 1 * 16 + 15 = 31.
        v = (v << 4) | uintptr_t(digit);
    }
    if (!v)
        return false;
    *out = v;
    return true;
}

// Makes a box through the view's patcher's controller and clears the view
// it was told afterwards.
t_object *createThroughController(t_object *view, t_dictionary *d, long flags)
{
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    t_object *controller = patcher ? jpatcher_get_controller(patcher) : nullptr;
    if (!controller) {
        // The dictionary belongs to this function from the call on. Without a controller to pass
        // it to, it is freed here, so callers must not touch it after a null result.
        object_free(d);
        return nullptr;
    }
    jpatchercontroller_setpatcherview(controller, view);
    t_object *box = jpatchercontroller_createobject(controller, d, flags);
    jpatchercontroller_setpatcherview(controller, nullptr);
    return box;
}

} // namespace

extern "C" {

// Can be called any number of times; the work is done once. jdrag_new calls it, so no separate
// start-up step is needed before the first drag.
void jdrag_initclass(void)
{
    if (s_jdrag_class)
        return;
    t_class *c = class_new("jdrag", as_method(jdrag_new_m), as_method(jdrag_free_m), sizeof(t_jdrag), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(jdrag_setglobalcoords_m), "setglobalcoords", A_CANT, 0);
    class_addmethod(c, as_method(jdrag_matchdragrole_m), "matchdragrole", A_CANT, 0);
    class_addmethod(c, as_method(jdrag_getobject_m), "getobject", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_jdrag_class = c;

    // These two are not registered by name. Their instances come from object_alloc with the static
    // class pointers.
    s_dragitem_class = class_new("dragitem", nullptr, nullptr, sizeof(t_dragitem), nullptr, 0);
    s_dropaction_class =
        class_new("dropaction", nullptr, as_method(dropaction_free_m), sizeof(t_dropaction), nullptr, 0);
}

// Runs when the first colour text is requested. The class pointer is stored at the very end, so a
// colour cannot be made before its attributes are in place.
static void colordrag_initclass()
{
    if (s_colordrag_class)
        return;
    t_class *c = class_new("colordrag", as_method(colordrag_new_m), as_method(colordrag_free_m), sizeof(t_colordrag),
                           nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(colordrag_getname_m), "getname", A_CANT, 0);
    // jdrag_matchdragrole compares attributes, not struct fields, so without this one a colour
    // would match no role.
    if (t_object *role =
            attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_colordrag, dragrole))))
        class_addattr(c, role);
    if (t_object *colour = attr_offset_array_new("color", S("float64"), 4, 0, nullptr,
                                                 as_method(jgraphics_attr_setrgba), 0,
                                                 long(offsetof(t_colordrag, color)))) {
        class_addattr(c, colour);
        class_attr_addattr_parse(c, "color", "paint", S("long"), 0, "1");
    }
    class_register(CLASS_NOBOX, c);
    s_colordrag_class = c;
}

t_object *jdrag_new(void)
{
    jdrag_initclass();
    return static_cast<t_object *>(jdrag_new_m());
}

// Items keep the order in which they are added. Item 0 counts most: it gives the name in action
// texts, the component the drag starts from and the say over selection. Without a getcomponent
// callback the component is looked up through the view.
void jdrag_addsource(t_object *drag, t_object *object, t_jdrag_getcomponent getcomponent)
{
    t_jdrag *d = asDrag(drag);
    if (!d || !s_dragitem_class)
        return;
    auto *item = static_cast<t_dragitem *>(object_alloc(s_dragitem_class));
    if (!item)
        return;
    item->object = object;
    item->getcomponent = getcomponent;
    linklist_append(d->items, item);
}

const char *jdrag_tostring(t_object *drag)
{
    char buf[32];
    // parseAddress accepts just this form, so the two must change together. The buffer has ample
    // room for "0x", 16 digits and the terminator.
    std::snprintf(buf, sizeof buf, "%p", static_cast<void *>(drag));
    s_jdrag_encoded = buf;
    return s_jdrag_encoded.c_str();
}

// The inverse of jdrag_tostring. The text may come from a drag that began elsewhere or has already
// ended, and both cases give null.
t_object *jdrag_fromstring(const char *text)
{
    uintptr_t v = 0;
    if (!parseAddress(text, &v))
        return nullptr;
    auto *o = reinterpret_cast<t_object *>(v);
    // Membership first: only a registered drag is ever dereferenced.
    if (!liveDrags().count(o))
        return nullptr;
    // A second test on the registered object itself: it must still carry a live object's mark and
    // be of the jdrag class.
    if (o->o_magic != OB_MAGIC || object_classname(o) != S("jdrag"))
        return nullptr;
    return o;
}

const char *jdrag_color_tostring(double red, double green, double blue, double alpha)
{
    jdrag_initclass();
    colordrag_initclass();
    // The key holds 8 bits per channel, so nearly equal colours share a drag: a red of 0.2 and one
    // of 0.2001 both become 51. The shared colour object keeps the unrounded values of the first
    // request.
    const std::string key = juce::Colour::fromFloatRGBA(float(red), float(green), float(blue), float(alpha)).toString().toStdString();
    auto found = colourDrags().find(key);
    if (found != colourDrags().end())
        return jdrag_tostring(found->second);
    auto *colour = static_cast<t_object *>(colordrag_new_m(S(key.c_str()), red, green, blue, alpha));
    t_object *drag = jdrag_new();
    // Either allocation can fail alone, so whichever succeeded is freed again.
    if (!colour || !drag) {
        if (colour)
            object_free(colour);
        if (drag)
            object_free(drag);
        return nullptr;
    }
    jdrag_addsource(drag, colour, nullptr);
    // Being in this map is what makes jdrag_release keep the drag, so the same text can be dragged
    // again and again.
    colourDrags()[key] = drag;
    return jdrag_tostring(drag);
}

long jdrag_livecount(void) { return long(liveDrags().size()); }

// Ends a drag, with four outcomes: an unknown or already freed pointer is ignored, a cached colour
// drag is kept, a drag whose drop is running is marked and freed by the last DropHold, and any
// other is freed at once.
void jdrag_release(t_object *drag)
{
    t_jdrag *d = asDrag(drag);
    if (!d)
        return;
    for (const auto &entry : colourDrags())
        if (entry.second == drag)
            return;
    if (droppingDrags().count(drag)) {
        endedWhileDropping().insert(drag);
        return;
    }
    object_free(drag);
}

t_object *jdrag_getobject(t_object *drag, long index)
{
    t_dragitem *item = itemAt(asDrag(drag), index);
    return item ? item->object : nullptr;
}

long jdrag_itemcount(t_object *drag)
{
    t_jdrag *d = asDrag(drag);
    return d && d->items ? long(linklist_getsize(d->items)) : 0;
}

// Does not return null: a missing item or name gives an empty string. The flags matter only when
// quoting. The result lies in a shared buffer, so copy it before asking for another item.
const char *jdrag_getitemstring(t_object *drag, long index, long quote, long flags)
{
    symbol *name = itemName(itemAt(asDrag(drag), index));
    if (!name || !name->name) {
        s_jdrag_itemstring.clear();
        return s_jdrag_itemstring.c_str();
    }
    if (!quote) {
        s_jdrag_itemstring = name->name;
        return s_jdrag_itemstring.c_str();
    }
    // Quoting adds at most a few characters on each side.
    std::string buf(std::strlen(name->name) + 16, '\0');
    quotestring_copy(name->name, buf.data(), flags);
    // Assigning from the C string ends at the terminator and drops the unused zero bytes of the 16
    // spare characters.
    s_jdrag_itemstring = buf.c_str();
    return s_jdrag_itemstring.c_str();
}

// Reduces an item's name to a bare file name: first the folder goes, then a suffix belonging to
// the listed file types.
t_symbol *jdrag_getitemsymbol(t_object *drag, long index)
{
    std::string name = jdrag_getitemstring(drag, index, 0, 0);
    if (name.empty())
        return S("");
    if (path_namehasseparators(name.c_str(), nullptr)) {
        short vol = 0;
        char filename[MAX_PATH_CHARS] = {0};
        // A name too long for the path buffers skips the lookup and takes the plain-text route
        // below.
        if (name.size() < MAX_PATH_CHARS && path_frompathname(name.c_str(), &vol, filename) == 0 && filename[0]) {
            name = filename;
        } else {
            size_t slash = name.find_last_of('/');
            // For "/a/b/drum.x" the last slash is at 4, which leaves "drum.x".
            if (slash != std::string::npos)
                name = name.substr(slash + 1);
        }
    }
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, TYPELIST_KIVFILES, &count);
    std::string buf = name;
    // One more zero byte, giving the in-place edit a terminated, writable buffer.
    buf.resize(name.size() + 1);
    fileformat_stripsuffix(buf.data(), types, count);
    return S(buf.c_str());
}

// Gives one atom per item, to be freed by the caller with sysmem_freeptr. Nameless items get the
// empty symbol instead of being skipped, so atom i always belongs to item i.
void jdrag_attribute_getnames(t_object *drag, long *count, t_atom **atoms)
{
    long n = jdrag_itemcount(drag);
    if (count)
        *count = n;
    if (!atoms)
        return;
    *atoms = n > 0 ? reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom) * size_t(n)))) : nullptr;
    // The count is reset as well, so a failed allocation cannot leave a count without atoms behind
    // it.
    if (!*atoms) {
        if (count)
            *count = 0;
        return;
    }
    t_jdrag *d = asDrag(drag);
    for (long i = 0; i < n; ++i) {
        symbol *name = itemName(itemAt(d, i));
        atom_setsym(*atoms + i, name ? name : S(""));
    }
}

// The position is the one jdrag_process_drop rounded and stored, so it is 0, 0 before a drop.
// Either pointer may be null.
void jdrag_getlocation(t_object *drag, double *x, double *y)
{
    t_jdrag *d = asDrag(drag);
    if (x)
        *x = d ? d->dropx : 0;
    if (y)
        *y = d ? d->dropy : 0;
}

void jdrag_setglobalcoords(t_object *drag, long x, long y)
{
    if (t_jdrag *d = asDrag(drag)) {
        d->globalx = t_int32(x);
        d->globaly = t_int32(y);
    }
}

void jdrag_setboxlocation(t_object *drag, t_object *box)
{
    if (t_jdrag *d = asDrag(drag))
        d->boxlocation = box;
}

// Bit 0 of flags chooses between "some item matches" and "all items match". If two of three items
// have the wanted value, flags 0 answers 0 and flags 1 answers 1. An item without the attribute
// counts as a mismatch.
long jdrag_matchproperty(t_object *drag, t_symbol *attribute, t_atom *value, long flags)
{
    t_jdrag *d = asDrag(drag);
    if (!d || !value)
        return 0;
    long n = jdrag_itemcount(drag);
    // Without this test an empty drag would match everything in the all-items mode, where the
    // answer starts at 1.
    if (n == 0)
        return 0;
    const bool any = (flags & 1) != 0;
    long answer = any ? 0 : 1;
    for (long i = 0; i < n; ++i) {
        t_dragitem *item = itemAt(d, i);
        t_atom v;
        bool has = item && propertyValue(item->object, attribute, &v);
        if (!any) {
            if (!has || !atom_equal(&v, value))
                return 0;
        } else if (has && atom_equal(&v, value)) {
            answer = 1;
        }
    }
    return answer;
}

long jdrag_matchdragrole(t_object *drag, t_symbol *role, long flags)
{
    t_jdrag *d = asDrag(drag);
    if (!d)
        return 0;
    // During an inquiry the answer is 1 for each role, so the object's handler enters the branches
    // it would take for a real drag and reveals the message it adds there. The message stays empty
    // until completeInquiry supplies it.
    if (d->inquiry) {
        auto *r = reinterpret_cast<t_inquiryrecord *>(sysmem_newptr(sizeof(t_inquiryrecord)));
        if (r) {
            r->role = role;
            r->method = S("");
            linklist_append(d->inquiry, r);
        }
        return 1;
    }
    t_atom want;
    atom_setsym(&want, role);
    return jdrag_matchproperty(drag, S("dragrole"), &want, flags);
}

// Offers an action to the user, or during an inquiry just notes its message for the roles asked
// since the last add. The arg pointer is handed to the action's method later and must stay valid
// until then.
void jdrag_add(t_object *drag, t_object *object, t_symbol *method, const char *description, void *arg)
{
    t_jdrag *d = asDrag(drag);
    if (!d)
        return;
    if (d->inquiry) {
        completeInquiry(d, method);
        return;
    }
    appendAction(d, object, method, description ? description : "", arg);
}

void jdrag_clearactions(t_object *drag)
{
    t_jdrag *d = asDrag(drag);
    if (!d)
        return;
    t_linklist *old = d->actions;
    // The new list is in place before the old one is freed, so the drag does not point at a dying
    // list meanwhile.
    d->actions = linklist_new();
    if (old)
        object_free(old);
}

long jdrag_actioncount(t_object *drag)
{
    t_jdrag *d = asDrag(drag);
    return d && d->actions ? long(linklist_getsize(d->actions)) : 0;
}

// The text belongs to the action and is gone once jdrag_clearactions or the end of the drag frees
// it.
const char *jdrag_getactiondescription(t_object *drag, long index)
{
    t_dropaction *a = actionAt(asDrag(drag), index);
    return a && a->description ? a->description : "";
}

// Adds the read action first and the connect action second. If nothing else is offered, a plain
// drop therefore reads the file and a drop with Option held makes the message box, both without a
// menu.
void jdrag_box_add(t_object *drag, t_object *box, t_symbol *message)
{
    t_jdrag *d = asDrag(drag);
    if (!d || !message)
        return;
    if (d->inquiry) {
        completeInquiry(d, message);
        return;
    }
    const std::string name = firstItemName(drag);
    appendAction(d, box, S("drag_jbox_message"),
                 fillFormat(str_tr("Read %s into this object (using message %s)"), {name.c_str(), message->name}),
                 message);
    if (patcherUnlocked(box))
        addConnect(d, box, message, name);
}

void jdrag_object_add(t_object *drag, t_object *object, t_symbol *message)
{
    t_jdrag *d = asDrag(drag);
    if (!d || !message)
        return;
    if (d->inquiry) {
        completeInquiry(d, message);
        return;
    }
    const std::string name = firstItemName(drag);
    appendAction(d, nullptr, S("drag_newobj_message"), fillFormat(str_tr("Read %s into this object"), {name.c_str()}),
                 message);
    // The object's box is looked up in its obex under "#B". An object without one gets just the
    // read action.
    t_object *box = nullptr;
    if (object && object_obex_lookup(object, S("#B"), &box) == KERNEL_ERR_NONE && box && patcherUnlocked(box))
        addConnect(d, box, message, name);
}

// Chooses one action and runs it once per item. With no action nothing happens, with one it runs,
// with two the Option key picks the second, and with three or more a menu decides and the key has
// no effect.
void jdrag_process_drop(t_object *drag, t_object *receiver, t_object *view, t_symbol *, double x, double y)
{
    t_jdrag *d = asDrag(drag);
    if (!d)
        return;
    DropHold hold(drag);
    d->dropx = t_int32(std::lround(x));
    d->dropy = t_int32(std::lround(y));
    const long n = jdrag_actioncount(drag);
    long chosen = 0;
    if (n >= 2 && OptionKeyDown())
        chosen = 1;
    if (n >= 3) {
        symbol *first = itemName(itemAt(d, 0));
        const char *firstName = first && first->name ? first->name : "";
        t_jpopupmenu *menu = jpopupmenu_create();
        if (!menu)
            return;
        jpopupmenu_setstandardstyle(menu, 1, 0, 12);
        for (long i = 0; i < n; ++i) {
            t_dropaction *a = actionAt(d, i);
            // A description may still hold a "%s" for the item name, so "Play %s" shows as "Play
            // drum.wav".
            const std::string text = replaceFirst(a ? a->description : "", firstName);
            // Item ids start at 1, which leaves 0 to mean no choice; index i is id i + 1.
            jpopupmenu_additem(menu, int(i + 1), text.c_str(), nullptr, 0, 0, nullptr);
        }
        t_pt at{double(d->globalx), double(d->globaly)};
        const int id = jpopupmenu_popup(menu, at, 0);
        jpopupmenu_destroy(menu);
        // An id of 0 gives -1, for which actionAt finds nothing, so the loop below runs no action.
        chosen = long(id) - 1;
        // The menu's modal loop may have ended this drag.
        if (!asDrag(drag))
            return;
    }
    const long items = jdrag_itemcount(drag);
    for (long p = 0; p < items; ++p) {
        // Fetched anew for each item, because the previous run may have changed the action list.
        t_dropaction *a = actionAt(d, chosen);
        if (!a || !receiver)
            continue;
        // Reset for each item, so a change made for one does not carry over. The first item's
        // object gets the address and can write another value before the box is created.
        d->selectdropped = 1;
        if (t_object *firstObject = jdrag_getobject(drag, 0))
            if (zgetfn(firstObject, S("selectdropped")))
                object_method(firstObject, S("selectdropped"), &d->selectdropped);
        // The receiver's method gets the drag, the item index widened to pointer size, the view
        // and the action's argument, in that order.
        object_method(receiver, a->method, drag, reinterpret_cast<void *>(t_ptr_int(p)), view, a->arg);
        if (!asDrag(drag))
            return;
    }
}

// Takes over the dictionary whatever the outcome, so callers must not free it. The box goes to the
// drop position, or above the box set by jdrag_setboxlocation.
t_object *jdrag_createobject(t_object *drag, t_object *view, t_object *boxdictionary, long index)
{
    t_jdrag *d = asDrag(drag);
    auto *dict = reinterpret_cast<t_dictionary *>(boxdictionary);
    if (!d || !dict) {
        if (dict)
            object_free(dict);
        return nullptr;
    }
    double px = d->dropx, py = d->dropy;
    long flags = 1;
    if (d->boxlocation) {
        t_rect r{};
        if (jbox_get_rect_for_view(d->boxlocation, view, &r) == KERNEL_ERR_NONE) {
            px = r.x;
            // A box at 100, 200 in the view puts the new one at 100, 160.
            py = r.y - 40;
            flags = 33;
        }
        // Cleared even if the rectangle could not be had, so the next box of this drag is placed
        // by the drop position again.
        d->boxlocation = nullptr;
    }
    // Combines with either start value: 1 becomes 17 and 33 becomes 49.
    if (d->selectdropped)
        flags |= 16;
    t_atom pos[2];
    atom_setfloat(pos + 0, px);
    atom_setfloat(pos + 1, py);
    dictionary_appendatoms(dict, S("patching_position"), 2, pos);
    t_object *box = createThroughController(view, dict, flags);
    // Creating a box runs other objects' code, so the drag is looked up again before its item is
    // told about the new box.
    if (box && asDrag(drag))
        if (t_object *source = jdrag_getobject(drag, index))
            if (zgetfn(source, S("dragobjectcreated")))
                object_method(source, S("dragobjectcreated"), box);
    return box;
}

// The box text is the message, a space and the atoms as text: "read" with the atom drum.wav gives
// "read drum.wav". Without atoms it is the message alone.
t_object *jdrag_createmessage(t_object *drag, t_object *view, t_symbol *message, long argc, t_atom *argv)
{
    if (!asDrag(drag))
        return nullptr;
    t_dictionary *dict = dictionary_sprintf("@kivclass %s", "message");
    if (!dict)
        return nullptr;
    std::string text = message && message->name ? message->name : "";
    if (argc > 0 && argv) {
        long size = 0;
        char *buf = nullptr;
        if (atom_gettext(argc, argv, &size, &buf, 64) == KERNEL_ERR_NONE && buf) {
            text += ' ';
            text += buf;
        }
        if (buf)
            sysmem_freeptr(buf);
    }
    dictionary_appendstring(dict, S("text"), text.c_str());
    return jdrag_createobject(drag, view, reinterpret_cast<t_object *>(dict), 0);
}

// Joins class name and arguments with a space, so "metro" and "500" give "metro 500". The item
// told of the new box is item 0, as in jdrag_createmessage.
t_object *jdrag_createnewobj(t_object *drag, t_object *view, t_symbol *classname, const char *text)
{
    if (!asDrag(drag))
        return nullptr;
    t_dictionary *dict = dictionary_sprintf("@kivclass %s", "newobj");
    if (!dict)
        return nullptr;
    std::string content = classname && classname->name ? classname->name : "";
    content += ' ';
    content += text ? text : "";
    dictionary_appendstring(dict, S("text"), content.c_str());
    return jdrag_createobject(drag, view, reinterpret_cast<t_object *>(dict), 0);
}

// Finds out which roles an object accepts without a real drag. Its own getfilesquery method has
// precedence; otherwise its drag handler is run on a temporary drag in inquiry mode, with no items
// and a null view. If neither yields anything *list is left untouched, so set it to null
// beforehand. The caller frees the result with jdrag_freeinquirylist.
void jdrag_inquire(t_object *object, t_linklist **list)
{
    if (!object || !list)
        return;
    if (method m = zgetfn(object, S("getfilesquery"))) {
        reinterpret_cast<void *(*)(t_object *, t_linklist **)>(reinterpret_cast<void (*)()>(m))(object, list);
        return;
    }
    method m = my_object_getmethod(object, S("acceptsdrag_unlocked"));
    if (!m)
        return;
    t_object *drag = jdrag_new();
    t_jdrag *d = asDrag(drag);
    if (!d)
        return;
    d->inquiry = linklist_new();
    // The records are plain memory from sysmem_newptr, so the list must free them as such and not
    // as objects.
    linklist_flags(d->inquiry, LINKLIST_MEMORY);
    d->inquirymark = 0;
    reinterpret_cast<void *(*)(t_object *, t_object *, t_object *)>(reinterpret_cast<void (*)()>(m))(object, drag,
                                                                                                   nullptr);
    if (asDrag(drag) && d->inquiry && linklist_getsize(d->inquiry) > 0) {
        *list = d->inquiry;
        // Detaches the list before the drag is freed, since jdrag_free_m would free it along with
        // the drag.
        d->inquiry = nullptr;
    }
    if (asDrag(drag))
        object_free(drag);
}

void jdrag_freeinquirylist(t_linklist *list)
{
    if (!list)
        return;
    // Set again because a list filled by an object's getfilesquery need not carry the flag.
    linklist_flags(list, LINKLIST_MEMORY);
    object_free(list);
}

// The item's callback has precedence over the view. Its result is later cast to juce::Component,
// so that is what it must return behind the void pointer.
void *jdrag_getcomponentforobject(t_object *drag, t_object *object, t_jdrag_getcomponent getcomponent, t_object *view)
{
    if (!asDrag(drag))
        return nullptr;
    if (getcomponent)
        return getcomponent(object);
    if (!view || !object)
        return nullptr;
    void *canvas = nullptr;
    object_method(view, S("patchercomponent"), &canvas);
    if (!canvas)
        return nullptr;
    return static_cast<kiv::PatcherComponent *>(canvas)->boxComponentFromBox(object);
}

// Paints the items' components into one image at their relative places; the caller owns it.
// Components of 50 x 20 at 10, 10 and 30 x 30 at 100, 40 span 10, 10 to 130, 70, so the image is
// 120 x 60 and the second is painted at 90, 30.
void *jdrag_makeimage(t_object *drag, t_object *view)
{
    t_jdrag *d = asDrag(drag);
    if (!d)
        return nullptr;
    // Starting with the edges inside out lets the first component set all four.
    int left = 10000000, top = 10000000, right = -10000000, bottom = -10000000;
    std::vector<juce::Component *> parts;
    const long n = jdrag_itemcount(drag);
    for (long i = 0; i < n; ++i) {
        t_dragitem *item = itemAt(d, i);
        if (!item)
            continue;
        auto *c = static_cast<juce::Component *>(
            jdrag_getcomponentforobject(drag, item->object, item->getcomponent, view));
        if (!c)
            continue;
        parts.push_back(c);
        const auto b = c->getScreenBounds();
        left = std::min(left, b.getX());
        top = std::min(top, b.getY());
        right = std::max(right, b.getRight());
        bottom = std::max(bottom, b.getBottom());
    }
    // Also catches components without any area, for which no image could be made.
    if (parts.empty() || right <= left || bottom <= top)
        return nullptr;
    auto *image = new juce::Image(juce::Image::ARGB, right - left, bottom - top, true);
    {
        juce::Graphics g(*image);
        for (juce::Component *c : parts) {
            const auto b = c->getScreenBounds();
            // Restores the origin after each component; otherwise the shifts would add up.
            juce::Graphics::ScopedSaveState state(g);
            g.setOrigin(b.getX() - left, b.getY() - top);
            c->paintEntireComponent(g, false);
        }
    }
    return image;
}

// Returns 1 once the drag is under way. After 0 the drag has been released, so the caller must not
// use it again.
long jdrag_start(t_object *drag, t_object *view)
{
    t_jdrag *d = asDrag(drag);
    if (!d)
        return 0;
    auto *source = static_cast<juce::Component *>(d->sourcecomponent);
    if (!source) {
        if (t_dragitem *item = itemAt(d, 0))
            source = static_cast<juce::Component *>(
                jdrag_getcomponentforobject(drag, item->object, item->getcomponent, view));
        d->sourcecomponent = source;
    }
    auto *container = source ? juce::DragAndDropContainer::findParentDragContainerFor(source) : nullptr;
    if (!container) {
        // Nothing will end this drag: it goes now.
        jdrag_release(drag);
        return 0;
    }
    std::unique_ptr<juce::Image> image(static_cast<juce::Image *>(jdrag_makeimage(drag, view)));
    // Items without components still drag, with a single transparent pixel as their image.
    juce::Image shown = image ? *image : juce::Image(juce::Image::ARGB, 1, 1, true);
    shown.multiplyAllAlphas(0.6f);
    // The address text is all that travels with the drag; a drop target turns it back into the
    // record with jdrag_fromstring.
    container->startDragging(juce::String(jdrag_tostring(drag)), source, juce::ScaledImage(shown), false);
    return 1;
}

} // extern "C"
