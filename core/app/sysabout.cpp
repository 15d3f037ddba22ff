// The about box: a locked patcher built from attribute texts and owned by
// the one "sysabout" object, rebuilt after it was closed. Also the version
// texts.
#include "kiv/sysabout.h"

#include <cstdio>
#include <string>

#include "core/app/sysabout_internal.h"
#include "core/app/sysinfo_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/fpic.h"
#include "kiv/jbox.h"
#include "kiv/jinput.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace {

struct t_sysabout {
    t_object ob;
    t_object *patcher;
};

t_class *s_class = nullptr;
t_sysabout *s_sysabout_instance = nullptr;

constexpr double kWidth = 545, kHeight = 499;

// Line ends of their own: the comments take the width of their longest line.
constexpr const char *kCredits =
    "Kiv is made by a small team of people who like to build things with patch cords.\n"
    "Thanks to everyone who tried the early versions, filed reports\n"
    "and sent patchers that broke it.";
constexpr const char *kLegal =
    "Kiv is provided as is, without warranty of any kind.\n"
    "The picture and all texts of this window belong to the Kiv project.\n"
    "Other names may be marks of their owners.";

symbol *S(const char *s) { return gensym(s); }
template <typename F>
method M(F *f)
{
    return kiv::objsys::as_method(f);
}

bool hasBoxClass(const char *name) { return class_findbyname(CLASS_BOX, S(name)) != nullptr; }

void makePatcher(t_sysabout *x)
{
    t_rect display{0, 0, 1024, 768};
    jmonitor_getdisplayrect(1, 0, &display);
    const double left = display.x + display.width / 2 - 272;
    const double top = display.y + display.height / 2 - 249;

    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 @toolbarid \"\"",
                                         left, top, kWidth, kHeight);
    t_atom a;
    atom_setobj(&a, d);
    t_object *p = d ? static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("jpatcher"), 1, &a)) : nullptr;
    if (d)
        object_free(d);
    if (!p)
        return;

    object_attr_setlong(p, S("locked"), 1);
    // Window managers list windows by title: a blank one leaves the box
    // nameless in every window list.
    object_attr_setsym(p, S("title"), gensym_tr("About Kiv"));
    object_attr_setlong(p, S("noedit"), 1);
    for (const char *words : {"flags nozoom", "flags nominimize", "flags nogrow", "exec"})
        object_method_parse(p, S("window"), words, nullptr);
    // Registers the patcher in "nobox" when it is not yet.
    object_attach_byptr_register(x, p, CLASS_NOBOX);

    char version[256];
    sysabout_getversion(version, sizeof version);
    std::string versionText = std::string(version) + " (64-bit)";

    newobject_sprintf(p,
                      "@kivclass comment @patching_rect 17 0 220 12 @fixwidth 1 @text \"%s\" "
                      "@textcolor .96 .96 .96 1. @bgcolor 1. 1. 1. 0.",
                      versionText.c_str());
    // The button is as high as its text's line, descenders included: a
    // box 12 high cuts them off.
    newobject_sprintf(p, "@kivclass textbutton @varname about_tb @patching_rect 255 3 240 18 @text \"%s\" "
                         "@bgcolor 0. 0. 0. 0. @bgovercolor 0. 0. 0. 0. @bgoncolor 0. 0. 0. 0. "
                         "@bgoveroncolor 0. 0. 0. 0. @textcolor 0.96 0.96 0.96 1. @textovercolor 1. 1. 1. 1. "
                         "@textoncolor 0.196 0.81 0.976 1. @underline 1 @border 0",
                      str_tr("Copy support information to clipboard"));
    // The message box and the picture box are made only when their classes
    // exist (both come with the box classes not built yet): an unknown class
    // would post an error and show a placeholder box.
    if (hasBoxClass("message")) {
        newobject_sprintf(p, "@kivclass message @hidden 1 @varname about_mm @patching_rect 301. 239. 180. 32. @text "
                             "\";kiv copysupportinfotoclipboard\"");
        // A hidden cord from the button to the message box.
        t_atom cord[6];
        atom_setsym(cord + 0, S("hidden"));
        atom_setsym(cord + 1, S("connect"));
        atom_setsym(cord + 2, S("about_tb"));
        atom_setlong(cord + 3, 0);
        atom_setsym(cord + 4, S("about_mm"));
        atom_setlong(cord + 5, 0);
        object_method_typed(p, S("script"), 6, cord, nullptr);
    }
    newobject_sprintf(p, "@kivclass comment @patching_position 17 294 @fixwidth 1 @text \"%s\" @fontname Arial "
                         "@fontsize 11.6 @textcolor .9 .9 .9 1. @bgcolor 1. 1. 1. 0.",
                      kCredits);
    newobject_sprintf(p, "@kivclass comment @patching_position 17 385 @fixwidth 1 @text \"%s\" @fontname Arial "
                         "@fontsize 11.6 @textcolor .9 .9 .9 1. @bgcolor 1. 1. 1. 0.",
                      kLegal);
    fpic_initclass();
    if (hasBoxClass("fpic")) {
        // The picture lies behind the texts and the button.
        if (t_object *pic = newobject_sprintf(p, "@kivclass fpic @patching_rect 0. 0. 545 499 @pic kiv6about.png "
                                                 "@autofit 1"))
            jbox_sendtoback(pic);
    } else {
        // The picture's own dark tone, so the light texts stay readable.
        t_jrgba dark{0.09, 0.12, 0.16, 1.0};
        jpatcher_set_bgcolor(p, &dark);
    }
    x->patcher = p;
}

