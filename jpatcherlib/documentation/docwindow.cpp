// "docwindow": the documentation window. A locked patcher holding a web box
// (and, unless dynamic documentation is on, a search entry above it), one
// shared window at a time, five styles that each remember a rectangle.
#include "kiv/docwindow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/docrelated_internal.h"
#include "jpatcherlib/documentation/docsearch_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jinput.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpopupmenu.h"
#include "kiv/loader.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "jpatcherlib/windows/toolwindow.h"
#include "core/kernel/posting_internal.h"

using kiv::objsys::as_method;

namespace {

// Symbols are interned, one per distinct text, so comparing two with == compares their names. The
// style, message and class tests below rely on this.
symbol *S(const char *s) { return gensym(s); }

// One window's state. docwindowNew builds the patcher, then the boxes inside it, then the view on
// it. From then on notify drives it: view changes lead to resize, search text to
// generateResultPage, and the patcher's end to object_free. The patcher, view and search box are
// given up through forget, which detaches and clears them. The web box is just set to null.
struct t_docwindow {
    t_object ob;
    t_object *patcher;
    t_object *view;
    t_object *webbox;
    // Last address given to setUrl, or null when that page could not be resolved. It does not
    // follow links clicked in the web box; webUrl asks the box for those.
    symbol *url;
    // Null counts as the document style, both in styleOf and in styleIndexOf.
    symbol *style;
    // x, y, width, height; the web box and search entry are laid out from the last two.
    double rect[4];
    t_object *searchbox;
};

// The rectangle and background colour a window of this style opens with. The rectangle repeats the
// style's entry in s_rects, so code that changes one must change the other, as updateStyle,
// rectSet and readStoredRects do.
struct t_docstyle {
    t_object ob;
    symbol *name;
    double rect[4];
    double *prefrect;
    double color[4];
};

// Indexes both kStyleDefs and s_rects, so the order must match the table below. kSearch must stay
// last before kStyles, because styleIndexOf scans the names from kToc up to it and uses it as the
// fallback.
enum StyleIndex { kDoc, kToc, kTut, kRef, kSearch, kStyles };

// name is the style symbol callers pass, key the preference it is stored under, and rect the x, y,
// width and height used until a stored or moved rectangle replaces it.
struct StyleDef {
    const char *name, *key, *label;
    double rect[4];
};
const StyleDef kStyleDefs[kStyles] = {
    {"document", "docwindow_docrect", "Document Window Location", {100, 100, 800, 600}},
    {"toc", "docwindow_tocrect", "TOC Window Location", {100, 100, 800, 600}},
    {"tutorial", "docwindow_tutrect", "Tutorials Window Location", {600, 100, 800, 600}},
    {"reference", "docwindow_refrect", "Reference Window Location", {500, 100, 800, 600}},
    {"search", "docwindow_searchrect", "Search Window Location", {100, 100, 800, 600}},
};

// Where the online copy of a page lives.
constexpr const char kOnlineSite[] = "https://docs.orvanel.net";

t_class *s_class = nullptr;
t_class *s_styleclass = nullptr;
// Current rectangle per style, and what rectGet hands to the preferences. Filled from kStyleDefs
// in docwindow_initclass, then overwritten by stored values and by window moves.
double s_rects[kStyles][4];
// Never destroyed: the styles live as long as the program.
std::map<symbol *, t_docstyle *> &s_styletab = *new std::map<symbol *, t_docstyle *>;
// The document style, which styleOf returns for a null or unregistered name.
t_docstyle *s_defaultstyle = nullptr;
// The shared window that docwindowNew reuses. docwindowFree clears it, so it does not outlive the
// window.
t_docwindow *s_window = nullptr;
// Stays null until doc-qlookup.json has been read; while it is null, reference and vignette pages
// count as not listed.
t_dictionary *s_qlookup = nullptr;
bool s_prefsRead = false;
// Numbers the result pages. It goes up before the page is written, so a failed write uses up its
// number and the next search tries a fresh name.
int32_t s_searchCount = 0;

// Null while nothing is bound to the symbol, so callers test it before sending a message.
t_object *kivObject() { return S("kiv")->thing; }

long dynamicDocs()
{
    t_object *kiv = kivObject();
    return kiv ? object_attr_getlong(kiv, S("usedynamicdocs")) : 0;
}

// Height kept free above the web box for the search entry. The entry is created at y 1 with height
// 22, so it ends at 23, inside the 24. With dynamic documentation there is no entry and the page
// starts at 0.
double top() { return dynamicDocs() ? 0 : 24; }

using kiv::toolwindow::quoted;

// The related tables are read when a window first needs them, so that
// start-up does not pay for the folder scans.
void ensureRelated()
{
    // built() makes this cheap to call from the enable functions, which may run often.
    if (!kiv::docrelated::built())
        kiv::docrelated::buildAll();
}

// ---- styles ----

t_docstyle *styleNew(symbol *name, const double rect[4], double *prefrect)
{
    auto *st = static_cast<t_docstyle *>(object_alloc(s_styleclass));
    if (!st)
        return nullptr;
    st->name = name;
    std::copy(rect, rect + 4, st->rect);
    st->prefrect = prefrect;
    // All four components at 1 give opaque white, the same colour makePatcher uses when it has no
    // style.
    for (double &c : st->color)
        c = 1;
    s_styletab[name] = st;
    return st;
}

void styleFree(t_docstyle *st)
{
    auto it = s_styletab.find(st->name);
    // Erases the entry only if it still points at this style; one registered later under the same
    // name must stay.
    if (it != s_styletab.end() && it->second == st)
        s_styletab.erase(it);
}

t_docstyle *styleOf(symbol *name)
{
    auto it = name ? s_styletab.find(name) : s_styletab.end();
    return it == s_styletab.end() ? s_defaultstyle : it->second;
}

// Null and "document" give kDoc, "toc", "tutorial" and "reference" their own index, and any other
// name kSearch. That includes "search" itself, so the loop can stop before it.
int styleIndexOf(symbol *style)
{
    if (!style || style == S("document"))
        return kDoc;
    for (int i = kToc; i < kSearch; ++i)
        if (style == S(kStyleDefs[i].name))
            return i;
    return kSearch;
}

// Records the window's rectangle for its style; an unknown style becomes
// "search".
void updateStyle(t_docwindow *x)
{
    const int i = styleIndexOf(x->style);
    // The rename happens even without a view, so the style and the index used below agree from
    // here on.
    if (i == kSearch)
        x->style = S("search");
    // Once the view is gone there is no rectangle to read, and the one recorded earlier stays.
    // This is what lets docwindowFree call this again after notify has already done so.
    if (!x->view)
        return;
    double r[4];
    if (object_attr_getdouble_array(x->view, S("rect"), 4, r) != 4)
        return;
    std::copy(r, r + 4, s_rects[i]);
    t_docstyle *st = styleOf(x->style ? x->style : S("document"));
    if (st)
        std::copy(r, r + 4, st->rect);
}

void setStyle(t_docwindow *x, symbol *style)
{
    // An empty name is turned into "document" here because styleIndexOf would otherwise file it
    // under "search".
    x->style = style && style == S("") ? S("document") : style;
}

// ---- preferences ----

int prefIndex(void *attr)
{
    auto *name = static_cast<symbol *>(object_method(attr, S("getname")));
    for (int i = 0; i < kStyles; ++i)
        if (name == S(kStyleDefs[i].key))
            return i;
    return -1;
}

// Follows the usual attribute getter convention: the caller's atoms are filled when it passes room
// for at least four, otherwise a new block is allocated and left in *av for the caller.
t_atom_long rectGet(void *, void *attr, long *ac, t_atom **av)
{
    const int i = prefIndex(attr);
    if (i < 0 || !ac || !av)
        return KERNEL_ERR_GENERIC;
    if (!*av || *ac < 4) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom) * 4)));
        if (!*av)
            return KERNEL_ERR_OUT_OF_MEM;
    }
    *ac = 4;
    for (int k = 0; k < 4; ++k)
        atom_setfloat(*av + k, s_rects[i][k]);
    return KERNEL_ERR_NONE;
}

