// Clipboard texts pasted on an inspector row (see fuzzcases.h): whatever the
// text, the paste ends its edit, and a changed value is one undo step that
// gives the old value back.
//
// Input: first byte the row (an attribute of two object boxes), the rest the
// clipboard text.
#include "fuzzcases.h"

#include <cstdint>
#include <string>
#include <vector>

#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/clipboard.h"
#include "kiv/dictionary.h"
#include "kiv/jdataview.h"
#include "kiv/jinspector.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kivfuzz {

namespace case_inspector {

// The objects live as long as the process and are shared by all inputs, so what one input changes
// the next one sees unless it is undone.
struct Scene {
    t_object *patcher = nullptr;
    t_object *controller = nullptr;
    t_object *boxes[2] = {nullptr, nullptr};
    t_jinspector *inspector = nullptr;
};

// Made once: two object boxes and an inspector of both, as the selection
// inspector makes it.
Scene &scene()
{
    static Scene s;
    // The inspector is the last member to be set, so a non-null one means the whole scene is
    // ready.
    if (s.inspector)
        return s;
    indexmap_initclass();
    jdataview_initclass();
    jinspector_initclass();
    s.patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    if (!s.patcher)
        fail("no patcher");
    s.controller = jpatcher_get_controller(s.patcher);
    s.boxes[0] = newobject_sprintf(s.patcher, "@kivclass newobj @text \"t b\" @patching_position 10 10");
    s.boxes[1] = newobject_sprintf(s.patcher, "@kivclass newobj @text \"t b b\" @patching_position 10 60");
    // The inspector's box goes into a second patcher, apart from the one that holds the inspected
    // boxes and whose controller is asked to undo.
    t_object *holder = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    t_dictionary *d = dictionary_sprintf("@kivclass inspector @patching_rect 0 0 300 400 @boxtarget 1");
    t_atom targets[2];
    // The boxes travel to the inspector as addresses stored in integer atoms, so they have to
    // exist before this dictionary is filled.
    for (int i = 0; i < 2; ++i)
        atom_setlong(targets + i, t_atom_long(reinterpret_cast<uintptr_t>(s.boxes[i])));
    dictionary_appendatoms(d, gensym("inspectees"), 2, targets);
    t_dictionary *outer = dictionary_new();
    // From here d is reached through outer under the key "box", and only outer is freed below.
    dictionary_appenddictionary(outer, gensym("box"), reinterpret_cast<t_object *>(d));
    t_object *box = holder ? newobject_fromdictionary(holder, outer) : nullptr;
    object_free(outer);
    s.inspector = box ? reinterpret_cast<t_jinspector *>(jbox_get_object(box)) : nullptr;
    if (!s.controller || !s.boxes[0] || !s.boxes[1] || !s.inspector)
        fail("the inspector scene cannot be made");
    return s;
}

// Turns an attribute's value into one string per atom, so that two readings compare with a plain
// ==, which also notices a changed number of atoms. A value without atoms gives an empty list.
std::vector<std::string> valueOf(t_object *o, symbol *name)
{
    std::vector<std::string> out;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(o, name, &ac, &av);
    for (long i = 0; i < ac; ++i) {
        char *text = nullptr;
        long len = 0;
        atom_gettext(1, av + i, &len, &text, 0);
        // An atom without text still adds an empty string, which keeps the later atoms at their
        // own positions.
        out.emplace_back(text ? text : "");
        if (text)
            sysmem_freeptr(text);
    }
    if (av)
        sysmem_freeptr(av);
    return out;
}

} // namespace case_inspector

int runInspectorpaste(const uint8_t *data, size_t size)
{
    using namespace case_inspector;
    if (size < 1)
        return 0;
    static const char *const kRows[] = {"textcolor", "fontsize", "fontname", "hidden",
                                        "presentation_rect", "patching_rect", "hint", "fontface"};
    Scene &s = scene();
    // The remainder keeps any byte inside the table of 8 names: byte 10 gives 10 % 8 = 2, the
    // "fontname" row.
    symbol *name = gensym(kRows[data[0] % (sizeof kRows / sizeof *kRows)]);
    t_attreditor *ed = jinspector_geteditor(s.inspector, name);
    // A row without an editor has nothing to paste into, so the input ends here without counting
    // as a failure.
    if (!ed)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    systemclip_puttext(text.c_str(), t_ptr_size(text.size()));

    std::vector<std::string> before[2];
    // Both values are read before the paste, because they decide whether anything changed and what
    // the undo has to bring back.
    for (int i = 0; i < 2; ++i)
        before[i] = valueOf(s.boxes[i], name);
    jinspector_pasteeditor(s.inspector, ed);
    if (s.inspector->editing)
        fail("a paste left its edit running");
    // A change in either box is enough to expect an undo step.
    bool changed = false;
    for (int i = 0; i < 2; ++i)
        changed = changed || valueOf(s.boxes[i], name) != before[i];
    // Text the row does not take may leave both values alone; an undo is asked for only after a
    // real change.
    if (!changed)
        return 0;
    // Undo is called once for both boxes, so a paste recorded as two steps would leave one box
    // changed and fail below. It also puts the shared scene's values back for the next input.
    if (jpatchercontroller_undo(s.controller) != 0)
        fail("a pasted value is no undo step");
    for (int i = 0; i < 2; ++i)
        if (valueOf(s.boxes[i], name) != before[i])
            fail("undoing a paste does not give the old value back");
    return 0;
}

} // namespace kivfuzz
