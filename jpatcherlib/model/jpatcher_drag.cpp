// Drags into a patcher: the patcher offers actions for the dragged items by
// their role, and each action, called once per item on the drop, makes a box,
// a message box or a change of the patcher through the drag's helpers and the
// editing controller.
#include "jpatcherlib/model/jpatcher_drag.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jdrag.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchercontrollergeometry.h"
#include "kiv/jpatcherquery.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/prototype.h"
#include "kiv/sndfile.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jbox_private.h"

using kiv::box::asPatcher;
using kiv::box::sym;
using Table = t_jpatcher_dragaction;

namespace {

// Functions of different signatures are stored as the one `method` type, by way of void *. The
// compiler no longer checks the arguments after this cast, so whoever calls the method must pass
// just what the function declares.
template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void *>(f));
}

// ---- action tables ----

const Table kModule[] = {{"drag_module", "Insert the contents of %s in module mode", nullptr}, {}};
// In these tables the empty last entry is the end mark: jpatcher_dragadd stops at its null action.
// The first field must also be a name in kActions, because that is where the method behind an
// offered action gets registered.
const Table kPatcherModule[] = {{"drag_patchermodule", "Create a bpatcher with %s in module mode", nullptr}, {}};
const Table kObject[] = {{"drag_object_new", "Create a new instance of %s", nullptr}, {}};
// Offered when the dragged attribute object has no "getformat" method, so the choices that need
// argument formats or current values are left out.
const Table kDocAttribute[] = {
    {"drag_attr_attrui", "Create an attrui object with this attribute", nullptr},
    {"drag_attr_noargs", "Create a message box with this attribute name", nullptr},
    {}};
// Offered when the item answers "getformat", the query from which drag_attr_dollarargs builds its
// arguments.
const Table kAttribute[] = {
    {"drag_attr_attrui", "Create an attrui object with this attribute", nullptr},
    {"drag_attr_dollarargs", "Create a message box with this attribute", nullptr},
    {"drag_attr_values", "Create a message box with this attribute's current values", nullptr},
    {}};
const Table kMessage[] = {{"drag_message", "Create a message box with this message name", nullptr}, {}};
const Table kPatcher[] = {
    {"drag_patcher_abstraction", "Create an instance of %s as an abstraction", nullptr},
    {"drag_patcher_subpatcher", "Create a subpatcher with the contents of %s", nullptr},
    {"drag_patcher_insert", "Insert the contents of %s into the patcher", nullptr},
    {"drag_patcher_bpatcher", "Create a bpatcher with the contents of %s", nullptr},
    {"drag_patcher_open", "Open %s in a new window", nullptr},
    {}};
const Table kPrototype[] = {{"drag_prototype", "Create a new instance of the %s prototype", nullptr}, {}};
// These names differ from those in kPatcher, but kActions maps them to the same functions,
// patcherInsert and patcherBpatcher.
const Table kClipping[] = {
    {"drag_clipping_patcher", "Insert the contents of %s into the patcher", nullptr},
    {"drag_clipping_bpatcher", "Create a bpatcher with the contents of %s", nullptr},
    {}};
// The third field is the word that fileMessage puts before the file name. It travels as a symbol
// through jdrag_add and comes back as the action's `extra`; here the message box reads "read" and
// then the name.
const Table kImageFile[] = {
    {"drag_image_fpic", "Create an fpic object that loads %s", nullptr},
    {"drag_image_embedded", "Create an embedded image from %s", nullptr},
    {"drag_file_message", "Create a message box with 'read %s'", "read"},
    {}};
// drag_file_message is shared by several tables, and the word beside it is what makes the message
// differ: "open" here, "read" for images, "plug" for plug-ins.
const Table kAudioFile[] = {
    {"drag_audiofile_sfplay", "Create an sfplay~ object with %s", nullptr},
    {"drag_audiofile_buffer", "Create a buffer~ object with %s", nullptr},
    {"drag_file_message", "Create a message box with 'open %s'", "open"},
    {}};
const Table kPfftPatcher[] = {{"drag_patcher_pfft", "Create a pfft~ object with %s", nullptr}, {}};
const Table kPolyPatcher[] = {{"drag_patcher_poly", "Create a poly~ object with %s", nullptr}, {}};
const Table kAudioPlugin[] = {
    {"drag_audioplugin_vst", "Create a vst~ object with %s", nullptr},
    {"drag_file_message", "Create a message box with 'plug %s'", "plug"},
    {}};
const Table kMovieFile[] = {
    {"drag_movie_qtmovie", "Create an rvx.qt.movie object that loads %s", nullptr},
    {"drag_movie_imovie", "Create an imovie object with %s", nullptr},
    {"drag_file_message", "Create a message box with 'read %s'", "read"},
    {}};
const Table kJavascript[] = {
    {"drag_javascript_jsui", "Create a jsui object that loads %s", nullptr},
    {"drag_javascript_js", "Create a js object that loads %s", nullptr},
    {}};
const Table kTextFile[] = {
    {"drag_text_text", "Create a text object that loads %s", nullptr},
    {"drag_file_message", "Create a message box with 'read %s'", "read"},
    {}};
const Table kShader[] = {
    {"drag_shader_slab", "Create a rvx.gl.slab object that loads %s", nullptr},
    {"drag_shader_shader", "Create a rvx.gl.shader object that loads %s", nullptr},
    {}};
