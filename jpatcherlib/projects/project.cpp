// The project object: its class, category table, life cycle, attributes and
// commands. Items are in project_items.cpp, the search path and lookups in
// project_search.cpp, folders in project_folders.cpp, the file in
// project_file.cpp.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/files/regularfile_internal.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/projects/project_internal.h"
#include "kiv/attrattr.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileops.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using namespace kiv::project;
using kiv::objsys::as_method;

// Declared ahead of its definition at the end because makeClass hands it to class_new as the free
// method.
extern "C" void project_free_method(t_project *x);

namespace {

t_class *s_class = nullptr;
// The six categories live as long as the program: a table that runs with no
// kernel shutdown (tests) leaves nothing allocated.
t_projectcategory s_catstore[6];
// Points into s_catstore in table order. An empty vector means the table is not built, which is
// what project_init tests.
std::vector<t_projectcategory *> s_catrefs;
// The projects made by project_load that are still loaded. It is allocated with the first one and
// deleted with the last, so null means none.
std::vector<t_project *> *s_loaderlist = nullptr;
// Live projects and their serials, main thread only.
std::set<std::pair<t_project *, uint64_t>> s_live;
// Each project takes the next number, so a new project that lands on a freed one's address still
// differs from it in s_live.
uint64_t s_nextSerial = 1;
symbol *ps_project = nullptr;
symbol *pps_none = nullptr;

void updateTask(t_project *x)
{
    // Without a window there is no view box, and the update has nothing to refresh.
    if (x->projectviewbox)
        object_method(x->projectviewbox, S("refresh"));
}

// ---- deferred work: checks that the project still exists ----

using DeferredFn = void (*)(t_project *);

// One queued call. The serial is copied here because x may be dangling by the time the call runs,
// when x->serial could no longer be read.
struct Deferred {
    t_project *x;
    uint64_t serial;
    DeferredFn fn;
};

void runDeferred(t_object *, symbol *, short argc, t_atom *argv)
{
    if (argc < 1 || !argv)
        return;
    auto *d = static_cast<Deferred *>(atom_getobj(argv));
    if (!d)
        return;
    // The project may have been freed while the call was queued. isLive only compares the pointer
    // and serial, so a dead pointer is not followed.
    if (isLive(d->x, d->serial))
        d->fn(d->x);
    // The record is freed whether or not the function ran; deferLow gave up ownership when it
    // queued it.
    delete d;
}

void deferLow(t_project *x, DeferredFn fn)
{
    t_atom a;
    atom_setobj(&a, new Deferred{x, x->serial, fn});
    defer_low(nullptr, as_method(runDeferred), nullptr, 1, &a);
}

// Used from m_notify, where freeing at once would destroy the project while its own method is
// still running.
void freeLater(t_project *x)
{
    deferLow(x, [](t_project *p) { object_free(p); });
}

// ---- the folder check at creation ----

bool folderIsFit(symbol *name, short folder)
{
    char full[MAX_PATH_CHARS] = "";
    if (path_topathname(folder, "", full) != 0)
        return false;
    std::string path = full;
    char home[MAX_PATH_CHARS] = "";
    std::string homepath;
    if (path_topathname(path_userfolder(), "", home) == 0)
        homepath = home;
    // Trailing slashes are dropped from both the home path and the project path so that the two
    // compare equal however they were written; a lone "/" is kept.
    while (homepath.size() > 1 && homepath.back() == '/')
        homepath.pop_back();
    // The part after the last slash, or the whole path when there is none: "/home/me/Desktop"
    // gives "Desktop", and a path ending in a slash gives an empty string.
    std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    // The desktop is the XDG desktop folder, whatever its name.
    const short desktop = path_desktopfolder();
    // Tests the untrimmed path for a final slash, so "/" is refused, and so is a folder path that
    // comes back with its slash. The home folder itself is refused, but "/home/me/Work" under home
    // "/home/me" passes.
    if (trimmed == homepath || path.back() == '/' || last == "Desktop" || (desktop && folder == desktop)) {
        kiv_error("The project '%s' appears to have been moved to an inappropriate location (%s).", name->name,
                  full);
        kiv_error("Please put the %s.kivproj file back in its original enclosing folder and try again.", name->name);
        return false;
    }
    return true;
}

void *project_classnew(symbol *name, t_atom_long folder, t_atom_long noautoopen)
{
    return project_new(name, short(folder), long(noautoopen));
}

// ---- messages ----

void m_update(t_project *x) { scheduleUpdate(x); }
void m_nothing(t_project *) {}

void m_unvis(t_project *x)
{
    if (!x->window)
        return;
    // Detached before it is told to close, so that the window's end does not come back through
    // m_notify, whose window branch can queue the project for freeing.
    object_detach_byptr(x, x->window);
    object_method(x->window, S("wclose"));
    // The boxes belong to the window, so all four pointers are cleared together; layoutWindow and
    // updateTask take null to mean there is nothing to draw in.
    x->window = x->projectviewbox = x->detailsbox = x->detailspanel = nullptr;
}

void layoutWindow(t_project *x)
{
    if (!x->window)
        return;
    // Sizes come from the window's first view, not from stored values, so this can be run again
    // after each resize or change of the details pane.
    t_object *view = static_cast<t_object *>(object_attr_getobj(x->window, S("firstview")));
    if (!view)
        return;
    double r[4] = {0, 0, 0, 0};
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(view, S("rect"), &ac, &av) == KERNEL_ERR_NONE && ac >= 4)
        for (int i = 0; i < 4; ++i)
            r[i] = atom_getfloat(av + i);
    // The attribute call was given a null pointer and allocated the atoms itself, so they are
    // freed here, even when the call failed or gave fewer than four values.
    if (av)
        sysmem_freeptr(av);
    // Kept in the project as the last known view rectangle; it is all zeros when the view gave no
    // usable one.
    std::copy(r, r + 4, x->viewrect);
    auto setrect = [](t_object *box, double a, double b, double c, double d) {
        if (!box)
            return;
        t_atom v[4];
        atom_setfloat(v, a);
        atom_setfloat(v + 1, b);
        atom_setfloat(v + 2, c);
        atom_setfloat(v + 3, d);
        object_attr_setvalueof(box, S("patching_rect"), 4, v);
    };
    const double w = r[2], h = r[3];
    // For a view 300 wide and 500 high with details shown, the project view gets height 380, the
    // panel starts at 382 and the details box at 383, both 301 wide. With details hidden the
    // project view takes all 500.
    setrect(x->projectviewbox, 0, 0, w, x->detailsvisible ? h - 120 : h);
    for (t_object *b : {x->detailspanel, x->detailsbox})
        if (b)
            object_attr_setlong(b, S("hidden"), x->detailsvisible ? 0 : 1);
    if (x->detailsvisible) {
        setrect(x->detailspanel, 0, h - 118, w + 1, 120);
        setrect(x->detailsbox, 0, h - 117, w + 1, 119);
    }
}