// Writes the shared rectangle and then the style's copy, so the next window of that style opens at
// the new place. A window already open is not moved.
t_atom_long rectSet(void *, void *attr, long ac, t_atom *av)
{
    const int i = prefIndex(attr);
    // Fewer than four values leave the rectangle as it was.
    if (i < 0 || ac < 4 || !av)
        return KERNEL_ERR_GENERIC;
    for (int k = 0; k < 4; ++k)
        s_rects[i][k] = atom_getfloat(av + k);
    if (t_docstyle *st = styleOf(S(kStyleDefs[i].name)))
        std::copy(s_rects[i], s_rects[i] + 4, st->rect);
    return KERNEL_ERR_NONE;
}

void readStoredRects()
{
    if (s_prefsRead)
        return;
    // Set before the loop so that the stored values are read once per run. Reading them again for
    // a later window would overwrite rectangles recorded from windows moved in the meantime.
    s_prefsRead = true;
    for (int i = 0; i < kStyles; ++i) {
        t_atom a;
        // A key that is absent, or does not hold an atomarray of exactly four atoms, is skipped
        // and that style keeps its default rectangle. The other styles are still read.
        if (preferences_getatomforkey(S(kStyleDefs[i].key), &a) != KERNEL_ERR_NONE || atom_gettype(&a) != A_OBJ)
            continue;
        auto *o = static_cast<t_object *>(atom_getobj(&a));
        if (!o || object_classname(o) != S("atomarray"))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &ac, &av) != KERNEL_ERR_NONE || ac != 4)
            continue;
        for (int k = 0; k < 4; ++k)
            s_rects[i][k] = atom_getfloat(av + k);
        if (t_docstyle *st = styleOf(S(kStyleDefs[i].name)))
            std::copy(s_rects[i], s_rects[i] + 4, st->rect);
    }
}