const Table kZundsp[] = {{"drag_zundsp", "Create a zun~ object with %s", nullptr}, {}};
const Table kZunrvx[] = {{"drag_zunrvx", "Create a rvx.zun object with %s", nullptr}, {}};
const Table kWebpage[] = {{"drag_webpage_jweb", "Create a web browser object that loads %s", nullptr}, {}};
const Table kFolder[] = {
    {"drag_folder_umenu", "Create a umenu object populated with the contents of %s", nullptr},
    {"drag_folder_folder", "Create a folder object that loads %s", nullptr},
    {}};
const Table kFile[] = {{"drag_file_message", "Create a message box with 'read %s'", "read"}, {}};
// These descriptions hold no %s, so the item name passed along with the table doesn't show in
// them.
const Table kColor[] = {
    {"drag_color_bg", "Set the background color", nullptr},
    {"drag_color_editingbg", "Set the editing background color", nullptr},
    {}};

// The roles of an unlocked patcher of the "box" namespace after "attribute"
// and "message", in the order they are tried.
struct RoleTable {
    const char *role;
    const Table *table;
};
// The first matching role wins, so order matters: a drag that is both "audiofile" and "file" gets
// the audio actions because "file" stands near the end. A general role moved forward would hide
// the specific ones after it.
const RoleTable kRoles[] = {
    {"patcher", kPatcher},          {"helpfile", kPatcher},         {"object", kObject},
    {"prototype", kPrototype},      {"clipping", kClipping},        {"imagefile", kImageFile},
    {"vectorimagefile", kImageFile}, {"audiofile", kAudioFile},      {"pfft_patcher", kPfftPatcher},
    {"poly_patcher", kPolyPatcher}, {"audioplugin", kAudioPlugin},  {"moviefile", kMovieFile},
    {"javascript", kJavascript},    {"textfile", kTextFile},        {"shader", kShader},
    {"zundsp", kZundsp},            {"zunrvx", kZunrvx},            {"webpage", kWebpage},
    {"folder", kFolder},            {"file", kFile},                {"color", kColor},
};

// ---- items ----

bool hasRole(t_object *drag, const char *role) { return jdrag_matchdragrole(drag, gensym(role), 0) != 0; }

// The item's name, plain or quoted for box text; copied at once, the drag's
// buffer is reused by the next call.
std::string itemString(t_object *drag, long index, bool quoted)
{
    // A null answer becomes an empty string, which is what many of the actions test before they do
    // anything.
    const char *s = jdrag_getitemstring(drag, index, quoted ? 1 : 0, 0);
    return s ? std::string(s) : std::string();
}

symbol *itemName(t_object *item)
{
    // The item writes its name through this pointer, so a missing item, or one that leaves the
    // pointer alone, gives null.
    symbol *name = nullptr;
    if (item)
        object_method(item, gensym("getname"), &name);
    return name;
}

bool viewLocked(t_object *patcher, t_object *view)
{
    // The view's own lock decides when there is a view. The patcher's flag counts just when none
    // is given, and something that is not a patcher reads as unlocked.
    if (view)
        return object_attr_getlong(view, sym<"locked">()) != 0;
    t_jpatcher *x = asPatcher(patcher);
    return x && x->locked;
}

// Names the rect that belongs to what the view shows, so that setBoxRect changes the rect the user
// sees. Without a view it is the patching rect.
symbol *rectNameFor(t_object *view)
{
    return view && object_attr_getlong(view, sym<"presentation">()) ? sym<"presentation_rect">()
                                                                      : sym<"patching_rect">();
}

t_object *controllerOf(t_object *patcher) { return asPatcher(patcher) ? jpatcher_get_controller(patcher) : nullptr; }

// The box dictionary of a box-attribute format whose first "%s" stands for
// the item. The item is stored as one symbol under the "@key" before the
// "%s" after the rest is read: a name's quotes or "@" words never reach the
// text reader, where they could add or change attributes.
t_dictionary *boxDictionary(const char *format, const std::string &item)
{
    std::string text = format;
    size_t at = text.find("%s");
    // A format without a place for the item is read as it stands, and the item is ignored.
    if (at == std::string::npos)
        return dictionary_fromtext(text.c_str());
    // Finds the key by walking back from "%s": first over the spaces, then to the nearest '@'. In
    // "@kivclass jweb @url %s" that gives "url". The test for 0 keeps at - 1 from wrapping round
    // when "%s" opens the format, a case answered with null just below.
    size_t keyEnd = text.find_last_not_of(' ', at == 0 ? 0 : at - 1);
    size_t keyStart = keyEnd == std::string::npos ? std::string::npos : text.rfind('@', keyEnd);
    if (at == 0 || keyStart == std::string::npos)
        return nullptr;
    const std::string key = text.substr(keyStart + 1, keyEnd - keyStart);
    // The 0 holds the item's place so that the key still has a value when the text is read:
    // "@kivclass jweb @url %s" is parsed as "@kivclass jweb @url 0", and the real name is stored
    // under "url" afterwards.
    text.replace(at, 2, "0");
    t_dictionary *d = dictionary_fromtext(text.c_str());
    if (d)
        dictionary_appendsym(d, gensym(key.c_str()), gensym(item.c_str()));
    return d;
}

t_object *makeBox(t_object *drag, t_object *view, t_dictionary *d, long index)
{
    // A null dictionary gives a null box, so callers can pass the result of boxDictionary or
    // dictionary_fromtext straight in and test just the box.
    return d ? jdrag_createobject(drag, view, &d->d_obj, index) : nullptr;
}

