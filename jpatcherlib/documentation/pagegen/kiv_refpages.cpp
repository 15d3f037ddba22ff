// Writes the documentation a build ships, from what the application itself
// knows: the reference page of every built-in class the object catalogue
// lists (from the classes' own information, with the catalogue's summary),
// the Key Commands page (from the interface definition's menus) and the
// documentation catalogue listing every page. A fresh build then has the
// pages its documentation window and "showdoc" open.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "jpatcherlib/documentation/refpage_internal.h"
#include "jpatcherlib/windows/KivMenuModel.h"
#include "jpatcherlib/windows/jmenu_private.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/kivapplication.h"
#include "kiv/linklist.h"
#include "kiv/objdata.h"
#include "kiv/obj.h"
#include "kiv/refpage.h"
#include "kiv/startup.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"

namespace {

namespace fs = std::filesystem;

// Classes whose box needs arguments, with a box text that makes one.
constexpr std::pair<const char *, const char *> kBoxTexts[] = {
    {"if", "if $i1 then 1"},
};

const char *boxTextOf(t_symbol *name)
{
    for (const auto &[cls, text] : kBoxTexts)
        if (name->name == std::string(cls))
            return text;
    return nullptr;
}

// The name a class's page documents it under: a patcher box holds a
// patcher, whose page is "patcher".
t_symbol *documentedName(t_class *c)
{
    return c->c_sym == gensym("jpatcher") ? gensym("patcher") : c->c_sym;
}

// The classes to document, each with its summary: those the object
// catalogue lists, reached by their own name or an alias's as a box typed
// with the name reaches them. Classes the new-object table makes (select,
// float, seq and the like) only come into being that way, the patcher of
// "p" is made by the box itself, and an alias ("sel", "t", "p") gives its
// class, whose page it shares. Placeholders, test boxes and the boxes tool
// windows are built of are not listed and get no page. Names the catalogue
// lists that make no box are put in unmade.
std::map<t_symbol *, std::string> documentedClasses(t_object *patcher, const std::map<t_symbol *, std::string> &digests,
                                                    std::vector<std::string> &unmade)
{
    // In name order, so that a class reached only by aliases takes the
    // same alias's summary every time.
    std::map<std::string, std::pair<t_symbol *, std::string>> byName;
    for (const auto &[name, digest] : digests)
        byName.emplace(name->name, std::make_pair(name, digest));
    std::map<t_symbol *, std::string> out;
    for (const auto &[text, entry] : byName) {
        t_class *c = refpage_boxclass(patcher, entry.first, boxTextOf(entry.first));
        if (!c) {
            unmade.push_back(text);
            continue;
        }
        t_symbol *name = documentedName(c);
        if (name == entry.first)
            out[name] = entry.second; // its own entry before an alias's
        else
            out.emplace(name, entry.second);
    }
    return out;
}

// A text with its entities made (toEntities) or read back.
std::string entities(const std::string &s, bool toEntities)
{
    long length = long(s.size());
    char *t = toEntities ? xmltree_convert_entities(s.c_str(), &length)
                         : xmltree_unconvert_entities(s.c_str(), &length);
    if (!t) // nothing to turn
        return s;
    std::string out(t, size_t(length));
    sysmem_freeptr(t);
    return out;
}

std::string xmlText(const std::string &s) { return entities(s, true); }

std::string jsonText(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

bool writeFile(const fs::path &file, const std::string &text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        std::fprintf(stderr, "kiv_refpages: cannot write %s\n", file.c_str());
    return bool(out);
}

// ---- summaries ----

// The object catalogue's one-line summary of each class it lists.
std::map<t_symbol *, std::string> catalogueDigests()
{
    std::map<t_symbol *, std::string> digests;
    t_objdata_filterfn note = [](void *data, t_symbol *name, t_symbol *digest, t_atom_long, t_symbol *) -> long {
        if (name && digest && *digest->name)
            static_cast<std::map<t_symbol *, std::string> *>(data)->emplace(name, digest->name);
        return 0;
    };
    if (t_hashtab *none = objdata_performfilter(note, &digests, 0, 0, nullptr))
        objdata_freefilterresult(none);
    return digests;
}

// The class's edit page holding only its summary: merged into the generated
// page, it takes the place of the page's blank digest, which the catalogue
// of pages and the documentation search read.
bool writeSummary(const fs::path &edits, t_symbol *name, const std::string &digest)
{
    const std::string page = object_refpage_objname2objname(name)->name;
    // No file of its own for a page name that is none (the generator
    // refuses those classes too).
    if (page.empty() || page == "." || page == ".." || page.find('/') != std::string::npos)
        return true;
    return writeFile(edits / (page + "_ref.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ov9object name=\"" +
                                                      xmlText(name->name) + "\">\n\t<digest>" + xmlText(digest) +
                                                      "</digest>\n</ov9object>\n");
}

// ---- Key Commands ----

struct KeyLine {
    std::string key, label;
};

void menuKeys(t_jmenu *menu, std::vector<KeyLine> &out, int depth = 0)
{
    if (!menu || !menu->items || depth > 8)
        return;
    for (t_atom_long i = 0, n = linklist_getsize(menu->items); i < n; ++i) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i));
        if (!item || item->kind == JMENUITEM_SEPARATOR)
            continue;
        if (item->command) {
            const t_jshortcut &k = item->command->shortcut;
            const juce::KeyPress press = kiv::shortcutKeyPress(k.kind, k.keycode, k.modifiers, k.fnum);
            if (press.isValid() && item->command->label)
                out.push_back({kiv::shortcutText(press).toStdString(), item->command->label->name});
        } else if (item->submenu) {
            menuKeys(item->submenu, out, depth + 1);
        }
    }
}