void m_showitemdetails(t_project *x)
{
    // Only the flag changes here; layoutWindow does the showing and hiding, and does nothing
    // without a window, so the flag then just waits for one.
    x->detailsvisible = x->detailsvisible ? 0 : 1;
    layoutWindow(x);
}

void m_showprojectinspector(t_project *x)
{
    object_new(CLASS_NOBOX, S("singleinspector"), x);
}

void m_reloadproject(t_project *x)
{
    // Deferred because the message is still running on the project that will be freed. The lambda
    // can capture nothing, since DeferredFn is a plain function pointer, so it reads the name and
    // folder from p, and must do so before object_free.
    deferLow(x, [](t_project *p) {
        std::string file = std::string(p->name->name) + ".kivproj";
        short folder = project_getprojectfolder(p);
        object_free(p);
        project_load(file.c_str(), folder);
    });
}

void m_inspector_title(t_project *, symbol **title)
{
    if (title)
        *title = S("Project Inspector");
}
void m_inspector_customize(t_project *, t_object *inspector)
{
    if (inspector)
        object_attr_setlong(inspector, S("name_width"), 260);
}
void m_inspector_rect(t_project *, t_rect *r)
{
    if (!r)
        return;
    r->width = 400;
    r->height = 280;
}

long m_updatecommand(t_project *x, symbol *cmd, long *enabled)
{
    // Written before the command is looked at, so it is 1 even for an unknown or null command; the
    // return value is what tells whether the command applies.
    if (enabled)
        *enabled = 1;
    static const char *const folderCommands[] = {"showprojectfolder", "showopenactions", "consolidate",
                                                 "snapshot",          "deconsolidate",   "reloadproject"};
    static const char *const always[] = {"showprojectinspector", "projectsearchpaths", "savecoll",
                                         "addnewfile",           "addexistingfile",    "showitemdetails"};
    if (!cmd)
        return 0;
    for (const char *c : folderCommands)
        if (cmd == S(c))
            return project_has_path(x);
    for (const char *c : always)
        if (cmd == S(c))
            return 1;
    return 0;
}

