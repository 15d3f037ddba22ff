// The object palette: the input is read as a palette file of the
// "object-palettes" folder and as the model file "palette-model.json"; the
// catalogue's lists must hold together, and its grid and typing rules must
// answer for what was read.
#include "fuzzcases.h"

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "jpatcherlib/palette/objectpalette_internal.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/objectpalette.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace kivfuzz {

namespace {

// Makes the folder and returns its path number. The result of mkdir is ignored because the folder
// may be left from an earlier run; a folder that can't be used is caught when path_frompathname
// returns non-zero.
short folderPath(const std::string &folder)
{
    ::mkdir(folder.c_str(), 0700);
    short p = 0;
    char name[MAX_PATH_CHARS];
    if (path_frompathname(folder.c_str(), &p, name) != 0)
        fail("no path for a palette folder");
    return p;
}

} // namespace

int runPalette(const uint8_t *data, size_t size)
{
    static const std::string files = scratch() + "/object-palettes", models = scratch() + "/models";
    // Both pairs of statics are set on the first call only, names before path numbers, so the
    // folders exist before the first file is written. Later inputs overwrite the same two files.
    static const short filesPath = folderPath(files), modelsPath = folderPath(models);
    writeBytes(files + "/palette.json", data, size);
    writeBytes(models + "/palette-model.json", data, size);
    t_object *palette = objectpalette_new();
    auto *x = kiv::palette::asPalette(palette);
    if (!x)
        fail("no palette");
    objectpalette_readfiles(palette, filesPath);
    objectpalette_readmodel(palette, nullptr, modelsPath);
    t_palettecategory *all = objectpalette_findcategory(palette, gensym("All"), 0, 0);
    if (!all || !all->entries)
        fail("no All category");
    const t_atom_long n = linklist_getsize(all->entries);
    // captions[i] belongs to entry i of All. An entry without a caption is listed under its
    // action's name, which the check just above has shown to exist.
    std::vector<const char *> captions;
    for (t_atom_long i = 0; i < n; ++i) {
        auto *e = static_cast<t_dictionary *>(linklist_getindex(all->entries, i));
        if (!kiv::palette::entryAction(e))
            fail("an entry without its action");
        symbol *c = kiv::palette::entryCaption(e);
        captions.push_back(c ? c->name : kiv::palette::entryAction(e)->name);
    }
    // Every category's entries are entries of All.
    t_linklist *cats = objectpalette_categories(palette);
    // A null category list, a null category or one without entries is passed over, not failed;
    // only an entry that All lacks, reported as a negative index, is an error.
    for (t_atom_long i = 0; cats && i < linklist_getsize(cats); ++i) {
        auto *c = static_cast<t_palettecategory *>(linklist_getindex(cats, i));
        for (t_atom_long j = 0; c && c->entries && j < linklist_getsize(c->entries); ++j)
            if (linklist_objptr2index(all->entries, linklist_getindex(c->entries, j)) < 0)
                fail("a category entry missing from All");
    }
    t_palettegrid g{};
    objectpalette_layout(x->rect.width, x->rect.height, x->spacing[0], x->spacing[1], n, &g);
    // The negated comparisons also fail on NaN, which a plain "rowpitch < 8" would let through.
    if (g.columns < 1 || !(g.rowpitch >= 8) || !(g.iconsize >= 1) || !std::isfinite(g.colpitch))
        fail("a grid without room for its icons");
    for (const char *typed : {"m", "me", "zz"}) {
        // A negative result means no match and is accepted. With no captions, any index from 0 up
        // fails the first test, so captions is not indexed. Only the first character is compared,
        // so "me" may answer with "mx".
        const long best = objectpalette_bestmatch(typed, long(captions.size()), captions.data());
        if (best >= long(captions.size()) || (best >= 0 && captions[size_t(best)][0] != typed[0]))
            fail("a best match that does not start with the typed character");
    }
    // At most four entries become recent ones; with n = 2 the loop stops after two.
    for (t_atom_long i = 0; i < n && i < 4; ++i)
        objectpalette_addrecent(palette, kiv::palette::entryAction(
                                             static_cast<t_dictionary *>(linklist_getindex(all->entries, i))));
    object_free(palette);
    return 0;
}

} // namespace kivfuzz