// ---- pages ----

void readQuickLookup()
{
    if (s_qlookup)
        return;
    short path = 0;
    if (translation_getinterfacepath("doc-qlookup.json", &path) != 0 || !path)
        return;
    // A missing file is no error; one that does not read as a dictionary is.
    char full[MAX_PATH_CHARS] = "", sys[MAX_PATH_CHARS] = "";
    struct stat st;
    // The stat separates the two cases: an absent file returns silently here, and only a file that
    // exists but cannot be read reaches the error post below.
    if (path_topathname(path, "doc-qlookup.json", full) != 0 || path_tosystempath(full, sys) != 0 ||
        ::stat(sys, &st) != 0)
        return;
    t_dictionary *d = nullptr;
    if (dictionary_read("doc-qlookup.json", path, &d) != 0 || !d) {
        kiv::posting::cpostError("no doc-qlookup.json in your interfaces folder\n");
        return;
    }
    s_qlookup = d;
}

// Whether the quick-lookup dictionary lists the page under its group.
bool listedUnder(const char *group, const char *page)
{
    t_dictionary *groups = nullptr;
    if (!s_qlookup || dictionary_getdictionary(s_qlookup, S(group), reinterpret_cast<t_object **>(&groups)) != 0 ||
        !groups)
        return false;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(groups, &count, &keys) != 0)
        return false;
    bool found = false;
    for (long i = 0; i < count && !found; ++i) {
        t_dictionary *sub = nullptr;
        if (dictionary_getdictionary(groups, keys[i], reinterpret_cast<t_object **>(&sub)) == 0 && sub)
            found = dictionary_entryisdictionary(sub, S(page)) != 0;
    }
    // The key array came from dictionary_getkeys and is released whether or not the page was
    // found; the loop ends early through its condition instead of returning, so this line is
    // reached.
    dictionary_freekeys(groups, count, keys);
    return found;
}

// Only reference and vignette names are looked up. Any other page, tutorials included, passes as
// listed and is left for dynamicPage to sort out.
bool listed(const std::string &page)
{
    if (page.find(".kivref.xml") != std::string::npos)
        return listedUnder("refpages", page.c_str());
    if (page.find(".kivvig.xml") != std::string::npos)
        return listedUnder("vignettes", page.c_str());
    return true;
}

// A listed page shown through the dynamic documentation page, when there is one.
std::string dynamicPage(const std::string &page)
{
    size_t at = std::string::npos;
    for (const char *suffix : {".kivref.xml", ".kivvig.xml", ".kivtut.xml"})
        if ((at = page.find(suffix)) != std::string::npos)
            break;
    if (at == std::string::npos)
        return page;
    size_t from = 0;
    if (page.find(":/") != std::string::npos) {
        // The search runs backwards from the suffix, so a slash after it cannot be picked.
        const size_t slash = page.rfind('/', at);
        from = slash == std::string::npos ? 0 : slash + 1;
    }
    char url[MAX_PATH_CHARS];
    if (path_tourl("ov9_docs.html", url) != 0)
        return page;
    return std::string(url) + "#" + page.substr(from, at - from);
}