// An object box "classname item".
t_object *makeNewobj(t_object *drag, t_object *view, const char *classname, const std::string &item)
{
    // `classname` may be several words, such as "rvx.gl.slab foo @file". They go in as one symbol,
    // and the item follows as the value of the last word.
    return jdrag_createnewobj(drag, view, gensym(classname), item.c_str());
}

void boxAtom(t_atom *a, t_object *box) { atom_setobj(a, box); }

// Changes after a box is made are one undo step with its making.
struct Transaction {
    // May be null, and then both ends of the transaction do nothing. Actions that can work without
    // a controller rely on this.
    t_object *controller;
    Transaction(t_object *c, const char *name) : controller(c)
    {
        if (controller)
            jpatchercontroller_begintransaction_localized(controller, name);
    }
    // Ending in the destructor closes the step on each early return too, so an action that gives
    // up halfway doesn't leave a transaction open.
    ~Transaction()
    {
        if (controller)
            jpatchercontroller_endtransaction(controller);
    }
    // A copy would end the same transaction a second time.
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
};

void setBoxAttr(t_object *controller, t_object *box, symbol *attribute, long n, t_atom *values)
{
    // The controller takes boxes as a list of atoms, here a list of one. Without a controller the
    // value is set directly on the box, which keeps patcherModule and attrAttrui working in that
    // case.
    t_atom a;
    boxAtom(&a, box);
    if (controller)
        jpatchercontroller_setattr(controller, 1, &a, attribute, n, values);
    else
        object_attr_setvalueof(box, attribute, n, values);
}

void setBoxRect(t_object *controller, t_object *box, t_object *view, const t_rect &r)
{
    // Both branches set the rect of the given view, the same one jbox_get_rect_for_view reads, so
    // a rect read, enlarged and written back stays in one coordinate space.
    if (controller)
        jpatchercontroller_setboxrect(controller, 1, box, rectNameFor(view), &r);
    else
        jbox_set_rect_for_view(box, view, &r);
}

// The file contents pasted at the drop point.
void pasteAtDrop(t_object *patcher, t_object *drag, t_object *view, const std::string &name)
{
    t_object *controller = controllerOf(patcher);
    if (!controller || name.empty())
        return;
    // The position comes from the drag itself, since an action is handed no coordinates.
    double x = 0, y = 0;
    jdrag_getlocation(drag, &x, &y);
    // The controller is told the view for the length of the paste and has it cleared afterwards,
    // so later work through the controller doesn't go on using the view of this drop.
    jpatchercontroller_setpatcherview(controller, view);
    jpatchercontroller_pastefileat(controller, gensym(name.c_str()), 0, x, y);
    jpatchercontroller_setpatcherview(controller, nullptr);
}

// ---- actions: (patcher, drag, item index, view, extra) ----

#define DRAG_ACTION(name) void name(t_object *patcher, t_object *drag, long index, t_object *view, void *extra)

// In this group the quoted name goes into box text, where a name with spaces must stay one word.
DRAG_ACTION(folderFolder) { makeNewobj(drag, view, "folder", itemString(drag, index, true)); }
DRAG_ACTION(zunrvx) { makeNewobj(drag, view, "rvx.zun @zun", itemString(drag, index, true)); }
DRAG_ACTION(zundsp) { makeNewobj(drag, view, "zun~ @zun", itemString(drag, index, true)); }
DRAG_ACTION(shaderSlab) { makeNewobj(drag, view, "rvx.gl.slab foo @file", itemString(drag, index, true)); }
DRAG_ACTION(shaderShader)
{
    makeNewobj(drag, view, "rvx.gl.shader foo @name new_shader @file", itemString(drag, index, true));
}
DRAG_ACTION(textText) { makeNewobj(drag, view, "text", itemString(drag, index, true)); }
DRAG_ACTION(javascriptJs) { makeNewobj(drag, view, "js", itemString(drag, index, true)); }
DRAG_ACTION(movieQtmovie) { makeNewobj(drag, view, "rvx.qt.movie @moviename", itemString(drag, index, true)); }
DRAG_ACTION(audiopluginVst) { makeNewobj(drag, view, "vst~", itemString(drag, index, true)); }
DRAG_ACTION(patcherPoly) { makeNewobj(drag, view, "poly~", itemString(drag, index, false)); }
DRAG_ACTION(patcherPfft) { makeNewobj(drag, view, "pfft~", itemString(drag, index, false)); }

DRAG_ACTION(audiofileSfplay)
{
    // The plain name is right here: it is sent as one symbol in an "open" message and never passes
    // through box text.
    std::string name = itemString(drag, index, false);
    t_object *box = makeNewobj(drag, view, "sfplay~", "2");
    t_object *object = box ? jbox_get_object(box) : nullptr;
    // A box that is its own object has no separate sfplay~ behind it to receive "open", so the new
    // box is left as made.
    if (!object || object == box || name.empty())
        return;
    t_atom a;
    atom_setsym(&a, gensym(name.c_str()));
    object_method_typed(object, gensym("open"), 1, &a, nullptr);
}

// The channel count of a sound file found on the search path, or 0.
long channelCount(const std::string &name)
{
    char buffer[MAX_PATH_CHARS];
    // The search gets a writable copy of fixed size. A name that fills the buffer leaves no room
    // for the ending zero and counts as not found.
    if (name.empty() || name.size() >= sizeof buffer)
        return 0;
    std::strcpy(buffer, name.c_str());
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(buffer, &path, &type, nullptr, 0) != 0)
        return 0;
    // Zeroed so that `inst` and `mark` are null unless the header reader sets them; the tests
    // below free just what was handed over.
    t_sndfileinfo info{};
    // The type the search found reads the header.
    if (sndfile_info(buffer, path, type, &info) != 0)
        return 0;
    if (info.inst)
        sysmem_freeptr(info.inst);
    if (info.mark)
        sysmem_freeptr(info.mark);
    return info.nchans > 0 ? long(info.nchans) : 0;
}