// The menus of a patcher window's menu bar, each with the keys that choose
// its commands.
std::string keyCommandsPage()
{
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<?xml-stylesheet href=\"./_ov9_vig.xsl\" type=\"text/xsl\"?>\n"
         "<vignette name=\"Key Commands\">\n"
         "\t<header1>Key Commands</header1>\n"
         "\t<body>The keys that choose menu commands in a patcher window. Ctrl is the command key.</body>\n";
    t_dictionary *interface = jmenu_interface_getdictionary();
    t_object *bar = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (interface && dictionary_getdictionary(interface, gensym("menubar"), &bar) == KERNEL_ERR_NONE && bar)
        kiv::jmenu::listEntries(reinterpret_cast<t_dictionary *>(bar), gensym("menus"), &ac, &av);
    for (long i = 0; i < ac; ++i) {
        t_jmenu *menu = atom_gettype(av + i) == A_SYM ? jmenu_lookup(atom_getsym(av + i)) : nullptr;
        std::vector<KeyLine> keys;
        menuKeys(menu, keys);
        if (keys.empty())
            continue;
        std::string title = menu->label ? menu->label->name : menu->name->name;
        if (title == "<apple>")
            title = kiv::KivMenuModel::applicationMenuName;
        s << "\t<header2>" << xmlText(title) << "</header2>\n\t<keylist>\n";
        for (const KeyLine &k : keys)
            s << "\t\t<keycommand key=\"" << xmlText(k.key) << "\">" << xmlText(k.label) << "</keycommand>\n";
        s << "\t</keylist>\n";
    }
    if (av)
        sysmem_freeptr(av);
    s << "</vignette>\n";
    return s.str();
}

// ---- the catalogue ----

// The text of the first element of that name, or "".
std::string firstElementText(const std::string &text, const std::string &name)
{
    const size_t open = text.find("<" + name + ">");
    if (open == std::string::npos)
        return {};
    const size_t from = open + name.size() + 2;
    const size_t close = text.find("</" + name + ">", from);
    return close == std::string::npos ? std::string() : text.substr(from, close - from);
}

// The value of an attribute of the first element of that name, or "".
std::string firstAttribute(const std::string &text, const std::string &element, const std::string &attr)
{
    const size_t open = text.find("<" + element + " ");
    if (open == std::string::npos)
        return {};
    const size_t end = text.find('>', open);
    const size_t at = text.find(" " + attr + "=\"", open);
    if (at == std::string::npos || at > end)
        return {};
    const size_t from = at + attr.size() + 3;
    const size_t close = text.find('"', from);
    return close == std::string::npos ? std::string() : text.substr(from, close - from);
}