// A page containing "://" is taken as a full address and used as it stands; anything else is
// resolved through the search path.
void setUrl(t_docwindow *x, const char *page)
{
    if (std::strstr(page, "://")) {
        x->url = S(page);
        return;
    }
    char url[MAX_PATH_CHARS];
    // A page nowhere on the search path has no address: the window keeps
    // showing what it showed.
    x->url = path_tourl(page, url) == 0 ? S(url) : nullptr;
}

// ---- making the window ----

void makePatcher(t_docwindow *x)
{
    t_docstyle *st = styleOf(x->style);
    const double *r = st ? st->rect : s_rects[kDoc];
    std::copy(r, r + 4, x->rect);
    const double white[4] = {1, 1, 1, 1};
    const double *c = st ? st->color : white;
    // The translated text goes into a string that is parsed as attributes, so it is quoted to keep
    // spaces or an "@" in a translation from splitting it.
    const std::string title = quoted(str_tr("Documentation"));
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f "
                                         "@presentation 0 @toolbarid docwindow",
                                         r[0], r[1], r[2], r[3], title.c_str(), c[0], c[1], c[2], c[3]);
    x->patcher = kiv::toolwindow::newOwnedPatcher(d, &x->ob);
}

void makeWebViewer(t_docwindow *x, const char *page)
{
    if (!x->patcher)
        return;
    // With an 800 by 600 window the web box gets 0, 24, 800, 576, or 0, 0, 800, 600 when dynamic
    // documentation is on.
    const double t = top();
    setUrl(x, page);
    const std::string prefix = quoted(str_tr("Documentation"));
    // The address is set as a value, never parsed with the box's text.
    if (class_findbyname(CLASS_BOX, S("jweb"))) {
        x->webbox = newobject_sprintf(x->patcher,
                                      "@kivclass jweb @patching_rect %.2f %.2f %.2f %.2f @scrollbars 1 "
                                      "@mirroractive 1 @patcher_title 1 @patcher_title_prefix %s @enablefind 1",
                                      0.0, t, x->rect[2], x->rect[3] - t, prefix.c_str());
        if (x->webbox && x->url)
            object_attr_setsym(x->webbox, S("url"), x->url);
    }
    if (!dynamicDocs()) {
        symbol *font = preferences_getsym("system_fontname");
        const std::string empty = quoted(str_tr("Search Documentation"));
        const std::string fontname = quoted(font ? font->name : "Arial");
        // x is attached to the entry below, and that is how its "searchtext" message reaches
        // notify.
        x->searchbox = newobject_sprintf(x->patcher,
                                         "@kivclass searchentry @emptytext %s @patching_rect %.6f %.6f %.6f %.6f "
                                         "@fontname %s @fontsize 11.6 @output_on_keypress 0 @repetitious 1",
                                         empty.c_str(), 1.0, 1.0, x->rect[2] - 2, 22.0, fontname.c_str());
        if (x->searchbox)
            object_attach_byptr_register(x, x->searchbox, CLASS_BOX);
    }
    // The window opens with the keyboard in its search field: the entry, or
    // with dynamic documentation the page, whose own field sits at its top.
    if (t_object *field = x->searchbox ? x->searchbox : x->webbox)
        if (symbol *id = jbox_get_id(field))
            object_attr_setsym(x->patcher, S("defaultfocusbox"), id);
}

void makeView(t_docwindow *x)
{
    if (!x->patcher || !class_findbyname(CLASS_NOBOX, S("patcherview")))
        return;
    t_atom a;
    atom_setobj(&a, x->patcher);
    x->view = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("patcherview"), 1, &a));
    if (!x->view)
        return;
    // Attached so that notify hears of the view's rectangle changes and of its end; without this
    // the boxes would not follow the window's size.
    object_attach_byptr_register(x, x->view, CLASS_NOBOX);
    object_attr_setobj(x->view, S("owner"), &x->ob);
}

// Fits the boxes to the view's current size: the entry takes the top 24 units over the full width
// and the web box everything beneath. x->rect is updated too, but the style's rectangle is
// recorded only by updateStyle.
void resize(t_docwindow *x)
{
    if (!x->view)
        return;
    t_rect r{};
    if (patcherview_get_rect(x->view, &r) != KERNEL_ERR_NONE)
        return;
    x->rect[0] = r.x;
    x->rect[1] = r.y;
    x->rect[2] = r.width;
    x->rect[3] = r.height;
    const double t = top();
    if (x->webbox) {
        const t_rect w{0, t, r.width, r.height - t};
        jbox_set_rect_for_view(x->webbox, x->view, &w);
    }
    if (!dynamicDocs() && x->searchbox) {
        const t_rect s{0, 0, r.width, 24};
        jbox_set_rect_for_view(x->searchbox, x->view, &s);
    }
}