kernel_err m_notify(t_project *x, symbol *, symbol *msg, void *sender, void *)
{
    static symbol *const s_free = S("free"), *const s_wclose = S("wclose"), *const s_attr = S("attr_modified");
    // The search path is rebuilt once, when its window closes, and only if the dirty flag was set
    // in the meantime.
    if (sender && sender == x->searchpathwindow && msg == s_wclose) {
        if (x->searchpathdirty) {
            project_searchpath_rebuild(x);
            x->searchpathdirty = 0;
        }
        return KERNEL_ERR_NONE;
    }
    // Must come before the general "free" case below, which would treat the window as a patcher.
    if (sender && sender == x->window && msg == s_free) {
        object_detach_byptr(x, x->window);
        x->window = x->projectviewbox = x->detailspanel = x->detailsbox = nullptr;
        // With item patchers still open the project stays alive without its window; the last of
        // them to close then frees it in the branch below.
        if (x->opencount == 0)
            freeLater(x);
        return KERNEL_ERR_NONE;
    }
    // Any other freed sender is looked for among the open patchers of this project's items, all of
    // which sit in the category that accepts the "patcher" kind.
    if (msg == s_free && sender) {
        t_projectcategory *cat = categoryForKind(S("patcher"));
        int ci = categoryIndex(cat);
        if (ci < 0)
            return KERNEL_ERR_NONE;
        for (t_dataspec *item : x->categories[ci]) {
            if (item->openpatcher != sender)
                continue;
            item->openpatcher = nullptr;
            object_detach_byptr(x, sender);
            --x->opencount;
            // The project goes away only when both its window and its last open patcher are gone.
            // With opencount 2 and no window, the first close leaves 1 and the second queues the
            // freeing.
            if (!x->window && x->opencount == 0)
                freeLater(x);
            break;
        }
        return KERNEL_ERR_NONE;
    }
    if (msg == s_attr && x->window)
        layoutWindow(x);
    return KERNEL_ERR_NONE;
}

// ---- attributes ----

t_atom_long setFlag(char *field, long ac, t_atom *av)
{
    // Without a value the field keeps its old setting. Otherwise any nonzero number is stored as
    // 1, so 5 and -1 both become 1.
    if (ac < 1 || !av)
        return 0;
    *field = atom_getlong(av) != 0 ? 1 : 0;
    return 0;
}

t_atom_long autoorganizeSet(t_project *x, void *, long ac, t_atom *av)
{
    setFlag(&x->autoorganize, ac, av);
    // Runs after the flag has been stored, and also when no value was passed, in which case the
    // flag is unchanged.
    project_organize_setup(x, 0);
    return 0;
}
t_atom_long hideSet(t_project *x, void *, long ac, t_atom *av) { return setFlag(&x->hideprojectwindow, ac, av); }
t_atom_long autolocalizeSet(t_project *x, void *, long ac, t_atom *av) { return setFlag(&x->autolocalize, ac, av); }

