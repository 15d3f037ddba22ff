// A project file (*.kivproj) read as a project is made in a scratch folder:
// every item lands in the category of its kind, names stay unique without
// regard to case, and the project writes a dictionary that reads back.
#include "fuzzcases.h"

#include <sys/stat.h>

#include <cctype>
#include <set>
#include <string>

#include "jpatcherlib/projects/project_internal.h"
#include "kiv/dictionary.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace kivfuzz {

int runProjectdict(const uint8_t *data, size_t size)
{
    static const std::string folder = scratch() + "/projectdict";
    static short path = [] {
        ::mkdir(folder.c_str(), 0700);
        short p = 0;
        char name[MAX_PATH_CHARS];
        if (path_frompathname(folder.c_str(), &p, name) != 0)
            fail("no path for the project folder");
        return p;
    }();
    writeBytes(folder + "/fz.kivproj", data, size);
    t_project *x = project_new(gensym("fz"), path, 1);
    if (!x)
        fail("no project for a fit folder");
    std::set<std::string> names;
    const auto &cats = kiv::project::categories();
    for (int c = 0; c < kProjectCategories; ++c)
        for (t_dataspec *item : x->categories[c]) {
            if (kiv::project::categoryForKind(item->kind) != cats[size_t(c)])
                fail("an item outside the category of its kind");
            std::string lowered = item->name->name;
            for (char &ch : lowered)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (!names.insert(lowered).second)
                fail("two items of one name");
        }
    if (x->searchpath->empty() || !(*x->searchpath)[0]->self)
        fail("the project folder is not the first slot");
    t_dictionary *d = project_serialize(x);
    if (!d)
        fail("no dictionary written");
    project_deserialize(x, d);
    object_free(d);
    object_free(x);
    return 0;
}

} // namespace kivfuzz