void showUrl(t_docwindow *x)
{
    if (x->webbox && x->url)
        object_attr_setsym(x->webbox, S("url"), x->url);
}

// ---- the result page ----

std::string nativeFolderOf(const char *file)
{
    char name[MAX_PATH_CHARS];
    std::snprintf(name, sizeof name, "%s", file);
    short path = 0;
    t_fourcc type = 0;
    char full[MAX_PATH_CHARS] = "", sys[MAX_PATH_CHARS] = "";
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0 || path_topathname(path, nullptr, full) != 0 ||
        path_tosystempath(full, sys) != 0)
        return std::string();
    return sys;
}

// A style sheet copied beside the pages, never through an existing name.
void copySheet(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // O_EXCL makes the open fail if the name exists, even as a symbolic link, and the sheet is
    // then left uncopied. Mode 0600 keeps the copy private to the user.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data, so the loop goes on from what has been written so
        // far; an interrupted call is simply repeated.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += size_t(n);
    }
    ::close(fd);
}

void copySheets(const std::string &sheets, const std::string &results)
{
    if (sheets.empty() || results.empty())
        return;
    // Each rfind strips one folder. For results "/t/a/b/c/d", search is "/t/a/b/c", docwindow
    // "/t/a/b" and kiv "/t/a". The sheets are spread over these three levels above the pages, so
    // the depth of the folder made by resultsFolder must match.
    const std::string search = results.substr(0, results.rfind('/'));
    const std::string docwindow = search.substr(0, search.rfind('/'));
    const std::string kiv = docwindow.substr(0, docwindow.rfind('/'));
    copySheet(sheets + "/_ov9_common.css", kiv + "/_ov9_common.css");
    for (const char *f : {"_ov9_common.xml", "_ov9_common.xsl", "_ov9_platform.xsl"})
        copySheet(sheets + "/" + f, docwindow + "/" + f);
    copySheet(sheets + "/vignettes/_ov9_vig_common.xsl", search + "/_ov9_vig_common.xsl");
    copySheet(sheets + "/vignettes/core/_ov9_vig.xsl", search + "/_ov9_vig.xsl");
}

// An empty string means no address could be made. searchPathLocator has its own cached lookup;
// this one serves the finished result page.
std::string fileUrl(const std::string &filename)
{
    char url[MAX_PATH_CHARS];
    return path_tourl(filename.c_str(), url) == 0 ? std::string(url) : std::string();
}

// Runs a search from start to end: query the database, build the page, write it, show it. Any
// failure on the way returns early and leaves the window on the page it was showing.
void generateResultPage(t_docwindow *x, const char *text)
{
    t_atom args[2];
    atom_setsym(args, S("@db"));
    atom_setsym(args + 1, S("__kiv5db__"));
    auto *db = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("sqlite"), 2, args));
    if (!db)
        return;
    kiv::docsearch::Results results;
    const long err = kiv::docsearch::query(db, text, results);
    // The rows are held as strings in results, so the database object can go before the page is
    // built, and it is released on the error path as well.
    object_free(db);
    if (err != 0)
        return;
    const long number = ++s_searchCount;
    const std::string sheets = nativeFolderOf("_ov9_common.css");
    const std::string html = kiv::docsearch::page(results, text, kiv::docsearch::searchPathLocator());
    std::string path;
    const long werr = kiv::docsearch::writePage(html, number, path);
    const std::string name = "searchresults" + std::to_string(number) + ".html";
    if (werr != 0) {
        kiv::posting::cpostError("docwindow: %s - error %ld creating temp file", name.c_str(), werr);
        return;
    }
    // Later pages land in the same results folder and share these sheets, so one copy per run is
    // enough.
    if (number == 1)
        copySheets(sheets, path.substr(0, path.rfind('/')));
    const std::string url = fileUrl(path);
    if (url.empty())
        return;
    x->url = S(url.c_str());
    showUrl(x);
}

// ---- commands ----

bool webAsk(t_docwindow *x, const char *question)
{
    if (!x->webbox)
        return false;
    char answer = 0;
    object_method(x->webbox, S(question), &answer);
    return answer != 0;
}

void *webCommand(t_docwindow *x, const char *msg)
{
    if (x->webbox)
        object_method(x->webbox, S(msg));
    return nullptr;
}