void addFlagAttr(t_class *c, const char *name, const char *label, size_t offset, method set)
{
    // The offset locates the char field inside t_project, while writes go through the given
    // setter, which normalises the value and may do further work.
    class_addattr(c, attr_offset_new(name, S("char"), 0, nullptr, set, long(offset)));
    class_attr_addattr_parse(c, name, "label", S("symbol"), 0, label);
    class_attr_addattr_parse(c, name, "style", S("symbol"), 0, "onoff");
    class_attr_addattr_parse(c, name, "category", S("symbol"), 0, "Project");
}

void makeCategories()
{
    struct Row {
        const char *name;
        std::vector<const char *> accepts, excludes;
        bool all;
    };
    // Order matters, as categoryForKind returns the first row that takes a kind. The last row
    // takes whatever it does not exclude, so a kind added to an earlier row should be listed there
    // too. "collective" is excluded there and accepted nowhere, so it has no category.
    const Row rows[] = {
        {"patchers", {"patcher", "helpfile", "clipping"}, {}, false},
        {"media", {"audiofile", "moviefile", "imagefile", "vectorimagefile"}, {}, false},
        {"code", {"javascript", "shader", "java", "lua", "zunrvx", "zundsp"}, {}, false},
        {"data", {"textfile", "xmlfile", "json", "material", "model"}, {}, false},
        {"externals", {"object"}, {}, false},
        {"other",
         {},
         {"patcher", "helpfile", "zunrvx", "zundsp", "audiofile", "moviefile", "imagefile", "vectorimagefile",
          "javascript", "shader", "java", "lua", "textfile", "xmlfile", "json", "material", "model", "collective",
          "object"},
         true},
    };
    // Adding a row without enlarging s_catstore stops the build here instead of writing past the
    // array below.
    static_assert(std::size(rows) == std::size(s_catstore));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &r = rows[i];
        t_projectcategory *c = &s_catstore[i];
        *c = t_projectcategory{};
        c->name = S(r.name);
        // A separate flag is needed because an empty accepts list alone would mean that nothing is
        // accepted, whereas the "other" row accepts every kind it does not exclude.
        c->hasAccepts = !r.all;
        for (const char *k : r.accepts)
            c->accepts.push_back(S(k));
        c->hasExcludes = !r.excludes.empty();
        for (const char *k : r.excludes)
            c->excludes.push_back(S(k));
        s_catrefs.push_back(c);
    }
}

} // namespace

// ---- shared helpers ----

const std::vector<t_projectcategory *> &kiv::project::categories() { return s_catrefs; }

int kiv::project::categoryIndex(const t_projectcategory *c)
{
    // The position found is also the index into a project's categories array, so the table order
    // and that array must agree. A null or foreign pointer gives -1, which callers must check.
    for (size_t i = 0; i < s_catrefs.size(); ++i)
        if (s_catrefs[i] == c)
            return int(i);
    return -1;
}

t_projectcategory *kiv::project::categoryForKind(symbol *kind)
{
    if (!kind)
        return nullptr;
    for (t_projectcategory *c : s_catrefs) {
        // For "shader", the patchers and media rows fail this test and the code row passes. A kind
        // named in no row fails the first five and lands in "other".
        bool ok = !c->hasAccepts || std::find(c->accepts.begin(), c->accepts.end(), kind) != c->accepts.end();
        if (ok && c->hasExcludes && std::find(c->excludes.begin(), c->excludes.end(), kind) != c->excludes.end())
            ok = false;
        if (ok)
            return c;
    }
    return nullptr;
}

// Both halves of the pair must match, and x is not dereferenced, so it may point to a project that
// has already been freed.
bool kiv::project::isLive(t_project *x, uint64_t serial) { return s_live.count({x, serial}) != 0; }

void kiv::project::scheduleUpdate(t_project *x)
{
    if (x && x->updateqelem)
        qelem_set(x->updateqelem);
}