DRAG_ACTION(audiofileBuffer)
{
    // Two forms of one name: the quoted one for the box text, the plain one for the file search in
    // channelCount.
    std::string quoted = itemString(drag, index, true);
    long channels = channelCount(itemString(drag, index, false));
    // The name is given twice, first as the buffer's name and then as its file. With a quoted form
    // of drum.aif and 2 channels the arguments are "drum.aif drum.aif -1 2"; when the count is
    // unknown the last number is left off.
    std::string args = quoted + " " + quoted + " -1";
    if (channels > 0)
        args += " " + std::to_string(channels);
    makeNewobj(drag, view, "buffer~", args);
}

DRAG_ACTION(folderUmenu)
{
    // The item need not come last in the format. boxDictionary takes the key just before "%s",
    // here "prefix", and the attributes after it are read as usual.
    makeBox(drag, view,
            boxDictionary("@kivclass umenu @prefix %s @autopopulate 1 @depth 1", itemString(drag, index, false)),
            index);
}
DRAG_ACTION(webpageJweb)
{
    makeBox(drag, view, boxDictionary("@kivclass jweb @url %s", itemString(drag, index, false)), index);
}
DRAG_ACTION(javascriptJsui)
{
    makeBox(drag, view, boxDictionary("@kivclass jsui @filename %s", itemString(drag, index, false)), index);
}
DRAG_ACTION(movieImovie)
{
    makeBox(drag, view, boxDictionary("@kivclass imovie @name %s", itemString(drag, index, false)), index);
}
DRAG_ACTION(imageEmbedded)
{
    // Differs from imageFpic by "@embed 1" alone.
    makeBox(drag, view, boxDictionary("@kivclass fpic @embed 1 @pic %s", itemString(drag, index, false)), index);
}
DRAG_ACTION(imageFpic)
{
    makeBox(drag, view, boxDictionary("@kivclass fpic @pic %s", itemString(drag, index, false)), index);
}
DRAG_ACTION(patcherBpatcher)
{
    makeBox(drag, view, boxDictionary("@kivclass bpatcher @embed 1 @name %s", itemString(drag, index, false)),
            index);
}

DRAG_ACTION(patcherAbstraction)
{
    std::string name = itemString(drag, index, false);
    if (name.empty())
        return;
    t_dictionary *d = dictionary_fromtext("@kivclass newobj");
    if (!d)
        return;
    // The name is stored as a string under "text" after the dictionary is read, so spaces or '@'
    // in a file name are not taken for dictionary syntax.
    dictionary_appendstring(d, sym<"text">(), name.c_str());
    makeBox(drag, view, d, index);
}

DRAG_ACTION(patcherSubpatcher)
{
    std::string name = itemString(drag, index, false);
    t_object *controller = controllerOf(patcher);
    if (name.empty() || !controller)
        return;
    // Opened before the box is made, so that one undo removes both the box and the contents pasted
    // into it.
    Transaction step(controller, "drop");
    // The box text needs the quoted name, while the paste below looks the file up by the plain
    // one.
    t_object *box = makeNewobj(drag, view, "p", itemString(drag, index, true));
    // The contents go into the object inside the box, so nothing is pasted when the box or its
    // object could not be made.
    if (t_object *object = box ? jbox_get_object(box) : nullptr)
        jpatchercontroller_pastefileintoobject(controller, object, gensym(name.c_str()), 0);
}

DRAG_ACTION(patcherInsert) { pasteAtDrop(patcher, drag, view, itemString(drag, index, false)); }

DRAG_ACTION(patcherOpen)
{
    std::string name = itemString(drag, index, false);
    // The receiver is whatever object is bound to the symbol "kiv"; with nothing bound the action
    // does nothing.
    auto *kiv = static_cast<t_object *>(sym<"kiv">()->thing);
    if (!kiv || name.empty())
        return;
    t_atom av[2];
    // "openfile" gets two symbols: a fresh unique one first, then the file name.
    atom_setsym(av, symbol_unique());
    atom_setsym(av + 1, gensym(name.c_str()));
    object_method_typed(kiv, gensym("openfile"), 2, av, nullptr);
}

DRAG_ACTION(module)
{
    std::string name = itemString(drag, index, false);
    t_object *controller = controllerOf(patcher);
    if (name.empty() || !controller)
        return;
    Transaction step(controller, "drop");
    // The paste reports no list of what it made. The boxes present beforehand are therefore
    // remembered, and those missing from the set afterwards are the new ones. The set must be
    // filled before pasteAtDrop runs.
    std::unordered_set<t_object *> before;
    for (t_object *b = jpatcher_getfirstobject(patcher); b; b = jbox_get_nextobject(b))
        before.insert(b);
    pasteAtDrop(patcher, drag, view, name);
    // The pasted boxes keep the module's order among themselves: its last
    // box is the last new one in the list.
    t_object *last = nullptr;
    for (t_object *b = jpatcher_getfirstobject(patcher); b; b = jbox_get_nextobject(b))
        if (!before.count(b))
            last = b;
    // The box's own class: a bpatcher's class name is that of its patcher.
    if (!last || object_classname(last) != sym<"bpatcher">())
        return;
    // Room for the module's frame: 12 more in width and 36 more in height, so a 200 by 100 box
    // becomes 212 by 136. patcherModule adds the same amounts, and the two should stay equal.
    t_rect r{};
    if (jbox_get_rect_for_view(last, view, &r) == 0) {
        r.width += 12;
        r.height += 36;
        setBoxRect(controller, last, view, r);
    }
    t_atom on;
    atom_setlong(&on, 1);
    setBoxAttr(controller, last, sym<"modulemode">(), 1, &on);
}

