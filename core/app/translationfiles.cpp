// Translation files: the language folders, their version files, and the
// comma-separated and quoted-pair readers that fill the translation table.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/filehandle.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "core/app/translation_internal.h"

namespace kiv::tr {

namespace {

// Fills the translation table from text files and records the language folders.
// translation_readfolder goes through a folder's files in name order and hands the text of each to
// the comma-separated or the quoted-pair reader; both end in store, which writes to the shared
// table(). A later write replaces an earlier one, so file order decides which translation of a
// repeated key is kept. addLanguage appends to the shared languages() list, which the count and
// index queries at the end read.
const t_fourcc kFold = KIV_FOURCC('f', 'o', 'l', 'd');
const t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');
// Longest quoted string kept; a longer one is skipped with its pair.
const size_t kMaxQuoted = 4000;

// Both sides are interned, so the table is keyed by symbol address. Storing a key again replaces
// its translation.
void store(const std::string &key, const std::string &value)
{
    // An empty key would translate every empty text.
    if (key.empty())
        return;
    table()[gensym(key.c_str())] = gensym(value.c_str());
}

// One line of a comma-separated file into (key, translation).
void csvLine(const char *line, size_t n)
{
    // Only two values come out of a line: the first field is the key and the last one is the
    // translation, so a,b,c stores a with c. An empty field at the very end is not taken, so a,b,
    // stores a with b.
    std::string field, first, second;
    int count = 0;
    bool inQuotes = false, started = false;
    for (size_t i = 0; i < n; ++i) {
        char c = line[i];
        // Tells a doubled quote from an opening one. At the start of a field neither flag is set,
        // so the first quote of "" opens the field and the second closes it. Further in, "" stands
        // for one literal quote: "say ""hi""" gives say "hi".
        bool armed = started || inQuotes;
        bool hasNext = i + 1 < n;
        if (c == '"') {
            if (armed && hasNext && line[i + 1] == '"') {
                field += '"';
                ++i;
                started = !started;
            } else {
                // A quote inside a field, from index 3 on and with no comma beside it, is kept as
                // text and still toggles quoting. In ab "x, y" z both quotes stay, and the comma
                // between them does not split the field.
                if (i >= 3 && line[i - 1] != ',' && hasNext && line[i + 1] != ',')
                    field += '"';
                inQuotes = !inQuotes;
                started = !started;
            }
        } else if (c == ',') {
            if (inQuotes) {
                field += ',';
                started = true;
            } else {
                if (count == 0) {
                    first = field;
                    count = 1;
                } else {
                    second = field;
                }
                field.clear();
                started = false;
            }
        } else if (c == '\\') {
            // Inside a field the backslash lets a following quote or backslash through as text.
            // Before other characters it just disappears, so a\n gives an.
            if (armed && hasNext && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                field += line[i + 1];
                ++i;
            }
        } else {
            field += c;
            started = true;
        }
    }
    if (!inQuotes && !field.empty()) {
        if (count == 0)
            first = field;
        else
            second = field;
    }
    store(first, second);
}

enum class Quoted { ok, end, tooLong };

// Reads one quoted string starting at pos (just after its opening quote);
// pos is left on the closing quote.
Quoted readQuoted(const char *text, size_t length, size_t &pos, std::string &out)
{
    out.clear();
    bool escaped = false, skipSpaces = false, tooLong = false;
    for (; pos < length; ++pos) {
        char c = text[pos];
        if (c == '\\') {
            escaped = true; // a second backslash starts a new escape
            continue;
        }
        // Tested before tooLong stops the copying, so an over-long string is still read to its
        // closing quote and the caller stays in step with the pairs. A quote after a backslash is
        // text and does not end the string.
        if (c == '"' && !escaped)
            return tooLong ? Quoted::tooLong : Quoted::ok;
        escaped = false;
        if (skipSpaces && c == ' ')
            continue;
        skipSpaces = false;
        if (tooLong)
            continue;
        if (c == '%') {
            bool nextIsQuote = pos + 1 < length && text[pos + 1] == '"';
            // Makes sure a space stands before a percent sign, and skipSpaces drops those after
            // it: 50% of becomes 50 %of. A percent sign that ends the string gets no space added,
            // so 50% stays 50%.
            if ((out.empty() || out.back() != ' ') && !nextIsQuote)
                out += ' ';
            out += '%';
            skipSpaces = true;
        } else {
            out += c;
        }
        // Checked after the append, so exactly 4000 bytes still pass. Once this is set, out holds
        // only part of the string and the caller must go by the result code.
        if (out.size() > kMaxQuoted)
            tooLong = true;
    }
    return Quoted::end;
}

} // namespace

std::vector<std::string> folderEntries(short path, bool folders)
{
    std::vector<std::string> names;
    t_pathfolder *f = path_openfolder(path);
    if (!f)
        return names;
    char name[512];
    t_fourcc type = 0;
    while (path_foldernextfile(f, &type, name, PATH_REPORTPACKAGEASFOLDER | PATH_SNIFFTYPE)) {
        // Both sides are bools, so one test picks either the folders or whatever is not a folder.
        if ((type == kFold) == folders)
            names.emplace_back(name);
    }
    path_closefolder(f);
    // readdir's order is arbitrary; the later file must win reproducibly.
    std::sort(names.begin(), names.end());
    return names;
}

// The version stays 0 when versioninfo.json is absent, cannot be read or has no version number;
// the folder is recorded either way.
void addLanguage(const char *name, short path)
{
    Language lang;
    lang.name = gensym(name);
    lang.path = path;
    if (path_exists(path, "versioninfo.json") == 1) {
        t_dictionary *d = nullptr;
        if (dictionary_read("versioninfo.json", path, &d) == 0 && d) {
            t_atom_long v = 0;
            if (dictionary_getlong(d, gensym("version"), &v) == 0)
                lang.version = v;
        }
        // Outside the success branch, so a dictionary that was set despite an error is freed too.
        if (d)
            object_free(d);
    }
    languages().push_back(lang);
}

} // namespace kiv::tr

