// The swatch palette every colour selector shares: 56 colours read from the
// preferences folder at first use and written back at quit only when a
// swatch was stored or a palette file loaded.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/colorpanel.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/prefsfolder.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr const char *kFileName = "swatches.kivswatches";
// Read only when kFileName cannot be. The write at quit uses kFileName, so colours found under
// this name move to the new one once the palette is dirty.
constexpr const char *kOldFileName = "swatches.kivpref";

// Row i is swatch i as red, green, blue; the Palette constructor adds the alpha. Moving a row
// changes which swatch a stored file's entry of the same index replaces.
constexpr double kDefaults[SWATCHES_COUNT][3] = {
    {0, 0, 0},
    {1, 1, 1},
    {0.858824, 0.858824, 0.858824},
    {0.827451, 0.827451, 0.827451},
    {0.694118, 0.694118, 0.694118},
    {0.537255, 0.537255, 0.537255},
    {0.360784, 0.360784, 0.360784},
    {0.258824, 0.258824, 0.258824},
    {0.811765, 0.372549, 0.372549},
    {0.827451, 0.364706, 0.541176},
    {0.592157, 0.278431, 0.486275},
    {0.87451, 0.25098, 0.717647},
    {0.929412, 0.360784, 0.866667},
    {0.756863, 0.329412, 0.843137},
    {0.145098, 0.07451, 0.376471},
    {0.615686, 0.552941, 0.827451},
    {0.403922, 0.109804, 0.701961},
    {0.321569, 0.184314, 0.454902},
    {0.082353, 0.25098, 0.431373},
    {0.082353, 0.431373, 0.411765},
    {0.501961, 0.717647, 0.764706},
    {0.047059, 0.913725, 0.913725},
    {0.239216, 0.643137, 0.709804},
    {0.678431, 0.819608, 0.819608},
    {0.533333, 0.74902, 0.533333},
    {0.545098, 0.85098, 0.592157},
    {0.317647, 0.709804, 0.321569},
    {0.478431, 0.709804, 0.317647},
    {0.67451, 0.819608, 0.572549},
    {0.764706, 0.819608, 0.572549},
    {0.835294, 0.858824, 0.541176},
    {0.917647, 0.937255, 0.670588},
    {0.843137, 0.741176, 0.431373},
    {0.501961, 0.360784, 0.262745},
    {0.415686, 0.239216, 0.109804},
    {0.407843, 0.360784, 0.043137},
    {0.470588, 0.113725, 0.545098},
    {0.392157, 0.278431, 0.376471},
    {0.584314, 0.403922, 0.533333},
    {0.513726, 0.435294, 0.490196},
    {0.419608, 0.435294, 0.521569},
    {0.419608, 0.521569, 0.521569},
    {0.372549, 0.439216, 0.352941},
    {0.141176, 0.25098, 0.109804},
    {0.494118, 0.423529, 0.505882},
    {0.929412, 0.584314, 1},
    {0.352941, 0.337255, 0.521569},
    {0.945098, 0.913725, 0.407843},
    {1, 0.337255, 0.619608},
    {0.211765, 0.066667, 0.12549},
    {0.192157, 0.282353, 0.098039},
    {0.211765, 0.133333, 0.066667},
    {0.96, 0.44, 0.48},
    {0.28, 0.92, 0.64},
    {0.827451, 0.737255, 0.835294},
    {0.741176, 0.184314, 0.756863},
};

struct Palette {
    t_jrgba entries[SWATCHES_COUNT];
    // Fills each entry with its opaque default, so the palette is complete before a file is read
    // and keeps a colour wherever a file gives none.
    Palette()
    {
        for (int i = 0; i < SWATCHES_COUNT; i++)
            entries[i] = {kDefaults[i][0], kDefaults[i][1], kDefaults[i][2], 1.0};
    }
};

Palette s_swatches_palette;
// Set once and not cleared again: the preferences file is tried a single time per run.
char s_swatches_inited = 0;
// Set after a stored swatch or a loaded palette file, cleared only by a successful write in
// swatches_shutdown. The load in swatches_init leaves it alone, as the colours then already match
// a file.
char s_swatches_dirty = 0;

bool isNumber(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

// A file's entry: its first four numbers, clamped to 0..1. Entries with
// fewer than four numbers or a NaN among them leave the swatch alone.
bool colourOfEntry(const t_atom *entry, t_jrgba *out)
{
    if (atom_gettype(entry) != A_OBJ)
        return false;
    // The cast to t_dictionary below holds only for an object of that class, so null and other
    // classes are turned away first.
    auto *o = static_cast<t_object *>(atom_getobj(entry));
    if (!o || object_classname(o) != gensym("dictionary"))
        return false;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(reinterpret_cast<t_dictionary *>(o), gensym("color"), &ac, &av) != 0 || ac < 4 || !av)
        return false;
    // Collected here so that out is written only after all four numbers have passed; a bad fourth
    // number leaves the caller's colour untouched.
    double v[4];
    for (int k = 0; k < 4; k++) {
        if (!isNumber(av + k))
            return false;
        v[k] = atom_getfloat(av + k);
        // Tested before the clamp, because comparisons with NaN are false and std::clamp would
        // hand it through. Ordinary values are pulled into range: 1.3 becomes 1 and -0.2 becomes
        // 0.
        if (std::isnan(v[k]))
            return false;
        v[k] = std::clamp(v[k], 0.0, 1.0);
    }
    *out = {v[0], v[1], v[2], v[3]};
    return true;
}

bool prefsFolder(short *path) { return preferences_path(nullptr, 1, path) == 0; }

} // namespace