namespace {
// Only the main thread changes the count; lookups read it to skip the
// project walk when there is no project at all.
std::atomic<long> s_projectCount{0};
} // namespace

namespace kiv::project {
// The acquire load pairs with the acq_rel changes made when a project is created or freed, so
// threads other than the main one may call this.
long liveCount() { return s_projectCount.load(std::memory_order_acquire); }
} // namespace kiv::project

extern "C" {

// The class is made with the first project: start-up only names the
// symbols and builds the category table.
long project_init(void)
{
    // A filled table marks the work as done, so repeated calls from start-up and makeClass do not
    // append the six categories twice.
    if (!s_catrefs.empty())
        return 0;
    ps_project = S("project");
    pps_none = S("<none>");
    makeCategories();
    return 0;
}

} // extern "C"

namespace {

void makeClass()
{
    if (s_class)
        return;
    // Covers the case where a project is made before start-up has built the category table.
    project_init();
    t_class *c = class_new("project", as_method(project_classnew),
                           as_method(project_free_method), long(sizeof(t_project)), nullptr, A_SYM,
                           A_DEFLONG, A_DEFLONG, 0);
    if (!c)
        return;
    auto M = [](auto f) { return as_method(f); };
    class_addmethod(c, M(m_update), "update", A_CANT, 0);
    class_addmethod(c, M(m_notify), "notify", A_CANT, 0);
    class_addmethod(c, M(m_nothing), "vis", A_CANT, 0);
    class_addmethod(c, M(m_unvis), "unvis", A_CANT, 0);
    class_addmethod(c, M(m_nothing), "parentpatcher_changed", A_CANT, 0);
    class_addmethod(c, M(m_updatecommand), "updatecommand", A_CANT, 0);
    class_addmethod(c, M(m_inspector_title), "inspector_title", A_CANT, 0);
    class_addmethod(c, M(m_inspector_customize), "inspector_customize", A_CANT, 0);
    class_addmethod(c, M(m_inspector_rect), "inspector_rect", A_CANT, 0);
    class_addmethod(c, M(m_showitemdetails), "showitemdetails", 0);
    class_addmethod(c, M(m_showprojectinspector), "showprojectinspector", 0);
    class_addmethod(c, M(m_reloadproject), "reloadproject", 0);
    class_addmethod(c, M(project_serialize), "serialize", A_CANT, 0);
    class_addmethod(c, M(project_deserialize), "deserialize", A_CANT, 0);
    // The unary plus turns the captureless lambda into a plain function pointer, the form
    // as_method can cast. The lambdas below adapt argument lists in the same way.
    class_addmethod(c, M(+[](t_project *x) { return project_get_defaultpath(x); }), "getdefaultpath", A_CANT, 0);
    class_addmethod(c, M(+[](t_project *x, char *buf) { project_getprojectfoldername(x, buf, MAX_FILENAME_CHARS); }),
                    "getfoldername", A_CANT, 0);
    class_addmethod(c, M(+[](t_project *x, long *count, short **ids) {
                        return project_getsearchpath(&x->ob, count, ids);
                    }),
                    "getsearchpath", A_CANT, 0);
    // Usage reports that this share of projects does not act on.
    for (const char *n : {"addpathname", "copyfolder", "makefolder"})
        class_addmethod(c, M(m_nothing), n, A_GIMME, 0);
    // Each of these adds the messages handled in another source file. They, and the attributes
    // below, have to come before class_register.
    addSlotMethods(c);
    addFileMethods(c);
    addOrganizeMethods(c);
    addArchiveMethods(c);
    addWatchMethods(c);
    addCategoryMethods(c);
    addFlagAttr(c, "autoorganize", "Keep Project Folder Organized", offsetof(t_project, autoorganize),
                M(autoorganizeSet));
    addFlagAttr(c, "hideprojectwindow", "Hide Project Window After Opening", offsetof(t_project, hideprojectwindow),
                M(hideSet));
    addFlagAttr(c, "showdependencies", "Show Patcher Dependencies", offsetof(t_project, showdependencies),
                M(project_showdependencies_attr_set));
    addFlagAttr(c, "autolocalize", "Always Localize Project Items", offsetof(t_project, autolocalize),
                M(autolocalizeSet));
    // Both flags block setting, so the name can be read as an attribute but changes only in code.
    class_addattr(c, attr_offset_new("name", S("symbol"), attr_flag_set_opaque | attr_flag_set_opaque_user, nullptr, nullptr,
                                     long(offsetof(t_project, name))));
    class_attr_addattr_parse(c, "name", "invisible", S("long"), 0, "1");
    class_register(CLASS_NOBOX, c);
    // Assigned last, so while class_new fails s_class stays null and project_new returns null.
    s_class = c;
}

} // namespace