// The module area of a patcher: the rect of its box named "moduleinterface"
// as the patcher opens, else (0, 0, 200, 100).
t_rect moduleArea(t_object *inner)
{
    // The default stands in three cases: no inner patcher, no box of that name, or a rect that
    // could not be read.
    t_rect area{0, 0, 200, 100};
    t_object *box = inner ? jpatcher_getnamedbox(inner, sym<"moduleinterface">()) : nullptr;
    if (!box)
        return area;
    t_rect r{};
    // The area must be measured in the layout the patcher will open in, as the named box can have
    // a different place and size in each.
    bool presentation = object_attr_getlong(inner, sym<"openinpresentation">()) != 0;
    if ((presentation ? jbox_get_presentation_rect(box, &r) : jbox_get_patching_rect(box, &r)) == 0)
        area = r;
    return area;
}

DRAG_ACTION(patcherModule)
{
    std::string name = itemString(drag, index, false);
    t_object *controller = controllerOf(patcher);
    if (name.empty())
        return;
    // The controller may be null here, unlike in module(). The step then does nothing, and
    // setBoxRect and setBoxAttr write to the box directly.
    Transaction step(controller, "drop");
    t_object *box =
        makeBox(drag, view, boxDictionary("@kivclass bpatcher @embed 1 @modulemode 1 @name %s", name), index);
    if (!box)
        return;
    t_object *object = jbox_get_object(box);
    // The object is asked for its patcher, and the answer is checked before use. Anything that is
    // not a patcher becomes null, which moduleArea answers with its default size.
    auto *inner = object ? static_cast<t_object *>(object_method(object, sym<"subpatcher">(), nullptr, nullptr))
                         : nullptr;
    if (inner && !jpatcher_is_patcher(inner))
        inner = nullptr;
    t_rect area = moduleArea(inner);
    t_rect r{};
    if (jbox_get_rect_for_view(box, view, &r) == 0) {
        r.width = area.width + 12;
        r.height = area.height + 36;
        setBoxRect(controller, box, view, r);
    }
    // The offset moves the area's top left corner to the bpatcher's own. For an area at (30, 40)
    // of 200 by 100 the box becomes 212 by 136 and its offset (-30, -40).
    t_atom offset[2];
    atom_setfloat(offset, -area.x);
    atom_setfloat(offset + 1, -area.y);
    setBoxAttr(controller, box, sym<"offset">(), 2, offset);
}

DRAG_ACTION(objectNew)
{
    std::string name = itemString(drag, index, false);
    if (name.empty())
        return;
    t_jpatcher *x = asPatcher(patcher);
    // The class is looked up in the patcher's own namespace, with "box" as the fallback.
    // jpatcher_acceptsdrag checks that namespace as well before it offers this action to a patcher
    // outside "box".
    symbol *ns = x && x->classnamespace && x->classnamespace != sym<"">() ? x->classnamespace : sym<"box">();
    symbol *cls = gensym(name.c_str());
    t_class *c = class_findbyname(ns, cls);
    // A user interface class is a box in its own right and is made by its class name. Other names,
    // unknown ones included, take the path below and become the text of a "newobj" box.
    if (c && class_is_ui(c)) {
        t_dictionary *d = dictionary_new();
        if (!d)
            return;
        dictionary_appendsym(d, sym<"kivclass">(), cls);
        t_object *box = makeBox(drag, view, d, index);
        // These three boxes are of little use until something is typed, so the view starts editing
        // at once. Without a view the box is just made.
        if (box && view && (cls == sym<"newobj">() || cls == sym<"message">() || cls == sym<"comment">())) {
            t_atom a;
            atom_setobj(&a, box);
            object_method_typed(view, sym<"begineditbox">(), 1, &a, nullptr);
        }
        return;
    }
    // The box is made empty and its text is put in afterwards through the patcher's first view,
    // which need not be the view of the drop. Without a view the box stays empty.
    t_object *box = makeBox(drag, view, dictionary_fromtext("@kivclass newobj"), index);
    t_object *first = jpatcher_get_firstview(patcher);
    if (box && first)
        object_method(first, sym<"insertboxtext">(), box, cls->name);
}

DRAG_ACTION(message)
{
    symbol *name = itemName(jdrag_getobject(drag, index));
    if (!name)
        return;
    t_dictionary *d = nullptr;
    // Message names that stand for a type get a box that sends it: "int" a number box, "float" a
    // flonum, "bang" a button. "list" and "anything" get a message box with "$1 $2", and other
    // names a message box holding the name itself.
    if (name == sym<"int">())
        d = boxDictionary("@kivclass number @text %s", name->name);
    else if (name == sym<"float">())
        d = boxDictionary("@kivclass flonum @text %s", name->name);
    else if (name == sym<"bang">())
        d = dictionary_fromtext("@kivclass button");
    else if (name == sym<"list">() || name == sym<"anything">())
        d = dictionary_fromtext("@kivclass message @text \"$1 $2\"");
    else
        d = boxDictionary("@kivclass message @text %s", name->name);
    makeBox(drag, view, d, index);
}