extern "C" {

// Loads the stored palette over the defaults. The functions that count, get, set, save or load
// swatches call it first, so no separate start-up call is needed.
void swatches_init(void)
{
    if (s_swatches_inited)
        return;
    // Set before the folder and the files are tried, so a failure is not retried on each later
    // call and the defaults stay in use.
    s_swatches_inited = 1;
    short path = 0;
    if (!prefsFolder(&path))
        return;
    if (swatches_read(kFileName, path) != 0)
        swatches_read(kOldFileName, path);
}

// Merges a file into the palette rather than replacing it: a file of 10 entries can change
// swatches 0 to 9 and leaves the rest as they were. It returns 0 once a non-empty list is found,
// even if some entries are rejected, and leaves the dirty flag to the caller.
long swatches_read(const char *name, short path)
{
    if (!name)
        return -1;
    t_dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != 0 || !d)
        return -1;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("swatches"), &ac, &av) != 0 || ac < 1 || !av) {
        object_free(d);
        return -1;
    }
    // Entries past the palette's end are ignored: of 60 in a file, the first 56 are looked at.
    const long n = std::min<long>(ac, SWATCHES_COUNT);
    for (long i = 0; i < n; i++) {
        t_jrgba c;
        // A rejected entry still uses up its index, so the entries after it keep their own
        // swatches.
        if (colourOfEntry(av + i, &c))
            s_swatches_palette.entries[i] = c;
    }
    // Freed only after the loop, since the entries are objects reached through this dictionary.
    object_free(d);
    return 0;
}

// Writes all the swatches as a "swatches" list of dictionaries, each with four floats under
// "color", which is the form swatches_read takes back. It neither loads the palette nor touches
// the dirty flag; callers see to both.
long swatches_write(const char *name, short path)
{
    if (!name)
        return -1;
    t_atomarray *list = atomarray_new(0, nullptr);
    if (!list)
        return -1;
    // Set before the first append, so that freeing the list on an early return also frees the
    // entry dictionaries already in it.
    atomarray_flags(list, ATOMARRAY_FLAG_FREECHILDREN);
    for (const t_jrgba &c : s_swatches_palette.entries) {
        t_dictionary *e = dictionary_new();
        if (!e) {
            object_free(list);
            return -1;
        }
        t_atom v[4];
        atom_setfloat(v, c.red);
        atom_setfloat(v + 1, c.green);
        atom_setfloat(v + 2, c.blue);
        atom_setfloat(v + 3, c.alpha);
        dictionary_appendatoms(e, gensym("color"), 4, v);
        t_atom a;
        atom_setobj(&a, e);
        atomarray_appendatom(list, &a);
    }
    t_dictionary *d = dictionary_new();
    if (!d) {
        object_free(list);
        return -1;
    }
    // From here the list goes with d, and freeing d is the only release needed.
    dictionary_appendatomarray(d, gensym("swatches"), reinterpret_cast<t_object *>(list));
    // The result is kept so that d is freed whether or not the write succeeded.
    const t_atom_long err = dictionary_write(d, name, path);
    object_free(d);
    return long(err);
}

// No swatches_init is needed here: both places that set the dirty flag call it first. A palette
// that was never used, or only read, returns at once.
void swatches_shutdown(void)
{
    if (!s_swatches_dirty)
        return;
    short path = 0;
    // The flag is cleared only when the write succeeds, so after a failure another call would try
    // again.
    if (prefsFolder(&path) && swatches_write(kFileName, path) == 0)
        s_swatches_dirty = 0;
}

long swatches_count(void)
{
    // The count is fixed, but asking for it also triggers the first load.
    swatches_init();
    return SWATCHES_COUNT;
}

void swatches_getcolor(long index, t_jrgba *color)
{
    if (!color)
        return;
    swatches_init();
    // An index outside the palette answers opaque black, so a caller with a non-null pointer gets
    // a colour in either case.
    if (index < 0 || index >= SWATCHES_COUNT) {
        *color = {0, 0, 0, 1};
        return;
    }
    *color = s_swatches_palette.entries[index];
}

void swatches_setcolor(long index, const t_jrgba *color)
{
    if (!color || index < 0 || index >= SWATCHES_COUNT)
        return;
    // Must come before the store: a first load happening later would put the file's colour over
    // the new one.
    swatches_init();
    s_swatches_palette.entries[index] = *color;
    s_swatches_dirty = 1;
}

// Saves a copy where the user chooses. The dirty flag stays as it is, because the preferences file
// still lacks any changed swatches.
long swatches_savedialog(void)
{
    swatches_init();
    char name[MAX_FILENAME_CHARS];
    // The buffer goes in as the suggested name and is then used as the name to write.
    std::strcpy(name, "untitled.kivswatches");
    short path = 0;
    t_fourcc type = 0;
    t_fourcc types[1] = {KIV_FOURCC('J', 'S', 'O', 'N')};
    if (saveasdialog_extended(name, &path, &type, types, 1) != 0)
        return -1;
    return swatches_write(name, path) == 0 ? 0 : -1;
}

long swatches_loaddialog(void)
{
    // Loaded first so that swatches the chosen file does not give keep the user's stored colours,
    // and so that no later first load overwrites the chosen ones.
    swatches_init();
    char name[MAX_FILENAME_CHARS] = "";
    short path = 0;
    t_fourcc type = 0;
    t_fourcc types[1] = {KIV_FOURCC('J', 'S', 'O', 'N')};
    if (open_dialog(name, &path, &type, types, 1) != 0)
        return -1;
    if (swatches_read(name, path) != 0)
        return -1;
    // Reached only after a successful read; it makes the loaded palette the one written to the
    // preferences folder at quit.
    s_swatches_dirty = 1;
    return 0;
}

} // extern "C"
