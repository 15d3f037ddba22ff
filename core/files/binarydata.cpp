// Binary data in dictionaries, and the patcher templates menu.
#include "kiv/binarydata.h"

#include <array>
#include <cstring>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dialogfolders.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/packages.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Stores binary data as text inside a dictionary, reads it back, and fills the menu of template
// files. The encoder writes an array of three atoms: the byte count, a type symbol, and a string
// with 6 bits per character, lowest bits first. The decoder expects this same layout and reverses
// it. The templates functions share a folder list made once and a table renewed by
// templates_enumerate, so lookups by name or item id succeed only after an enumeration.
constexpr char kAlphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

const std::array<unsigned char, 256> &decodingTable()
{
    // Built once, on first use. 255 marks characters outside the alphabet and cannot clash with
    // real values, which end at 63. The loop stops at 64, so the terminating zero byte stays
    // marked too.
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t;
        t.fill(255);
        for (int i = 0; i < 64; i++)
            t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
        return t;
    }();
    return table;
}

// Characters of the text for size bytes: one per 6-bit group.
long charsFor(long size) { return (8 * size + 5) / 6; }

// Made at the first enumeration and not built again afterwards.
t_linklist *s_templateFolders = nullptr;
// Kept apart from the list pointer, so that a null list is not asked for again on each call.
bool s_templatesEnumerated = false;
// The template file behind each menu item of the last enumeration.
t_hashtab *s_templateTable = nullptr;

} // namespace