DRAG_ACTION(attrAttrui)
{
    symbol *name = itemName(jdrag_getobject(drag, index));
    t_object *controller = controllerOf(patcher);
    if (!name)
        return;
    Transaction step(controller, "drop");
    t_object *box = makeBox(drag, view, dictionary_fromtext("@kivclass newobj @text attrui"), index);
    if (!box)
        return;
    t_atom a;
    // The box starts as a bare attrui, and the attribute name is then set as a value, so it never
    // has to pass through box text.
    atom_setsym(&a, name);
    setBoxAttr(controller, box, sym<"attr">(), 1, &a);
}

// What the attribute item tells about itself for a message box.
struct AttrItem {
    t_object *object = nullptr;
    bool boxattr = false;
    // Stays null when the item has no "getmsgname" method; attrNoargs and attrDollarargs then make
    // no box.
    symbol *msgname = nullptr;
};

AttrItem attrItem(t_object *drag, long index)
{
    AttrItem a;
    a.object = jdrag_getobject(drag, index);
    if (!a.object)
        return a;
    // Each query is first checked with zgetfn because items need not have both methods. The answer
    // is written as a long, so it lands in a long and not in the bool.
    long flag = 0;
    if (zgetfn(a.object, gensym("sendboxattr")))
        object_method(a.object, gensym("sendboxattr"), &flag);
    a.boxattr = flag != 0;
    if (zgetfn(a.object, gensym("getmsgname")))
        object_method(a.object, gensym("getmsgname"), &a.msgname);
    return a;
}

// A message box of the first word and the atoms; a box attribute goes
// behind "sendbox".
void attrMessage(t_object *drag, t_object *view, bool boxattr, symbol *first, const std::vector<t_atom> &rest)
{
    std::vector<t_atom> atoms;
    // For a box attribute the name moves from the message word to the first atom: "color" with 1 0
    // 0 1 becomes "sendbox color 1 0 0 1", otherwise "color 1 0 0 1". `first` must be stored
    // before it is overwritten.
    if (boxattr) {
        atoms.resize(1);
        atom_setsym(atoms.data(), first);
        first = sym<"sendbox">();
    }
    atoms.insert(atoms.end(), rest.begin(), rest.end());
    jdrag_createmessage(drag, view, first, long(atoms.size()), atoms.empty() ? nullptr : atoms.data());
}

// The list an item answers to a query of (long *, t_atom **), at most limit
// atoms (0: all).
std::vector<t_atom> itemList(t_object *object, const char *query, long limit)
{
    std::vector<t_atom> out;
    if (!object || !zgetfn(object, gensym(query)))
        return out;
    long ac = 0;
    t_atom *av = nullptr;
    object_method(object, gensym(query), &ac, &av);
    if (av) {
        // With a limit of 16, an answer of 20 atoms is cut to 16, and a limit of 0 keeps them all.
        // A negative count gives an empty list.
        long n = limit > 0 && ac > limit ? limit : ac;
        out.assign(av, av + (n > 0 ? n : 0));
        // The item hands over the array it allocated, so it is freed here once its atoms are
        // copied.
        sysmem_freeptr(av);
    }
    return out;
}

DRAG_ACTION(attrNoargs)
{
    AttrItem a = attrItem(drag, index);
    if (a.msgname)
        attrMessage(drag, view, a.boxattr, a.msgname, {});
}

DRAG_ACTION(attrDollarargs)
{
    AttrItem a = attrItem(drag, index);
    // An item without "getformat" gives an empty list, and the message then holds just the name.
    // The limit keeps attributes with long formats to 16 arguments.
    if (a.msgname)
        attrMessage(drag, view, a.boxattr, a.msgname, itemList(a.object, "getformat", 16));
}

DRAG_ACTION(attrValues)
{
    AttrItem a = attrItem(drag, index);
    // The values go behind the name from "getname", not the one from "getmsgname" that the two
    // actions above use. With no values there is no message box.
    symbol *name = itemName(a.object);
    if (!name)
        return;
    std::vector<t_atom> values = itemList(a.object, "getcurrentvalue", 0);
    if (!values.empty())
        attrMessage(drag, view, a.boxattr, name, values);
}

DRAG_ACTION(prototype)
{
    symbol *name = jdrag_getitemsymbol(drag, index);
    if (!name || name == sym<"">())
        return;
    t_dictionary *d = nullptr;
    prototype_getdictionary(nullptr, name, &d);
    if (!d)
        return;
    t_dictionary *box = nullptr;
    t_object *boxes = nullptr;
    if (dictionary_getatomarray(d, sym<"boxes">(), &boxes) == 0 && boxes) {
        t_atom first;
        t_object *entry = nullptr, *inner = nullptr;
        // Only the first entry of "boxes" is used, so a prototype yields one box. The type and
        // class are checked at each level before the casts, since the dictionary's contents come
        // from a file.
        if (atomarray_getindex(reinterpret_cast<t_atomarray *>(boxes), 0, &first) == 0 &&
            atom_gettype(&first) == A_OBJ)
            entry = static_cast<t_object *>(atom_getobj(&first));
        if (entry && object_classname(entry) == sym<"dictionary">() &&
            dictionary_getdictionary(reinterpret_cast<t_dictionary *>(entry), sym<"box">(), &inner) == 0 &&
            inner && object_classname(inner) == sym<"dictionary">())
            box = dictionary_clone(reinterpret_cast<t_dictionary *>(inner));
    }
    object_free(d);
    if (!box)
        return;
    // The stored name is removed first, so the box carries the name it was dragged under and not
    // one saved in the prototype.
    dictionary_deleteentry(box, sym<"prototypename">());
    dictionary_appendsym(box, sym<"prototypename">(), name);
    makeBox(drag, view, box, index);
}

