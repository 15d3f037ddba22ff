// key and keyup: report the keys pressed and released in a patcher window.
// The boxes hear no events themselves: every box joins its outlets to the
// class's four shared outlets, so one send from the key listener reaches all
// boxes of the class at once.
#include "kiv/keys.h"

#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "kiv/attrattr.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"

namespace {

using kiv::objsys::as_method;

enum { kChar, kCode, kMod, kPiCode, kCount };

struct t_keyobj {
    t_object ob;
    t_outlet *out[kCount]; // by outlet index: character, code, modifiers, keycode
};

// One class: its shared outlets (in outlet-index order), the order its boxes
// join them, and its assistance texts.
struct KeyClass {
    const char *name;
    t_outlet **shared[kCount];
    int joinOrder[kCount];
    const char *assist[kCount];
    t_class *cls;
};

KeyClass s_key = {"key",
                  {&g_key_keyout, &g_key_codeout, &g_key_modout, &g_key_picodeout},
                  {kPiCode, kMod, kCode, kChar},
                  {"ASCII Code of Key Pressed", "Platform-Specific Keyboard Code of Key Pressed",
                   "Modifier Keys of Key Pressed", "Platform-Independent Keyboard Code of Key Pressed"},
                  nullptr};

KeyClass s_keyup = {"keyup",
                    {&g_keyup_keyout, &g_keyup_codeout, &g_keyup_modout, &g_keyup_picodeout},
                    {kPiCode, kMod, kChar, kCode},
                    {"ASCII Code of Key Released", "Platform-Specific Keyboard Code of Key Released",
                     "Modifier Keys of Key Released", "Platform-Independent Keyboard Code of Key Released"},
                    nullptr};

void *keyobj_make(KeyClass &k)
{
    // The shared outlets come first: a box whose outlets cannot all be
    // joined is not made.
    for (t_outlet **shared : k.shared) {
        if (!*shared)
            *shared = outlet_new(nullptr, "int");
        if (!*shared)
            return nullptr;
    }
    auto *x = static_cast<t_keyobj *>(object_alloc(k.cls));
    if (!x)
        return nullptr;
    // Made right to left: each new outlet goes to the left of the others.
    for (int i = kCount - 1; i >= 0; --i)
        x->out[i] = intout(x);
    for (int i : k.joinOrder)
        if (x->out[i] && outlet_add(*k.shared[i], x->out[i]) != 0)
            x->out[i] = nullptr; // not joined: nothing to remove at free
    return x;
}

void keyobj_unjoin(KeyClass &k, t_keyobj *x)
{
    for (int i = 0; i < kCount; ++i) {
        if (x->out[i] && *k.shared[i])
            outlet_rm(*k.shared[i], x->out[i]);
        x->out[i] = nullptr;
    }
}

void keyobj_assist(KeyClass &k, long msg, long arg, char *dst)
{
    if (!dst || msg != ASSIST_OUTLET || arg < 0 || arg >= kCount)
        return;
    std::strncpy(dst, k.assist[arg], ASSIST_STRING_MAX - 1);
    dst[ASSIST_STRING_MAX - 1] = 0;
}

void *key_new(symbol *, long, t_atom *) { return keyobj_make(s_key); }
void *keyup_new(symbol *, long, t_atom *) { return keyobj_make(s_keyup); }
void key_free(t_keyobj *x) { keyobj_unjoin(s_key, x); }
void keyup_free(t_keyobj *x) { keyobj_unjoin(s_keyup, x); }
void key_assist(t_keyobj *, void *, long msg, long arg, char *dst) { keyobj_assist(s_key, msg, arg, dst); }
void keyup_assist(t_keyobj *, void *, long msg, long arg, char *dst) { keyobj_assist(s_keyup, msg, arg, dst); }

void keyobj_initclass(KeyClass &k, method mnew, method mfree, method massist)
{
    // Start-up calls the set-up twice (early and with the other classes).
    if (k.cls)
        return;
    t_class *c = class_new(k.name, mnew, mfree, sizeof(t_keyobj), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_setnoinlet(c);
    class_addmethod(c, massist, "assist", A_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(method_true), "(keyboard)", A_CANT, 0);
    if (auto *mo = static_cast<t_object *>(class_getmethod_object(c, gensym("(keyboard)"))))
        object_addattr_parse(mo, "documentable", gensym("long"), 0, "1");
    if (class_register(CLASS_BOX, c) != KERNEL_ERR_NONE) {
        class_free(c);
        return;
    }
    k.cls = c;
}

} // namespace

extern "C" {

void key_initclass(void)
{
    keyobj_initclass(s_key, as_method(key_new), as_method(key_free), as_method(key_assist));
}

void keyup_initclass(void)
{
    keyobj_initclass(s_keyup, as_method(keyup_new), as_method(keyup_free), as_method(keyup_assist));
}

} // extern "C"