extern "C" {

long project_shutdown(void)
{
    // Emptying the slots releases their lists; the slots themselves are static and are not freed.
    for (t_projectcategory *c : s_catrefs)
        *c = t_projectcategory{};
    // An empty table lets a later project_init build it again.
    s_catrefs.clear();
    project_clean_defaultpath(0);
    project_clean_defaultpath(1);
    return 0;
}

t_project *project_new(symbol *name, short folder, long noautoopen)
{
    makeClass();
    if (!s_class)
        return nullptr;
    // Folder 0 and the device folder skip the location check. It runs before the name test, so a
    // null name is replaced by an empty symbol for its messages.
    if (folder != 0 && folder != PROJECT_DEVICEFOLDER && !folderIsFit(name ? name : S(""), folder))
        return nullptr;
    if (!name || !name->name[0]) {
        kiv_warn("a project without a name is like a day without sunshine. fatal.");
        return nullptr;
    }
    auto *x = static_cast<t_project *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->name = name;
    x->folder = folder;
    systime_datetime(&x->creationdate);
    x->modificationdate = x->creationdate;
    x->searchpath = new std::vector<t_pathslot *>();
    x->fastpathcache = nullptr;
    x->searchpathdirty = 0;
    x->projectviewbox = nullptr;
    // One list of items per category, indexed as categoryIndex returns it. The array is owned by
    // the project and deleted in project_free_method.
    x->categories = new std::vector<t_dataspec *>[kProjectCategories];
    x->window = nullptr;
    x->autoorganize = 1;
    x->hideprojectwindow = 0;
    x->showdependencies = 1;
    x->autolocalize = 0;
    x->opencount = 0;
    std::fill(x->folderwatchers, x->folderwatchers + 6, nullptr);
    x->noautoopen = noautoopen ? 1 : 0;
    x->searchpathwindow = nullptr;
    x->viewrect[0] = x->viewrect[1] = 0;
    x->viewrect[2] = 300;
    x->viewrect[3] = 500;
    x->detailsbox = x->detailspanel = nullptr;
    x->detailsvisible = 0;
    x->selectioncache = nullptr;
    x->updateqelem = qelem_new(x, as_method(updateTask));
    x->devicepatcher = nullptr;
    // Allocated separately because object_alloc hands out raw memory and runs no C++ constructors;
    // the vectors above are created with new for the same reason.
    x->lock = new std::shared_mutex();
    x->cachelock = new std::mutex();
    // Registered as live before the folder is loaded below, so that work deferred during loading
    // finds the project when it runs.
    x->serial = s_nextSerial++;
    s_live.insert({x, x->serial});
    kiv::projectview::trustClient(&x->ob);
    s_projectCount.fetch_add(1, std::memory_order_acq_rel);
    object_register(CLASS_NOBOX, symbol_unique(), x);
    if (folder != PROJECT_DEVICEFOLDER) {
        project_searchpath_addself(x);
        initload(x);
    }
    // The rebuild is skipped for a folder project whose loading has already produced a cache; a
    // device project has loaded nothing and always needs it.
    if (folder == PROJECT_DEVICEFOLDER || !x->fastpathcache)
        project_searchpath_rebuild(x);
    // The search path has just been brought up to date, so whatever loading marked as changed
    // needs no second rebuild.
    x->searchpathdirty = 0;
    return x;
}

t_project *project_load(const char *filename, short folder)
{
    if (!filename)
        return nullptr;
    // A project already loaded under the same file name from the same folder is shown again and
    // returned, so one file does not yield two projects. Both must match: "Demo.kivproj" in
    // another folder is a different project.
    if (s_loaderlist) {
        for (t_project *p : *s_loaderlist) {
            std::string file = std::string(p->name->name) + ".kivproj";
            if (file == filename && project_getprojectfolder(p) == folder) {
                object_method(p, S("vis"));
                return p;
            }
        }
    }
    // A device, FIFO or socket under a project's name is refused before
    // anything reads it, with no project made for it.
    t_fsref ref;
    if (folder <= 0 && path_tofsref(folder, filename, &ref) == 0 && kiv::files::namesNonRegular(ref.path)) {
        kiv_error("%s", kiv::files::refusalText(filename, kiv::files::Refusal::notRegular, 0).c_str());
        return nullptr;
    }
    std::string name = filename;
    // Cut at the first ".kivproj": "Demo.kivproj" becomes "Demo", and a name without the extension
    // is used whole.
    if (size_t at = name.find(".kivproj"); at != std::string::npos)
        name.resize(at);
    t_project *x = project_new(S(name.c_str()), folder, 0);
    if (x) {
        if (!s_loaderlist)
            s_loaderlist = new std::vector<t_project *>();
        // Only successful loads are listed; a project made directly by project_new is not found by
        // the search above.
        s_loaderlist->push_back(x);
    }
    return x;
}

void project_unload(t_project *x)
{
    if (!s_loaderlist)
        return;
    auto it = std::find(s_loaderlist->begin(), s_loaderlist->end(), x);
    // Projects that were not made by project_load reach this through the free method and simply
    // are not in the list.
    if (it == s_loaderlist->end())
        return;
    // Only the list entry goes; the project itself is not freed. A later project_load of the same
    // file would then make a new one.
    s_loaderlist->erase(it);
    if (s_loaderlist->empty()) {
        delete s_loaderlist;
        s_loaderlist = nullptr;
    }
}

long project_loadedcount(void) { return s_loaderlist ? long(s_loaderlist->size()) : 0; }

void project_free_method(t_project *x)
{
    kiv::projectview::forgetClient(&x->ob);
    project_filewatchers_free(x);
    // Taken off the loader list early, so that project_load cannot return a project that is being
    // torn down.
    project_unload(x);
    if (x->window) {
        // Without the detach, the window's "free" notice would reach m_notify, which could queue
        // this project for freeing a second time.
        object_detach_byptr(x, x->window);
        object_free(x->window);
        x->window = x->projectviewbox = x->detailsbox = x->detailspanel = nullptr;
    }
    if (x->searchpathwindow) {
        object_detach_byptr(x, x->searchpathwindow);
        object_free(x->searchpathwindow);
        x->searchpathwindow = nullptr;
    }
    // Released from the last item of the last list to the first.
    iterateSpecs(x, [](t_project *, t_dataspec *, t_projectcategory *, void *) -> long { return 1; }, nullptr);
    // From here on, calls still queued by deferLow for this project are dropped by runDeferred.
    s_live.erase({x, x->serial});
    s_projectCount.fetch_sub(1, std::memory_order_acq_rel);
    {
        // Waits for readers that hold the shared lock before the lists disappear. The inner block
        // releases the lock before the mutex is deleted below.
        std::unique_lock lk(*x->lock);
        delete[] x->categories;
        x->categories = nullptr;
    }
    // The slots are freed while the vector that points to them still exists; deleting the vector
    // alone would leak them.
    freeSearchpath(x);
    delete x->searchpath;
    x->searchpath = nullptr;
    if (x->updateqelem)
        qelem_free(x->updateqelem);
    x->updateqelem = nullptr;
    // The locks go last, after every step that might still take them.
    delete x->cachelock;
    delete x->lock;
}

} // extern "C"