DRAG_ACTION(fileMessage)
{
    // jpatcher_dragadd turned the table's word into this symbol; an action added without one makes
    // no box.
    auto *word = static_cast<symbol *>(extra);
    std::string name = itemString(drag, index, false);
    if (!word || name.empty())
        return;
    t_atom a;
    // The whole file name is one atom, so spaces in it don't split it into several arguments.
    atom_setsym(&a, gensym(name.c_str()));
    jdrag_createmessage(drag, view, word, 1, &a);
}

// The item index is not used: jpatcher_setdragcolor reads the first item, so with several colors
// dragged each call sets the same one.
DRAG_ACTION(colorBg) { jpatcher_setdragcolor(patcher, drag, sym<"bgcolor">()); }
DRAG_ACTION(colorEditingBg) { jpatcher_setdragcolor(patcher, drag, sym<"editing_bgcolor">()); }

#undef DRAG_ACTION

struct ActionMethod {
    const char *name;
    method m;
};
// Maps action names to functions for jpatcher_drag_addmethods. An action offered by a table needs
// its name here, spelled the same, or the patcher has no method to answer it.
const ActionMethod kActions[] = {
    {"drag_attr_dollarargs", asMethod(attrDollarargs)},
    {"drag_attr_noargs", asMethod(attrNoargs)},
    {"drag_attr_values", asMethod(attrValues)},
    {"drag_attr_attrui", asMethod(attrAttrui)},
    {"drag_message", asMethod(message)},
    {"drag_patcher_abstraction", asMethod(patcherAbstraction)},
    {"drag_patcher_subpatcher", asMethod(patcherSubpatcher)},
    {"drag_patcher_insert", asMethod(patcherInsert)},
    {"drag_patcher_bpatcher", asMethod(patcherBpatcher)},
    {"drag_patcher_open", asMethod(patcherOpen)},
    {"drag_object_new", asMethod(objectNew)},
    {"drag_prototype", asMethod(prototype)},
    {"drag_clipping_patcher", asMethod(patcherInsert)},
    {"drag_clipping_bpatcher", asMethod(patcherBpatcher)},
    {"drag_clipping_open", asMethod(patcherOpen)},
    {"drag_file_message", asMethod(fileMessage)},
    {"drag_image_fpic", asMethod(imageFpic)},
    {"drag_image_embedded", asMethod(imageEmbedded)},
    {"drag_audiofile_sfplay", asMethod(audiofileSfplay)},
    {"drag_audiofile_buffer", asMethod(audiofileBuffer)},
    {"drag_patcher_pfft", asMethod(patcherPfft)},
    {"drag_patcher_poly", asMethod(patcherPoly)},
    {"drag_audioplugin_vst", asMethod(audiopluginVst)},
    {"drag_movie_imovie", asMethod(movieImovie)},
    {"drag_movie_qtmovie", asMethod(movieQtmovie)},
    {"drag_javascript_jsui", asMethod(javascriptJsui)},
    {"drag_javascript_js", asMethod(javascriptJs)},
    {"drag_text_text", asMethod(textText)},
    {"drag_shader_shader", asMethod(shaderShader)},
    {"drag_shader_slab", asMethod(shaderSlab)},
    {"drag_zundsp", asMethod(zundsp)},
    {"drag_zunrvx", asMethod(zunrvx)},
    {"drag_webpage_jweb", asMethod(webpageJweb)},
    {"drag_folder_umenu", asMethod(folderUmenu)},
    {"drag_folder_folder", asMethod(folderFolder)},
    {"drag_color_bg", asMethod(colorBg)},
    {"drag_color_editingbg", asMethod(colorEditingBg)},
    {"drag_module", asMethod(module)},
    {"drag_patchermodule", asMethod(patcherModule)},
};

void sendDragActive(t_object *view, long flag)
{
    // Views without a "dragactive" method are passed over. The flag is widened to pointer size
    // because object_method passes its arguments untyped.
    if (view && zgetfn(view, gensym("dragactive")))
        object_method(view, gensym("dragactive"), reinterpret_cast<void *>(flag));
}

} // namespace

namespace kiv::patcher {

std::string dragDescription(const char *format, const char *item)
{
    // Replaces just the first "%s" by plain text substitution, not by printf. Percent signs in a
    // file name are copied as they stand, and a null format or item counts as empty.
    std::string text = format ? format : "";
    if (size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, item ? item : "");
    // The description holds at most 2,047 bytes; a cut never splits a
    // character.
    constexpr size_t kMax = 2047;
    if (text.size() > kMax) {
        // text[end] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
        // moves back to the character's first byte: with a character at bytes 2046 to 2048 the cut
        // goes from 2047 to 2046 and drops it whole.
        size_t end = kMax;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
    }
    return text;
}

} // namespace kiv::patcher