extern "C" {

// data may be null only when size is 0, which stores an empty string.
long binarydata_appendtodictionary(const void *data, long size, t_symbol *key, t_symbol *type, t_dictionary *d)
{
    if (size < 0 || (size > 0 && !data) || !key || !d)
        return -1;
    const long n = charsFor(size);
    auto *text = static_cast<char *>(sysmem_newptr(t_ptr_size(n + 1)));
    if (!text)
        return -1;
    t_object *str = string_new(nullptr);
    if (!str) {
        sysmem_freeptr(text);
        return -1;
    }
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (long i = 0; i < n; i++) {
        // Character i covers the 6 bits that start at bit 6 * i. For the single byte 255, n is 2:
        // i = 0 gives 255 & 63 = 63, a plus sign, and i = 1 has shift 6 and gives 255 >> 6 = 3, a
        // C.
        const long bit = 6 * i, at = bit / 8, shift = bit % 8;
        unsigned v = unsigned(bytes[at]) >> shift;
        // With a shift of 4 or 6 the group runs on into the next byte. The last group may have no
        // next byte, and its upper bits then stay 0.
        if (shift > 2 && at + 1 < size)
            v |= unsigned(bytes[at + 1]) << (8 - shift);
        text[i] = kAlphabet[v & 63];
    }
    text[n] = 0;
    // The string object takes over text from here, so the failure paths below free only the
    // object.
    string_setptr(str, text);
    t_atom atoms[3];
    atom_setlong(atoms, size);
    atom_setsym(atoms + 1, type ? type : gensym(""));
    atom_setobj(atoms + 2, str);
    t_atomarray *aa = atomarray_new(3, atoms);
    if (!aa) {
        // No array owns str yet, so it is freed directly; further down, freeing aa takes str with
        // it.
        object_free(str);
        return -1;
    }
    // The entry owns its string: freeing the dictionary frees both.
    atomarray_flags(aa, ATOMARRAY_FLAG_FREECHILDREN);
    if (dictionary_appendatomarray(d, key, reinterpret_cast<t_object *>(aa)) != 0) {
        object_free(aa);
        return -1;
    }
    return 0;
}

// On success the caller owns *data. Once the arguments have passed the first check, a failure
// leaves the outputs null and 0.
long atomarray_decodebinarydata(t_object *atomarray, char **data, long *size, t_symbol **type)
{
    if (!atomarray || !data || !size || !type)
        return -1;
    *data = nullptr;
    *size = 0;
    *type = nullptr;
    const auto &table = decodingTable();
    long ac = 0;
    t_atom *av = nullptr;
    if (atomarray_getatoms(reinterpret_cast<t_atomarray *>(atomarray), &ac, &av) != 0 || ac < 3 || !av)
        return -1;
    const t_atom_long blobsize = atom_getlong(av);
    auto *str = static_cast<t_object *>(atom_getobj(av + 2));
    if (blobsize < 0 || !str || atom_gettype(av) == A_SYM || object_classname(str) != gensym("string"))
        return -1;
    const char *text = string_getptr(str);
    if (!text)
        return -1;
    // The text is checked before anything is allocated: a stated size the
    // text does not cover, or a stray character, is refused.
    const long need = charsFor(long(blobsize));
    // Text longer than needed is accepted and the surplus ignored.
    if (long(std::strlen(text)) < need)
        return -1;
    for (long i = 0; i < need; i++)
        if (table[static_cast<unsigned char>(text[i])] == 255)
            return -1;
    // Cleared because the loop below ORs bits into it, and at least one byte long so that a size
    // of 0 still asks for a real block.
    auto *out = reinterpret_cast<unsigned char *>(sysmem_newptrclear(t_ptr_size(blobsize > 0 ? blobsize : 1)));
    if (!out)
        return -1;
    for (long i = 0; i < need; i++) {
        const unsigned v = table[static_cast<unsigned char>(text[i])];
        const long bit = 6 * i, at = bit / 8, shift = bit % 8;
        // Undoes the encoder's shift. For the text +C, 63 goes into byte 0, then 3 << 6 = 192
        // joins it and makes 255. The cast cuts off the bits that belong to the next byte.
        out[at] = static_cast<unsigned char>(out[at] | (v << shift));
        // The size test keeps the padding bits of the last character from being written past the
        // end of the block.
        if (shift > 2 && at + 1 < blobsize)
            out[at + 1] = static_cast<unsigned char>(out[at + 1] | (v >> (8 - shift)));
    }
    *data = reinterpret_cast<char *>(out);
    *size = long(blobsize);
    *type = atom_getsym(av + 1);
    return 0;
}

void templates_enumerate(void *menu, t_object *command)
{
    const bool first = !s_templatesEnumerated;
    if (first)
        s_templateFolders = packages_createsubpathlist("templates", 1);
    s_templatesEnumerated = true;
    if (!s_templateFolders || linklist_getsize(s_templateFolders) == 0)
        return;
    // The table describes one enumeration, so the old one goes before the menu is filled again and
    // lookups answer for the newest menu only.
    if (s_templateTable)
        object_free(s_templateTable);
    s_templateTable = hashtab_new(0);
    auto *m = static_cast<t_jmenu *>(menu);
    auto *c = reinterpret_cast<t_jcommand *>(command);
    for (t_atom_long i = 0, n = linklist_getsize(s_templateFolders); i < n; ++i) {
        // The list holds path numbers, not pointers.
        auto path = short(reinterpret_cast<t_ptr_int>(linklist_getindex(s_templateFolders, i)));
        if (!path)
            continue;
        if (m && c)
            jmenu_enumerate_path(m, c, path, i == 0 ? 3 : 11, nullptr, TYPELIST_KIVFILES, s_templateTable);
        // Done on the first call only, so that enumerating again does not watch the same folder
        // twice.
        if (first && c)
            jcommand_watchpath(c, path, 0);
    }
}

long templates_fromname(t_symbol *name)
{
    if (!s_templateTable || !name)
        return -1;
    // The file's details are not asked for: the result only says whether the name is in the table.
    return jmenu_enumerate_getfilebyname(s_templateTable, name, nullptr, nullptr, nullptr, nullptr) == 0 ? 0 : -1;
}

long templates_fromcmd(long itemid)
{
    // No table exists until an enumeration has found template folders.
    if (!s_templateTable)
        return -1;
    return jmenu_enumerate_getfile(s_templateTable, itemid, nullptr, nullptr, nullptr, nullptr) == 0 ? 0 : -1;
}
long templates_load(void) { return 0; }

} // extern "C"