// Returns the empty symbol instead of null, so callers can read ->name without a test.
symbol *webUrl(t_docwindow *x)
{
    symbol *u = x->webbox ? object_attr_getsym(x->webbox, S("url")) : nullptr;
    return u ? u : S("");
}

void *cmdFwd(t_docwindow *x, symbol *, long, t_atom *, t_atom *) { return webCommand(x, "forward"); }
long enFwd(t_docwindow *x, symbol *) { return webAsk(x, "canforward"); }
void *cmdBack(t_docwindow *x, symbol *, long, t_atom *, t_atom *) { return webCommand(x, "back"); }
long enBack(t_docwindow *x, symbol *) { return webAsk(x, "canback"); }
// Find goes to the patcher view with the caller's arguments, unlike the other browser commands,
// which are sent to the web box.
void *cmdFind(t_docwindow *x, symbol *, long ac, t_atom *av, t_atom *)
{
    if (x->webbox && x->view)
        object_method_typed(x->view, S("rawfind"), ac, av, nullptr);
    return nullptr;
}
long enAlways(t_docwindow *, symbol *) { return 1; }
void *cmdHome(t_docwindow *, symbol *, long, t_atom *, t_atom *)
{
    if (t_object *kiv = kivObject())
        object_method_typed(kiv, S("docintro"), 0, nullptr, nullptr);
    return nullptr;
}
long enHome(t_docwindow *x, symbol *) { return x->webbox ? 1 : 0; }

void *cmdRelated(t_docwindow *x, symbol *, long, t_atom *, t_atom *)
{
    if (!x->webbox)
        return nullptr;
    ensureRelated();
    // The address is read once and used both for the menu texts and for the choice. If it were
    // read again after the popup, a page changed in the meantime could match the chosen number to
    // the wrong list.
    const std::string url = webUrl(x)->name;
    const std::vector<std::string> texts = kiv::docrelated::menuTexts(url);
    if (texts.empty())
        return nullptr;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return nullptr;
    symbol *font = preferences_getsym("system_fontname");
    t_jfont *f = jfont_create(font ? font->name : "Arial", 0, 1, 11.5);
    if (f) {
        jpopupmenu_setfont(menu, f);
        jfont_destroy(f);
    }
    // Item numbers start at 1, so texts[0] is item 1; documentAt receives the number chosen from
    // the same list.
    for (size_t i = 0; i < texts.size(); ++i)
        jpopupmenu_additem(menu, int(i + 1), texts[i].c_str(), nullptr, 0, 0, nullptr);
    int mx = 0, my = 0;
    jmouse_getposition_global(&mx, &my);
    const int chosen = jpopupmenu_popup(menu, t_pt{double(mx), double(my)}, 0);
    jpopupmenu_destroy(menu);
    const std::string doc = kiv::docrelated::documentAt(url, chosen);
    if (!doc.empty())
        if (t_object *kiv = kivObject()) {
            t_atom a;
            atom_setsym(&a, S(doc.c_str()));
            object_method_typed(kiv, S("showdoc"), 1, &a, nullptr);
        }
    return nullptr;
}
// Tells whether any related tables exist at all, not whether the current page has entries;
// cmdRelated shows no menu when the page has none.
long enRelated(t_docwindow *x, symbol *)
{
    ensureRelated();
    return x->webbox && !kiv::docrelated::tables().empty() ? 1 : 0;
}

// Loads the patcher with nine arguments that are the symbols "#1" to "#9", so each placeholder in
// the file is replaced by itself.
void nameload(const std::string &file)
{
    t_atom av[9];
    for (int i = 0; i < 9; ++i) {
        const char placeholder[3] = {'#', char('1' + i), 0};
        atom_setsym(av + i, S(placeholder));
    }
    nameload_unique(file.c_str(), 9, av, 1, 1);
}

void *cmdPatch(t_docwindow *x, symbol *, long, t_atom *, t_atom *)
{
    if (!x->webbox)
        return nullptr;
    ensureRelated();
    const std::string file = kiv::docrelated::patchFor(webUrl(x)->name);
    if (!file.empty())
        nameload(file);
    return nullptr;
}
long enPatch(t_docwindow *x, symbol *)
{
    if (!x->webbox)
        return 0;
    ensureRelated();
    return kiv::docrelated::patchEnabled(webUrl(x)->name) ? 1 : 0;
}