extern "C" {

long jpatcher_dragadd(t_object *patcher, t_object *drag, const Table *table, const char *item)
{
    if (!drag || !table)
        return 0;
    long n = 0;
    for (const Table *e = table; e->action; ++e, ++n) {
        // The format is translated before the name goes in, since the translation is looked up by
        // the text that still holds "%s".
        std::string description = kiv::patcher::dragDescription(str_tr(e->description), item);
        jdrag_add(drag, patcher, gensym(e->action), description.c_str(), e->extra ? gensym(e->extra) : nullptr);
    }
    return n;
}

long jpatcher_acceptsdrag_locked(t_object *patcher, t_object *drag)
{
    if (!drag)
        return 0;
    // A locked patcher takes modules and nothing else. "module" is tried first, so a drag with
    // both roles has its contents inserted rather than wrapped in a bpatcher.
    const Table *table = hasRole(drag, "module")          ? kModule
                         : hasRole(drag, "patchermodule") ? kPatcherModule
                                                          : nullptr;
    if (!table)
        return 0;
    return jpatcher_dragadd(patcher, drag, table, itemString(drag, 0, false).c_str()) > 0 ? 1 : 0;
}

long jpatcher_acceptsdrag(t_object *patcher, t_object *drag, t_object *view)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !drag)
        return 0;
    // The lock is tested before the namespace, so the module actions are offered in a locked
    // patcher of any namespace.
    if (viewLocked(patcher, view))
        return jpatcher_acceptsdrag_locked(patcher, drag);
    // Outside the "box" namespace the one thing accepted is an object whose class exists in the
    // patcher's own namespace; the roles below don't apply there.
    if (!jpatcher_is_box_namespace(patcher)) {
        if (!hasRole(drag, "object"))
            return 0;
        std::string name = itemString(drag, 0, false);
        if (name.empty() || !x->classnamespace || !class_findbyname(x->classnamespace, gensym(name.c_str())))
            return 0;
        return jpatcher_dragadd(patcher, drag, kObject, name.c_str()) > 0 ? 1 : 0;
    }
    const Table *table = nullptr;
    std::string item;
    // "attribute" and "message" come before kRoles and leave `item` empty, because their
    // descriptions name no item.
    if (hasRole(drag, "attribute")) {
        t_object *object = jdrag_getobject(drag, 0);
        table = object && zgetfn(object, gensym("getformat")) ? kAttribute : kDocAttribute;
    } else if (hasRole(drag, "message")) {
        table = kMessage;
    } else {
        for (const RoleTable &r : kRoles)
            if (hasRole(drag, r.role)) {
                table = r.table;
                // The description names the first item even when several are dragged; on the drop
                // each action call fetches its own item by index.
                item = itemString(drag, 0, false);
                break;
            }
    }
    if (!table)
        return 0;
    return jpatcher_dragadd(patcher, drag, table, item.c_str()) > 0 ? 1 : 0;
}

void jpatcher_dragenter(t_object *patcher, t_object *drag, t_object *view)
{
    if (asPatcher(patcher))
        sendDragActive(view, 1);
}

void jpatcher_dragexit(t_object *patcher, t_object *drag, t_object *view)
{
    if (asPatcher(patcher))
        sendDragActive(view, 0);
}

// Moves need no work, but the method is still registered so that the patcher answers "dragmove".
void jpatcher_dragmove(t_object *, t_object *, t_object *) {}

void jpatcher_dragdrop(t_object *patcher, t_object *drag, t_object *view, void *, double x, double y)
{
    if (!asPatcher(patcher))
        return;
    if (drag)
        jdrag_process_drop(drag, patcher, view, sym<"dropaction">(), x, y);
    // Sent after the drop is processed, and also when there was no drag, so the view doesn't stay
    // marked as active.
    sendDragActive(view, 0);
}

long jpatcher_setdragcolor(t_object *patcher, t_object *drag, symbol *attribute)
{
    t_object *item = drag ? jdrag_getobject(drag, 0) : nullptr;
    t_object *controller = controllerOf(patcher);
    if (!item || !controller || !attribute)
        return -1;
    long ac = 0;
    t_atom *av = nullptr;
    long r = -1;
    // Three components are the least accepted and four the most passed on: 3 go through as 3, and
    // 5 are cut to 4. Otherwise the result stays -1.
    if (object_attr_getvalueof(item, sym<"color">(), &ac, &av) == 0 && av && ac >= 3)
        r = jpatchercontroller_setpatcherattr(controller, attribute, ac >= 4 ? 4 : ac, av);
    // Freed outside the test above, so an array that came with an error or with too few values is
    // released too.
    if (av)
        sysmem_freeptr(av);
    return r;
}

long jpatcher_clearifunlocked(t_object *view, long *out)
{
    // A missing view counts as unlocked. `out` is cleared just in the unlocked case; when locked,
    // the caller's value is left alone.
    long locked = view ? (object_attr_getlong(view, sym<"locked">()) != 0) : 0;
    if (!locked && out)
        *out = 0;
    return locked;
}

void jpatcher_drag_addmethods(t_class *c)
{
    if (!c)
        return;
    // A_CANT marks methods with untyped arguments: they are called from C with the declared
    // parameters and cannot be reached by a message in a patcher.
    class_addmethod(c, asMethod(jpatcher_acceptsdrag), "acceptsdrag", A_CANT, 0);
    class_addmethod(c, asMethod(jpatcher_dragenter), "dragenter", A_CANT, 0);
    class_addmethod(c, asMethod(jpatcher_dragexit), "dragexit", A_CANT, 0);
    class_addmethod(c, asMethod(jpatcher_dragmove), "dragmove", A_CANT, 0);
    class_addmethod(c, asMethod(jpatcher_dragdrop), "dragdrop", A_CANT, 0);
    for (const ActionMethod &a : kActions)
        class_addmethod(c, a.m, a.name, A_CANT, 0);
}

} // extern "C"