// Every page of a kind, by folder: "refpages" with each page's digest,
// "vignettes" with each one's title. Texts not written yet stay out.
std::string catalogueGroup(const fs::path &docs, const char *group, const char *suffix, const char *element,
                           const char *key)
{
    std::map<std::string, std::map<std::string, std::string>> folders;
    std::error_code ec;
    for (const auto &folder : fs::directory_iterator(docs / group, ec)) {
        if (!folder.is_directory())
            continue;
        auto &pages = folders[folder.path().filename().string()];
        for (const auto &e : fs::directory_iterator(folder.path(), ec)) {
            const std::string name = e.path().filename().string();
            if (!name.ends_with(suffix))
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string value = std::string(key) == "digest" ? firstElementText(text, "digest")
                                                             : firstAttribute(text, element, "name");
            // The page writer sets an element's text on lines of its own.
            const size_t first = value.find_first_not_of(" \t\r\n");
            value = first == std::string::npos ? std::string()
                                               : value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
            value = entities(value, false);
            if (value.find("TEXT_HERE") != std::string::npos)
                value.clear();
            pages[name] = value;
        }
    }
    std::ostringstream s;
    s << "\t" << jsonText(group) << ": {";
    const char *sep = "\n";
    for (const auto &[folder, pages] : folders) {
        s << sep << "\t\t" << jsonText(folder) << ": {";
        const char *inner = "\n";
        for (const auto &[page, value] : pages) {
            s << inner << "\t\t\t" << jsonText(page) << ": { " << jsonText(key) << ": " << jsonText(value) << " }";
            inner = ",\n";
        }
        s << "\n\t\t}";
        sep = ",\n";
    }
    s << "\n\t}";
    return s.str();
}

std::string catalogue(const fs::path &docs)
{
    return "{\n" + catalogueGroup(docs, "refpages", ".kivref.xml", "ov9object", "digest") + ",\n" +
           catalogueGroup(docs, "vignettes", ".kivvig.xml", "vignette", "title") + "\n}\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DOCS-FOLDER INTERFACES-FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path docs = fs::absolute(argv[1]);
    const fs::path interfaces = fs::absolute(argv[2]);
    const fs::path out = docs / "refpages" / "kiv-ref";
    // No edit pages: the generated pages are written merged, under the names
    // the application looks for.
    const fs::path edits = out / ".edits";
    std::error_code ec;
    // Pages of classes gone since the last build go too; the folder's
    // style sheet stays.
    for (const auto &e : fs::directory_iterator(out, ec))
        if (e.path().filename().string().ends_with(".kivref.xml"))
            fs::remove(e.path(), ec);
    ec.clear();
    fs::create_directories(edits, ec);
    if (ec) {
        std::fprintf(stderr, "kiv_refpages: cannot make %s: %s\n", edits.c_str(), ec.message().c_str());
        return 1;
    }
    kivapp_setheadless(1);
    if (kiv_startup() != 0) {
        std::fprintf(stderr, "kiv_refpages: start-up failed\n");
        return 1;
    }
    // Every class of the catalogue, merged (the last atom), so each page
    // gets the name the application looks for.
    std::vector<t_atom> list;
    std::vector<t_symbol *> withText;
    bool ok = true;
    std::map<t_symbol *, std::string> classes;
    if (t_object *patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 0, nullptr))) {
        std::vector<std::string> unmade;
        classes = documentedClasses(patcher, catalogueDigests(), unmade);
        object_free(patcher);
        for (const std::string &name : unmade)
            std::fprintf(stderr, "kiv_refpages: the object catalogue lists %s, which makes no box\n", name.c_str());
        ok &= unmade.empty();
    } else {
        ok = false;
    }
    for (const auto &[name, digest] : classes) {
        ok &= writeSummary(edits, name, digest);
        if (boxTextOf(name)) {
            withText.push_back(name);
            continue;
        }
        t_atom a;
        atom_setsym(&a, name);
        list.push_back(a);
    }
    long done = 0;
    if (!list.empty()) {
        t_atom merging;
        atom_setlong(&merging, 1);
        list.push_back(merging);
        done = object_refpage_fromlist(long(list.size()), list.data(), edits.c_str(), out.c_str());
    }
    ok &= done > 0;
    if (t_object *patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 0, nullptr))) {
        for (t_symbol *name : withText)
            ok &= refpage_fromboxtext(patcher, name, boxTextOf(name), edits.c_str(), out.c_str(), 1) == 0;
        object_free(patcher);
    } else {
        ok = false;
    }
    const std::string keys = keyCommandsPage();
    kiv_shutdown();
    fs::remove_all(edits, ec);
    if (!ok) {
        std::fprintf(stderr, "kiv_refpages: not every page was written\n");
        return 1;
    }
    fs::create_directories(docs / "vignettes" / "intro", ec);
    fs::create_directories(interfaces, ec);
    if (!writeFile(docs / "vignettes" / "intro" / "keycommands.kivvig.xml", keys) ||
        !writeFile(interfaces / "doc-qlookup.json", catalogue(docs)))
        return 1;
    return 0;
}
