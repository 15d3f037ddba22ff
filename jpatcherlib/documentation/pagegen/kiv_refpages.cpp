// Writes the reference page of every built-in class into a folder, from the
// classes' own information, when the application is built: a fresh build
// then has the pages its documentation window, "showdoc" and box help open.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "kiv/atom.h"

#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/refpage.h"
#include "kiv/startup.h"
#include "kiv/sysmem.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path out = fs::absolute(argv[1]);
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
    // Every class a box can be made of once start-up is done, merged (the
    // last atom), so each page gets the name the application looks for.
    long count = 0;
    t_symbol **names = nullptr;
    std::vector<t_atom> list;
    if (class_namespace_getclassnames(CLASS_BOX, &count, &names) == KERNEL_ERR_NONE && names) {
        // An alias names its class: one page, under the class's own name.
        std::set<t_symbol *> classes;
        for (long i = 0; i < count; ++i)
            if (t_class *c = class_findbyname(CLASS_BOX, names[i]))
                classes.insert(c->c_sym);
        sysmem_freeptr(names);
        for (t_symbol *name : classes) {
            t_atom a;
            atom_setsym(&a, name);
            list.push_back(a);
        }
        t_atom merging;
        atom_setlong(&merging, 1);
        list.push_back(merging);
    }
    const long done = list.empty() ? -1
                                   : object_refpage_fromlist(long(list.size()), list.data(), edits.c_str(), out.c_str());
    kiv_shutdown();
    fs::remove_all(edits, ec);
    if (done <= 0) {
        std::fprintf(stderr, "kiv_refpages: no page written\n");
        return 1;
    }
    return 0;
}