using namespace kiv::tr;

// Returns the number of lines gone through, including blank ones and those that store nothing. A
// line break at the very end adds no further line.
long translation_readcsv(const char *text, size_t length)
{
    if (!text)
        return 0;
    long lines = 0;
    size_t pos = 0;
    try {
        while (pos < length) {
            const void *lf = memchr(text + pos, '\n', length - pos);
            size_t end = lf ? size_t(static_cast<const char *>(lf) - text) : length;
            csvLine(text + pos, end - pos);
            ++lines;
            pos = lf ? end + 1 : length;
        }
    } catch (...) {
        // Out of memory: keep what was read.
    }
    return lines;
}

// Pairs strings by position alone: one is the key, the next its translation, and whatever stands
// between them is ignored. Reading stops at the first string with no closing quote.
long translation_readquoted(const char *text, size_t length)
{
    if (!text)
        return 0;
    long pairs = 0;
    size_t pos = 0;
    std::string key, value;
    try {
        for (;;) {
            const void *q = memchr(text + pos, '"', length - pos);
            if (!q)
                break;
            pos = size_t(static_cast<const char *>(q) - text) + 1;
            Quoted rk = readQuoted(text, length, pos, key);
            if (rk == Quoted::end)
                break;
            // pos is on the key's closing quote, so the search starts one further; otherwise that
            // quote would be taken as the opening of the value.
            q = memchr(text + pos + 1, '"', length - pos - 1);
            if (!q)
                break;
            pos = size_t(static_cast<const char *>(q) - text) + 1;
            Quoted rv = readQuoted(text, length, pos, value);
            if (rv == Quoted::end)
                break;
            ++pos;
            // A pair with an empty key is counted, though store ignores it.
            if (rk == Quoted::ok && rv == Quoted::ok) {
                store(key, value);
                ++pairs;
            }
        }
    } catch (...) {
    }
    return pairs;
}

// Returns how many files were read, whatever number of translations they gave. A file that cannot
// be opened or read is passed over and the rest still load.
long translation_readfolder(short path)
{
    long files = 0;
    for (const std::string &name : folderEntries(path, false)) {
        // Matches anywhere in the name, in lower case only, and such a file skips the type check.
        // Other files must have the text type and are read as quoted pairs.
        bool csv = name.find(".csv") != std::string::npos;
        if (!csv) {
            t_fourcc type = 0;
            if (path_getkivfiletype(name.c_str(), path, &type) || type != kText)
                continue;
        }
        t_sysfile *f = nullptr;
        if (path_opensysfile(name.c_str(), path, &f, PATH_READ_PERM) || !f)
            continue;
        t_handle h = sysmem_newhandle(0);
        if (h && sysfile_readtextfile(f, h, 0, 0) == 0) {
            size_t n = sysmem_handlesize(h);
            // Taken only after the read: the handle starts at size 0 and its block may move as it
            // grows.
            const char *text = *h;
            if (csv)
                translation_readcsv(text, n);
            else
                translation_readquoted(text, n);
            ++files;
        }
        if (h)
            sysmem_freehandle(h);
        sysfile_close(f);
    }
    return files;
}

long translation_languagecount(void)
{
    return long(languages().size());
}

// Indexes follow the order of the addLanguage calls. An index out of range gives -1 and leaves the
// outputs alone; either output may be null.
short translation_getlanguage(long index, symbol **name, t_int64 *version)
{
    if (index < 0 || size_t(index) >= languages().size())
        return -1;
    if (name)
        *name = languages()[size_t(index)].name;
    if (version)
        *version = languages()[size_t(index)].version;
    return 0;
}