void *cmdWeb(t_docwindow *x, symbol *, long, t_atom *, t_atom *)
{
    const std::string url = webUrl(x)->name;
    const size_t dyn = url.find("/dynamic");
    if (url.find("file://") == std::string::npos || url.find("docs/dynamic") == std::string::npos ||
        dyn == std::string::npos)
        return nullptr;
    if (t_object *kiv = kivObject()) {
        t_atom a;
        atom_setsym(&a, S((std::string(kOnlineSite) + "/docs/kiv6" + url.substr(dyn)).c_str()));
        object_method_typed(kiv, S("launchbrowser"), 1, &a, nullptr);
    }
    return nullptr;
}
long enWeb(t_docwindow *x, symbol *) { return std::strstr(webUrl(x)->name, "file://") ? 1 : 0; }

void *cmdCut(t_docwindow *x, symbol *, long, t_atom *, t_atom *) { return webCommand(x, "bcut"); }
long enCut(t_docwindow *x, symbol *) { return webAsk(x, "cancut"); }
void *cmdCopy(t_docwindow *x, symbol *, long, t_atom *, t_atom *) { return webCommand(x, "bcopy"); }
long enCopy(t_docwindow *x, symbol *) { return webAsk(x, "cancopy"); }
void *cmdPaste(t_docwindow *x, symbol *, long, t_atom *, t_atom *) { return webCommand(x, "bpaste"); }
long enPaste(t_docwindow *x, symbol *) { return webAsk(x, "canpaste"); }
void *cmdSelectAll(t_docwindow *x, symbol *, long, t_atom *, t_atom *) { return webCommand(x, "selectall"); }
long enSelectAll(t_docwindow *x, symbol *) { return webAsk(x, "canselectall"); }

// Looks the command up on this object and returns what its enable function says, passed back as a
// pointer-sized integer. A null or unregistered command returns null, which reads as disabled.
void *updatecommand(t_docwindow *x, symbol *cmd, long *handled)
{
    if (handled)
        *handled = 1;
    method fn = nullptr;
    if (!cmd || object_getcommand(&x->ob, cmd, &fn) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<void *>(t_ptr_int(object_commandenabled(&x->ob, cmd)));
}

// ---- notifications and lifetime ----

void forget(t_docwindow *x, t_object **held)
{
    if (*held)
        object_detach_byptr(x, *held);
    *held = nullptr;
}

// Senders are compared with the stored pointers, so messages from anything already given up
// through forget are ignored.
t_atom_long notify(t_docwindow *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == S("free") && sender == x->patcher) {
        // Must come first: it reads the rectangle from the view, which the next line gives up.
        updateStyle(x);
        forget(x, &x->view);
        forget(x, &x->searchbox);
        forget(x, &x->patcher);
        x->webbox = nullptr;
        // The patcher is already going away and x->patcher is null by now, so docwindowFree will
        // not free it a second time. x must not be used after this.
        object_free(x);
    } else if (msg == S("free") && sender == x->view) {
        updateStyle(x);
        // Losing the view alone keeps the window object and its patcher; only the patcher's end
        // frees x.
        forget(x, &x->view);
    } else if (msg == S("attr_modified") && sender == x->view && x->view) {
        if (object_method(data, S("getname")) == S("rect"))
            resize(x);
    } else if (msg == S("searchtext") && sender == x->searchbox && data) {
        // The entry tells its text and, second, 1 when Return was pressed:
        // only then is there a search.
        auto *av = static_cast<t_atom *>(data);
        symbol *text = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
        const bool entered = atom_gettype(av + 1) == A_LONG && atom_getlong(av + 1) == 1;
        if (entered && text && text->name[0])
            generateResultPage(x, text->name);
    }
    return 0;
}