void *notifyM(t_sysabout *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg == S("free") && sender && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
    }
    return nullptr;
}

long updatecommandM(t_sysabout *x, symbol *name, long *handled)
{
    if (handled)
        *handled = 1;
    return object_commandenabled(&x->ob, name);
}

void *newM(symbol *, long, t_atom *) { return sysabout_new(); }
void freeM(t_sysabout *x) { sysabout_free(&x->ob); }

void initClass()
{
    if (s_class)
        return;
    t_class *c = class_new("sysabout", M(newM), M(freeM), sizeof(t_sysabout), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, M(updatecommandM), "updatecommand", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

} // namespace

namespace kiv::about {
t_object *patcher() { return s_sysabout_instance ? s_sysabout_instance->patcher : nullptr; }
} // namespace kiv::about

extern "C" {

t_object *sysabout_show(t_object *)
{
    initClass();
    if (!s_sysabout_instance)
        sysabout_new();
    else if (!s_sysabout_instance->patcher)
        makePatcher(s_sysabout_instance);
    t_sysabout *x = s_sysabout_instance;
    if (!x || !x->patcher)
        return x ? &x->ob : nullptr;
    object_method(x->patcher, S("vis"));
    if (t_object *view = jpatcher_get_firstview(x->patcher))
        object_attr_setobj(view, S("owner"), x);
    return &x->ob;
}

t_object *sysabout_new(void)
{
    initClass();
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_sysabout *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->patcher = nullptr;
    makePatcher(x);
    s_sysabout_instance = x;
    return &x->ob;
}

void sysabout_free(t_object *ob)
{
    auto *x = reinterpret_cast<t_sysabout *>(ob);
    if (!x)
        return;
    if (t_object *p = x->patcher) {
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (s_sysabout_instance == x)
        s_sysabout_instance = nullptr;
}

void sysabout_getversion(char *buf, size_t size)
{
    if (buf && size)
        std::snprintf(buf, size, "%s %s", str_tr("Version"), SYSABOUT_VERSION);
}

long sysabout_getappversion(char *buf, size_t size)
{
    if (!buf || !size)
        return 0;
    buf[0] = '\0';
    std::string version;
    const std::string plist = kiv::sysinfo::appFolder() + "/Contents/Info.plist";
    if (!kiv::sysinfo::infoString(plist, "CFBundleShortVersionString", version))
        return 0;
    if (version.size() > 255)
        version.resize(255);
    std::snprintf(buf, size, "%s %s", str_tr("Version"), version.c_str());
    return 1;
}

void sysabout_getversionprefix(char *buf, size_t size)
{
    if (buf && size)
        std::snprintf(buf, size, "%s", str_tr("Version"));
}

void sysabout_post(const char *, ...) {}

} // extern "C"