// Takes the page, then an optional style symbol and an optional number. A non-zero number keeps a
// newly made window from becoming the shared one. When a shared window exists it is given the new
// page and brought forward instead of making another.
void *docwindowNew(symbol *, long ac, t_atom *av)
{
    if (!s_class || ac < 1 || atom_gettype(av) != A_SYM)
        return nullptr;
    std::string page = atom_getsym(av)->name;
    symbol *style = ac > 1 && atom_gettype(av + 1) == A_SYM ? atom_getsym(av + 1) : nullptr;
    const bool separate = ac > 2 && atom_getlong(av + 2) != 0;

    readQuickLookup();
    if (dynamicDocs() && listed(page))
        page = dynamicPage(page);

    if (t_docwindow *x = s_window) {
        // Records the current rectangle under the old style before setStyle changes it; the other
        // way round it would be stored under the new style.
        updateStyle(x);
        setStyle(x, style);
        setUrl(x, page.c_str());
        if (x->webbox && x->url) {
            t_atom a;
            atom_setsym(&a, x->url);
            // An open window is told to "read" the address, while a new one gets it through the
            // "url" attribute in makeWebViewer.
            object_method_typed(x->webbox, S("read"), 1, &a, nullptr);
        }
        if (x->patcher)
            object_method(x->patcher, S("vis"));
        return x;
    }
    // Has to precede makePatcher, which opens the window at the style's rectangle.
    readStoredRects();
    auto *x = static_cast<t_docwindow *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->patcher = x->view = x->webbox = x->searchbox = nullptr;
    x->url = nullptr;
    setStyle(x, style);
    makePatcher(x);
    makeWebViewer(x, page.c_str());
    makeView(x);
    if (!separate)
        s_window = x;
    if (x->patcher)
        object_method(x->patcher, S("vis"));
    return x;
}

void docwindowFree(t_docwindow *x)
{
    updateStyle(x);
    forget(x, &x->view);
    forget(x, &x->searchbox);
    x->webbox = nullptr;
    if (t_object *p = x->patcher) {
        // The patcher is detached and x->patcher cleared before it is freed. Otherwise its "free"
        // message would reach notify, which would free x again while it is already being freed.
        forget(x, &x->patcher);
        object_free(p);
    }
    if (s_window == x)
        s_window = nullptr;
}

} // namespace

extern "C" {

void docwindow_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("docwindow", as_method(docwindowNew), as_method(docwindowFree), sizeof(t_docwindow),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(notify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(updatecommand), "updatecommand", A_CANT, 0);
    class_addcommand(c, as_method(cmdFwd), as_method(enFwd), nullptr, "browser_fwd");
    class_addcommand(c, as_method(cmdBack), as_method(enBack), nullptr, "browser_back");
    class_addcommand(c, as_method(cmdFind), as_method(enAlways), nullptr, "find");
    class_addcommand(c, as_method(cmdHome), as_method(enHome), nullptr, "browser_home");
    class_addcommand(c, as_method(cmdRelated), as_method(enRelated), nullptr, "browser_related");
    class_addcommand(c, as_method(cmdPatch), as_method(enPatch), nullptr, "browser_patch");
    class_addcommand(c, as_method(cmdWeb), as_method(enWeb), nullptr, "browser_web");
    class_addcommand(c, as_method(cmdCut), as_method(enCut), nullptr, "cut");
    class_addcommand(c, as_method(cmdCopy), as_method(enCopy), nullptr, "copy");
    class_addcommand(c, as_method(cmdPaste), as_method(enPaste), nullptr, "paste");
    class_addcommand(c, as_method(cmdSelectAll), as_method(enSelectAll), nullptr, "selectall");
    class_addattr(c, attr_offset_new("view", S("object"), attr_flag_set_opaque | attr_flag_set_opaque_user, nullptr,
                                     nullptr, long(offsetof(t_docwindow, view))));
    class_register(CLASS_NOBOX, c);
    s_class = c;

    s_styleclass = class_new("docstyle", nullptr, as_method(styleFree), sizeof(t_docstyle), nullptr, 0);
    // Must come before the styles are made, because styleNew copies the rectangle it is given.
    for (int i = 0; i < kStyles; ++i)
        std::copy(kStyleDefs[i].rect, kStyleDefs[i].rect + 4, s_rects[i]);
    if (s_styleclass)
        for (int i = 0; i < kStyles; ++i) {
            t_docstyle *st = styleNew(S(kStyleDefs[i].name), s_rects[i], s_rects[i]);
            if (i == kDoc)
                s_defaultstyle = st;
        }
    // The invisible flag keeps these out of the preferences display; they exist so that window
    // positions are stored between runs.
    for (const StyleDef &d : kStyleDefs)
        preferences_define(d.key, "atom", d.label, "rect", "", 0, as_method(rectGet), as_method(rectSet),
                           PREFERENCES_FLAG_INVISIBLE);
}

// The returned pointer belongs to a static string and is valid only until the next call, so
// callers that keep the path must copy it.
const char *docwindow_resultsfolder(void)
{
    static std::string folder;
    folder = kiv::docsearch::resultsFolder();
    return folder.c_str();
}

// Null when no shared window is open; a window made as separate is not reported here.
t_object *docwindow_shared(void) { return s_window ? &s_window->ob : nullptr; }

} // extern "C"
