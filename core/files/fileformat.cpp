// The file format table: suffixes, four-character types and content sniffers.
#include "kiv/pathcache_db.h"
#include "kiv/fileformat.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/atom.h"
#include "kiv/filehandle.h"
#include "kiv/filekind.h"
#include "kiv/fileops.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "core/files/filekind_internal.h"

namespace {

// One pairing of a suffix with a type. Several records may share a suffix (".pat" is both "kivb"
// and "TEXT") or a type, but addLocked keeps each pair unique, comparing suffixes without regard
// to case.
struct Format {
    symbol *suffix;
    t_fourcc type;
    // Nonzero makes fileformat_subok answer 0 and fileformat_stripsuffix leave the suffix on the
    // name.
    t_atom_long help;
    symbol *description;
    // Set to 1 on each record whose suffix has more than one record; it tells filetypeFrom that
    // the suffix alone does not settle the type.
    short ambiguous;
};

// Entries are 16 bits wide so that 0xFFFF can mean "any byte" beside the real values 0 to 255.
struct Pattern {
    long count;
    std::vector<uint16_t> entries;
};

struct Sniffer {
    t_fourcc type;
    // How many leading bytes fn wants, kept between 0 and FILEFORMAT_SNIFF_MAX so that reading
    // them always fits SniffSource::buf. A shorter file gives fn fewer, so fn must go by the count
    // it is passed.
    t_atom_long length;
    t_fileformat_sniffer fn;
    void *userdata;
    std::unique_ptr<Pattern> pattern; // the userdata of a pattern sniffer
};

// Registration happens on the main thread while file searches may read from
// any thread: readers share the lock, registration takes it alone.
std::shared_mutex s_lock;
// Set before the default records are added, because fileformat_add comes back through ensureInit
// and must find it true.
bool s_made = false;
// The records (owned here) in registration order, and by type.
std::vector<std::unique_ptr<Format>> s_formats;
// Points at records owned by s_formats. They are allocated one by one, so growing that vector does
// not move them, but the two tables must be cleared together.
std::unordered_map<t_fourcc, std::vector<Format *>> s_bytype;
// Sniffers are never removed (a search may still hold one); the table owns them.
std::vector<std::unique_ptr<Sniffer>> s_sniffers;

// What filetypeFrom reports for a folder that is not a package; it comes from no record.
const t_fourcc kFold = KIV_FOURCC('f', 'o', 'l', 'd');

bool iequal(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Symbols are compared by pointer here, so fileformat_add can test a kind against this one
// directly.
symbol *empty() { return gensym(""); }

// Registration order decides: ".pat" gives the "kivb" record because its row comes before the
// "TEXT" one. The caller holds s_lock, and may follow the pointer only while it does, since
// fileformat_shutdown frees the records.
Format *firstForSuffix(const char *suffix)
{
    for (const auto &f : s_formats)
        if (iequal(f->suffix->name, suffix))
            return f.get();
    return nullptr;
}

bool inTypes(t_fourcc t, const t_fourcc *types, long count)
{
    for (long i = 0; i < count; ++i)
        if (types[i] == t)
            return true;
    return false;
}

// A record with this suffix whose type is one of types (registration order).
Format *forSuffixInTypes(const char *suffix, const t_fourcc *types, long count)
{
    if (!types || count <= 0)
        return nullptr;
    for (const auto &f : s_formats)
        if (iequal(f->suffix->name, suffix) && inTypes(f->type, types, count))
            return f.get();
    return nullptr;
}

// Runs from the last dot to the end, dot included: "a.b.txt" gives ".txt", while "a" and null give
// an empty string. A name whose only dot comes first is all suffix, so callers that mind test for
// it themselves.
std::string suffixOf(const char *name)
{
    const char *dot = name ? strrchr(name, '.') : nullptr;
    return dot ? std::string(dot) : std::string();
}

// Takes the last two dotted parts: "a.b.c.xml" gives ".c.xml". With fewer than two dots the result
// is empty.
std::string doubleSuffixOf(const char *name)
{
    if (!name)
        return {};
    const char *last = strrchr(name, '.');
    if (!last)
        return {};
    for (const char *p = last; p > name;) {
        --p;
        if (*p == '.')
            return std::string(p);
    }
    return {};
}

// One byte that is neither printable nor space rejects the data. Empty data has no such byte and
// so counts as text.
long textSniffer(void *, const unsigned char *data, long, long count, t_atom_long, void *)
{
    for (long i = 0; i < count; ++i)
        if (!std::isprint(data[i]) && !std::isspace(data[i]))
            return 0;
    return 1;
}

long binaryMessageSniffer(void *, const unsigned char *data, long, long count, t_atom_long, void *)
{
    return count >= 2 && data[0] == 2 && data[1] == 0;
}

// A pattern matches only data that has all of its bytes: a file shorter than
// the pattern is not of the type.
long patternSniffer(void *, const unsigned char *data, long, long count, t_atom_long, void *userdata)
{
    const auto *p = static_cast<const Pattern *>(userdata);
    if (!p || count < p->count)
        return 0;
    // The count test above keeps data[i] within the bytes that were read.
    for (long i = 0; i < p->count; ++i)
        if (p->entries[size_t(i)] != 0xFFFF && p->entries[size_t(i)] != data[i])
            return 0;
    return 1;
}

bool haveSnifferLocked(t_fourcc type)
{
    for (const auto &s : s_sniffers)
        if (s->type == type)
            return true;
    return false;
}

// The first sniffer for a type stays, and a later one for the same type is dropped. The public
// installers run ensureInit first, so they cannot replace a built-in sniffer. The caller holds
// s_lock exclusively.
void installLocked(t_fourcc type, t_fileformat_sniffer fn, t_atom_long length, void *userdata)
{
    if (!fn || haveSnifferLocked(type))
        return;
    length = std::clamp<t_atom_long>(length, 0, FILEFORMAT_SNIFF_MAX);
    s_sniffers.push_back(std::make_unique<Sniffer>(Sniffer{type, length, fn, userdata, nullptr}));
}

void installPatternLocked(t_fourcc type, std::vector<uint16_t> entries)
{
    if (haveSnifferLocked(type))
        return;
    if (entries.size() > FILEFORMAT_SNIFF_MAX)
        entries.resize(FILEFORMAT_SNIFF_MAX);
    // Braced initialisers are evaluated left to right, so the size is taken before entries is
    // moved away.
    auto p = std::make_unique<Pattern>(Pattern{long(entries.size()), std::move(entries)});
    long n = p->count;
    // Moving the unique_ptr into the sniffer does not move the Pattern, so this address stays good
    // for as long as the sniffer lives.
    void *ud = p.get();
    s_sniffers.push_back(std::make_unique<Sniffer>(Sniffer{type, n, patternSniffer, ud, std::move(p)}));
}

// Each '?' becomes a wildcard, so a literal question mark cannot be asked for. textPattern("moov",
// 4) gives eight entries: four wildcards, then the four letters.
std::vector<uint16_t> textPattern(const char *s, int leadingWild = 0)
{
    std::vector<uint16_t> v(size_t(leadingWild), 0xFFFF);
    for (; *s; ++s)
        v.push_back(*s == '?' ? 0xFFFF : uint16_t(static_cast<unsigned char>(*s)));
    return v;
}

// Adds a record, or gives an existing record of that suffix and type the new description.
void addLocked(symbol *suffix, symbol *type, t_atom_long help, symbol *description)
{
    // Comparing the packed type rather than the symbol makes a short name equal to its form padded
    // with blanks.
    t_fourcc t = fileformat_symtofiletype(type, nullptr);
    symbol *desc = description ? description : empty();
    Format *same = nullptr;
    for (const auto &f : s_formats)
        if (f->type == t && iequal(f->suffix->name, suffix->name)) {
            same = f.get();
            break;
        }
    if (same) {
        // The existing record keeps its help flag and its place in the registration order.
        same->description = desc;
    } else {
        s_formats.push_back(std::make_unique<Format>(Format{suffix, t, help, desc, 0}));
        s_bytype[t].push_back(s_formats.back().get());
    }
    // Counted after the add, so the second record of a suffix brings n to 2 and the earlier record
    // is marked along with the new one.
    long n = 0;
    for (const auto &f : s_formats)
        n += iequal(f->suffix->name, suffix->name);
    if (n > 1)
        for (const auto &f : s_formats)
            if (iequal(f->suffix->name, suffix->name))
                f->ambiguous = 1;
}

struct Default {
    const char *suffix, *type;
    long help;
    const char *desc, *kind;
};

// Row order has meaning: the first row of a suffix gives its usual type, and the first row of a
// type gives its usual suffix. So ".pat" means "kivb" unless its content says otherwise, and
// "kivb" maps back to ".pat" rather than ".kvb".
const Default kDefaults[] = {
    {".txt", "TEXT", 0, "", "textfile"},       {".kvo", "iLaX", 0, "", "object"},
    {".app", "APPL", 0, "Application", "application"}, {".pat", "kivb", 0, "", "patcher"},
    {".kvb", "kivb", 0, "", "patcher"},        {".pat", "TEXT", 0, "", "patcher"},
    {".kvf", "kv@c", 0, "Collective", "collective"}, {".help", "kivb", 1, "", "helpfile"},
    {".help", "TEXT", 1, "", "helpfile"},      {".kivpat", "JSON", 0, "Kiv 5 patcher", "patcher"},
    {".kivhelp", "JSON", 1, "Kiv 5 help file", "helpfile"}, {".strings", "TEXT", 0, "", "stringsfile"},
};

void ensureInit()
{
    {
        // The shared lock must be released before fileformat_init takes the same mutex
        // exclusively, as one thread cannot hold it both ways. Two threads may both see false
        // here; fileformat_init tests again under its own lock.
        std::shared_lock lk(s_lock);
        if (s_made)
            return;
    }
    fileformat_init();
}

// Bytes of a file or of memory, read only as far as a sniffer needs them.
struct SniffSource {
    // Null for data in memory: need() then reads nothing, and the caller has filled buf, count and
    // length beforehand.
    const char *name = nullptr;
    short path = 0;
    t_sysfile *file = nullptr;
    bool opened = false;
    bool failed = false;
    t_int64 length = 0;
    unsigned char buf[FILEFORMAT_SNIFF_MAX] = {};
    // Bytes of buf that are valid, counted from the start of the file. It only grows, so a later
    // sniffer reuses what an earlier one had read.
    long count = 0;

    ~SniffSource()
    {
        if (file)
            sysfile_close(file);
    }
    // false when the file cannot be opened: the search stops.
    bool need(long n)
    {
        if (!name)
            return true;
        if (!opened) {
            // Set before the attempt, so a failed open is not tried again; later calls are
            // answered by failed.
            opened = true;
            if (path_opensysfile(name, path, &file, PATH_READ_PERM) != 0 || !file) {
                file = nullptr;
                failed = true;
                return false;
            }
            if (sysfile_geteof(file, &length) != 0)
                length = 0;
        }
        if (failed)
            return false;
        // Never asks past the end of the file. With 10 bytes in buf, a sniffer wanting 16 and a
        // file of 12, want is 12 and only two more bytes are read.
        long want = long(std::min<t_int64>(n, length));
        if (want > count) {
            t_ptr_size got = t_ptr_size(want - count);
            // The position is set before each read because sniffers are handed the file and may
            // have moved it. If the seek or read fails, count stays as it was and the sniffer is
            // run on the bytes already there.
            if (sysfile_setpos(file, SYSFILE_POS_START, count) == 0 &&
                sysfile_read(file, &got, buf + count) == 0)
                count += long(got);
        }
        return true;
    }
};

// Without types, one pass runs the sniffers in registration order and the first match wins. With
// types, there is one pass for each wanted type, so the caller's order decides: for "kivb" then
// "TEXT", "kivb" is tested first although the text sniffer was installed before it.
short sniffWith(SniffSource &src, t_fourcc *type, const t_fourcc *types, long count)
{
    std::vector<Sniffer *> sniffers;
    {
        // Only the pointers are copied under the lock. Files are then read and sniffers run
        // without it, so slow reads do not hold up registration and a sniffer may call functions
        // that take the lock.
        std::shared_lock lk(s_lock);
        sniffers.reserve(s_sniffers.size());
        for (const auto &s : s_sniffers)
            sniffers.push_back(s.get());
    }
    long passes = (types && count > 0) ? count : 1;
    for (long i = 0; i < passes; ++i) {
        bool any = !(types && count > 0);
        for (Sniffer *s : sniffers) {
            if (!any && s->type != types[i])
                continue;
            if (!src.need(long(s->length)))
                return 0;
            // An earlier sniffer may have had more bytes read than this one asked for, so it is
            // shown no more than its own length.
            long n = std::min<long>(src.count, long(s->length));
            if (s->fn(src.file, src.buf, 0, n, src.length, s->userdata)) {
                if (type)
                    *type = s->type;
                return 1;
            }
        }
    }
    return 0;
}

// knownFolder: 1 or 0 when the caller already knows whether the name is a
// folder (from a folder listing), -1 to ask the file system.
short filetypeFrom(const char *name, short path, t_fourcc *type, const t_fourcc *types, long count, long sniff,
                   bool checkFolder, int knownFolder = -1)
{
    // The order is folder, then suffix, then content. The types list narrows only the content
    // search at the end: a suffix that has a record is reported with its type even when that type
    // is not in the list.
    t_fourcc out = 0;
    std::string suffix;
    bool pkg = false;
    t_fourcc pkgtype = 0;
    if (checkFolder) {
        auto isFolder = [&] { return knownFolder >= 0 ? knownFolder != 0 : path_namesfolder(path, name, 0) != 0; };
        if (fileformat_ispackage(name) && isFolder()) {
            std::string s = suffixOf(name);
            pkgtype = fileformat_suffixtotype(gensym(s.c_str()));
            pkg = true;
            suffix = s;
            // A package is a folder and has no bytes of its own to sniff, so its suffix alone
            // decides.
            sniff = 0;
        } else if (isFolder()) {
            if (type)
                *type = kFold;
            return 1;
        }
    }
    if (!pkg)
        suffix = suffixOf(name);
    if (!suffix.empty()) {
        std::vector<t_fourcc> candidates;
        Format *rec = nullptr;
        {
            std::shared_lock lk(s_lock);
            // The type and the candidates are copied out under the lock; after it, rec serves only
            // as a yes or no and is not followed.
            rec = firstForSuffix(suffix.c_str());
            if (rec) {
                out = rec->type;
                if (rec->ambiguous && sniff)
                    for (const auto &f : s_formats)
                        if (iequal(f->suffix->name, suffix.c_str()))
                            candidates.push_back(f->type);
            }
        }
        if (rec) {
            if (!candidates.empty()) {
                t_fourcc sniffed = 0;
                // Called after the lock is released, because it takes the lock itself. A ".pat"
                // starting with bytes 2 and 0 becomes "kivb", one starting with printable text
                // becomes "TEXT", and one matching neither keeps "kivb", the type of its first
                // record.
                if (fileformat_sniff(name, path, &sniffed, candidates.data(), long(candidates.size())))
                    out = sniffed;
            }
            if (type)
                *type = out;
            return 1;
        }
        // An unknown suffix still counts as an answer, 1 with type 0, whereas a name with no
        // suffix at all returns 0 below.
        if (!sniff) {
            // No record: only a package carries a type of its own.
            if (type)
                *type = pkg ? pkgtype : 0;
            return 1;
        }
    } else if (!sniff) {
        if (type)
            *type = 0;
        return 0;
    }
    // Reached only when sniffing is allowed and no record has the suffix, so the content has the
    // last word.
    short r = fileformat_sniff(name, path, &out, types, count);
    if (type)
        *type = r ? out : 0;
    return r;
}

} // namespace

// With the folder answer given and sniffing off, the type comes from the name and the table alone:
// no file is opened and no path is looked up.
short kiv::fileformat::filetype_listed(const char *name, short path, bool isFolder, t_fourcc *type)
{
    if (!name)
        return 0;
    return filetypeFrom(name, path, type, nullptr, 0, 0, true, isFolder ? 1 : 0);
}

extern "C" {

void fileformat_init(void)
{
    {
        std::unique_lock lk(s_lock);
        // Tested again under the exclusive lock, since another thread may have got here first
        // after both passed ensureInit.
        if (s_made)
            return;
        s_made = true;
        // Install order is the test order when a search names no types, so the text test on the
        // first 16 bytes comes before all the others.
        installLocked(KIV_FOURCC('T', 'E', 'X', 'T'), textSniffer, 16, nullptr);
        installLocked(KIV_FOURCC('k', 'i', 'v', 'b'), binaryMessageSniffer, 16, nullptr);
        installPatternLocked(KIV_FOURCC('k', 'v', '@', 'c'), textPattern("kv@c"));
        // The four wildcards skip bytes 4 to 7, where the chunk size stands. Ending at "AIF"
        // leaves the twelfth byte open, so both AIFF and AIFC match.
        installPatternLocked(KIV_FOURCC('A', 'I', 'F', 'F'), textPattern("FORM????AIF"));
        installPatternLocked(KIV_FOURCC('N', 'x', 'T', 'S'), textPattern(".snd"));
        installPatternLocked(KIV_FOURCC('W', 'A', 'V', 'E'), textPattern("RIFF????WAVE"));
        installPatternLocked(KIV_FOURCC('M', 'i', 'd', 'i'), textPattern("MThd"));
        installPatternLocked(KIV_FOURCC('G', 'I', 'F', 'f'), textPattern("GIF"));
        // Start-of-image marker and the first marker's 0xFF; the rest varies (JFIF, Exif, raw).
        installPatternLocked(KIV_FOURCC('J', 'P', 'E', 'G'),
                             {0xFF, 0xD8, 0xFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
        // The atom's size comes first and its name at byte 4, hence the four leading wildcards.
        installPatternLocked(KIV_FOURCC('M', 'o', 'o', 'V'), textPattern("moov", 4));
    }
    // Runs after the lock is released, because fileformat_add takes it. With s_made already true,
    // the ensureInit in there returns at once instead of coming back here.
    for (const Default &d : kDefaults) {
        fileformat_add(gensym(d.suffix), gensym(d.type), d.help, gensym(d.desc), gensym(d.kind));
        if (!strcmp(d.suffix, ".app"))
            filekind_iconfileforname(gensym("object"), gensym("object_icon.png"));
    }
}

void fileformat_shutdown(void)
{
    // The sniffers stay. A later fileformat_init adds the default records again, while its sniffer
    // installs are dropped because those types already have one.
    std::unique_lock lk(s_lock);
    s_formats.clear();
    s_bytype.clear();
    s_made = false;
}

// The lock covers only the change to the table; the file database and the kind table are called
// after it is released. A null suffix or type makes the call do nothing.
void fileformat_add(symbol *suffix, symbol *type, t_atom_long helpflag, symbol *description, symbol *kind)
{
    if (!suffix || !type)
        return;
    ensureInit();
    {
        std::unique_lock lk(s_lock);
        addLocked(suffix, type, helpflag, description);
    }
    // The file database's type row (only while it is on).
    pathcache_gettypekey(type->name, suffix->name, description ? description->name : "");
    if (kind && kind != empty()) {
        symbol *typesym = nullptr;
        // Going to the packed type and back gives the name its stored form: at most four
        // characters, without trailing blanks. "TEXTfile" becomes "TEXT".
        fileformat_filetypetosym(fileformat_symtofiletype(type, nullptr), &typesym);
        filekind_add(kind, suffix, typesym, description);
    }
}

void fileformat_installsniffer(t_fourcc type, t_fileformat_sniffer fn, t_atom_long length, void *userdata)
{
    ensureInit();
    std::unique_lock lk(s_lock);
    installLocked(type, fn, length, userdata);
}

// The entries are copied, so the caller's array need not outlive the call.
void fileformat_installpatternsniffer(t_fourcc type, const uint16_t *pattern, long count)
{
    ensureInit();
    std::vector<uint16_t> v;
    if (pattern && count > 0)
        v.assign(pattern, pattern + count);
    std::unique_lock lk(s_lock);
    installPatternLocked(type, std::move(v));
}

// The first atom names the type and each later atom stands for one byte, in file order. The atoms
// 71, "*" and "F" make a pattern of 71, any byte, then the letter F.
t_atom_long fileformat_definesniffer(void *, symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_SYM)
        return 0;
    t_fourcc type = fileformat_symtofiletype(atom_getsym(argv), nullptr);
    std::vector<uint16_t> v;
    symbol *star = gensym("*");
    for (long i = 1; i < argc; ++i) {
        const t_atom *a = argv + i;
        // Keeping the low 16 bits turns -1 into 0xFFFF, so -1 is a wildcard as well.
        if (a->a_type == A_LONG)
            v.push_back(uint16_t(a->a_w.w_long & 0xFFFF));
        else if (a->a_type == A_SYM && a->a_w.w_sym == star)
            v.push_back(0xFFFF);
        else if (a->a_type == A_SYM)
            v.push_back(uint16_t(static_cast<unsigned char>(a->a_w.w_sym->name[0])));
        else
            v.push_back(0xFFFF);
    }
    // A pattern of no bytes would claim every file.
    if (!v.empty())
        fileformat_installpatternsniffer(type, v.data(), long(v.size()));
    return 0;
}

void fileformat_printlist(void)
{
    // Whole records are copied so that post runs without the lock.
    std::vector<Format> copy;
    {
        std::shared_lock lk(s_lock);
        for (const auto &f : s_formats)
            copy.push_back(*f);
    }
    for (const Format &f : copy) {
        char t[5];
        post("%s -> %s, nosub %ld, ambiguous %d", f.suffix->name, fileformat_typetostring(f.type, t), long(f.help),
             int(f.ambiguous));
    }
}

// Short names are padded with blanks and longer ones cut: "GIF" becomes 'G','I','F',' '. A null
// symbol gives four blanks. The type pointer may be null.
t_fourcc fileformat_symtofiletype(symbol *s, t_fourcc *type)
{
    char c[4] = {' ', ' ', ' ', ' '};
    const char *name = (s && s->name) ? s->name : "";
    for (int i = 0; i < 4 && name[i]; ++i)
        c[i] = name[i];
    t_fourcc t = KIV_FOURCC(c[0], c[1], c[2], c[3]);
    if (type)
        *type = t;
    return t;
}

symbol *fileformat_filetypetosym(t_fourcc type, symbol **s)
{
    char t[5];
    fileformat_typetostring(type, t);
    // Undoes the padding from the end, so a type of four blanks becomes the empty symbol.
    for (int i = 3; i >= 0 && t[i] == ' '; --i)
        t[i] = 0;
    symbol *r = gensym(t);
    if (s)
        *s = r;
    return r;
}

// text needs room for five bytes: the four characters, high byte first, and the terminator.
// Padding blanks are kept.
char *fileformat_typetostring(t_fourcc type, char *text)
{
    if (!text)
        return nullptr;
    text[0] = char((type >> 24) & 0xFF);
    text[1] = char((type >> 16) & 0xFF);
    text[2] = char((type >> 8) & 0xFF);
    text[3] = char(type & 0xFF);
    text[4] = 0;
    return text;
}

// The size of the buffer is not known here: it must hold the whole suffix and a terminator, at
// most strlen(name) + 1 bytes.
void fileformat_suffix(const char *name, char *suffix)
{
    if (!suffix)
        return;
    std::string s = suffixOf(name);
    memcpy(suffix, s.c_str(), s.size() + 1);
}

void fileformat_doublesuffix(const char *name, char *suffix)
{
    if (!suffix)
        return;
    std::string s = doubleSuffixOf(name);
    memcpy(suffix, s.c_str(), s.size() + 1);
}

// Unlike fileformat_suffix, a dot in first place does not start a suffix: ".abc" is all base,
// while "a.b.txt" splits into "a.b" and ".txt". The name is copied first, so base may be the same
// buffer as name.
void fileformat_splitsuffix(const char *name, char *base, char *suffix)
{
    std::string n = name ? name : "";
    size_t dot = n.rfind('.');
    if (dot == std::string::npos || dot == 0)
        dot = n.size();
    if (base)
        memcpy(base, n.c_str(), dot), base[dot] = 0;
    if (suffix) {
        std::string s = n.substr(dot);
        memcpy(suffix, s.c_str(), s.size() + 1);
    }
}

// The result says whether the name has a suffix, not whether the suffix is known: "a.zzz" returns
// 1 with type 0 if no record has it. When 0 is returned, type is left untouched.
short fileformat_type(const char *name, t_fourcc *type)
{
    std::shared_lock lk(s_lock);
    std::string s = suffixOf(name);
    if (!s_made || s.empty())
        return 0;
    Format *f = firstForSuffix(s.c_str());
    if (type)
        *type = f ? f->type : 0;
    return 1;
}

t_fourcc fileformat_suffixtotype(symbol *suffix)
{
    if (!suffix)
        return 0;
    std::shared_lock lk(s_lock);
    Format *f = firstForSuffix(suffix->name);
    return f ? f->type : 0;
}

// Null means that no record has the suffix; a record added without a description gives the empty
// symbol instead.
symbol *fileformat_suffixtodesc(symbol *suffix)
{
    if (!suffix)
        return nullptr;
    std::shared_lock lk(s_lock);
    Format *f = firstForSuffix(suffix->name);
    return f ? f->description : nullptr;
}

// An unknown suffix gives 0, the same as one whose first record has the help flag.
long fileformat_subok(symbol *suffix)
{
    if (!suffix)
        return 0;
    std::shared_lock lk(s_lock);
    Format *f = firstForSuffix(suffix->name);
    return f && f->help == 0;
}

// Suffixes come out in registration order. count receives how many were stored, so a result equal
// to max may mean that there are more. Either array may be null.
void fileformat_typetosuffixdesc(t_fourcc type, symbol **suffixes, symbol **descs, short max, short *count)
{
    short n = 0;
    {
        std::shared_lock lk(s_lock);
        auto it = s_bytype.find(type);
        if (it != s_bytype.end())
            for (Format *f : it->second) {
                if (n >= max)
                    break;
                if (suffixes)
                    suffixes[n] = f->suffix;
                if (descs)
                    descs[n] = f->description;
                ++n;
            }
    }
    if (count)
        *count = n;
}

void fileformat_typetosuffix_n(t_fourcc type, symbol **suffixes, short max, short *count)
{
    fileformat_typetosuffixdesc(type, suffixes, nullptr, max, count);
}

// The caller's array must have room for FILEFORMAT_MAX_SUFFIXES symbols.
void fileformat_typetosuffix(t_fourcc type, symbol **suffixes, short *count)
{
    fileformat_typetosuffixdesc(type, suffixes, nullptr, FILEFORMAT_MAX_SUFFIXES, count);
}

// "TEXT" gives ".txt", its first row in the defaults. A type with no records gives the empty
// symbol, not null.
void fileformat_typetofirstsuffix(t_fourcc type, symbol **suffix)
{
    symbol *first = empty();
    {
        std::shared_lock lk(s_lock);
        auto it = s_bytype.find(type);
        if (it != s_bytype.end() && !it->second.empty())
            first = it->second.front()->suffix;
    }
    if (suffix)
        *suffix = first;
}

// A name without a suffix rules nothing out, so it returns 1. ".pat" can map to "kivb" or "TEXT";
// ".txt" cannot map to "kivb".
long fileformat_suffixcouldmap(const char *name, t_fourcc type)
{
    std::string s = suffixOf(name);
    if (s.empty())
        return 1;
    std::shared_lock lk(s_lock);
    auto it = s_bytype.find(type);
    if (it == s_bytype.end())
        return 0;
    for (Format *f : it->second)
        if (iequal(f->suffix->name, s.c_str()))
            return 1;
    return 0;
}

// basename is filled in even when nothing matches, while type is written only on a match. The work
// is done on a copy, so basename may be the same buffer as name.
long fileformat_match(const char *name, const t_fourcc *types, long count, char *basename, t_fourcc *type)
{
    std::string n = name ? name : "";
    size_t dot = n.rfind('.');
    if (dot == 0)
        dot = std::string::npos;
    if (basename) {
        std::string b = n.substr(0, dot == std::string::npos ? n.size() : dot);
        memcpy(basename, b.c_str(), b.size() + 1);
    }
    if (dot == std::string::npos)
        return 0;
    std::shared_lock lk(s_lock);
    // Looks beyond the first record of the suffix: "song.PAT" with only "TEXT" wanted passes over
    // the "kivb" record and matches the second one.
    Format *f = forSuffixInTypes(n.c_str() + dot, types, count);
    if (!f)
        return 0;
    if (type)
        *type = f->type;
    return 1;
}

void fileformat_typesuffix(const char *name, char *suffix, const t_fourcc *types, long count)
{
    std::string result;
    if (types && count > 0) {
        std::string s = lower(suffixOf(name));
        std::shared_lock lk(s_lock);
        if (!s.empty() && forSuffixInTypes(s.c_str(), types, count))
            result = s;
        // After ".xml" a double suffix takes over completely: "a.foo.xml" gives ".foo.xml" if that
        // has a record in types, and otherwise nothing, even if ".xml" alone had matched. "a.xml"
        // has no double suffix and keeps the first result.
        if (s == ".xml") {
            std::string d = lower(doubleSuffixOf(name));
            if (!d.empty())
                result = forSuffixInTypes(d.c_str(), types, count) ? d : std::string();
        }
    }
    if (suffix)
        memcpy(suffix, result.c_str(), result.size() + 1);
}

void fileformat_stripsuffixnosub(char *name, const t_fourcc *types, long count, long flags)
{
    if (!name)
        return;
    // The suffix is never longer than the name, so this size always holds it and its terminator.
    std::string s(strlen(name) + 1, '\0');
    fileformat_typesuffix(name, s.data(), types, count);
    s.resize(strlen(s.c_str()));
    if (s.empty())
        return;
    // With flags at 0, a suffix whose first record has the help flag stays on: "osc.help" is left
    // whole, while "osc.pat" becomes "osc" when "kivb" is wanted. Nonzero flags strip both.
    if (!flags) {
        std::shared_lock lk(s_lock);
        Format *f = firstForSuffix(s.c_str());
        if (f && f->help)
            return;
    }
    // Lowercasing did not change the length, so the cut falls on the dot of the name as the caller
    // wrote it.
    name[strlen(name) - s.size()] = 0;
}

void fileformat_stripsuffix(char *name, const t_fourcc *types, long count)
{
    fileformat_stripsuffixnosub(name, types, count, 0);
}

short fileformat_filetype(const char *name, short path, t_fourcc *type, const t_fourcc *types, long count,
                          long sniff)
{
    if (!name)
        return 0;
    return filetypeFrom(name, path, type, types, count, sniff, true);
}

// Leaves out the folder and package tests, so a folder called "a.txt" is reported as "TEXT".
short fileformat_filetype_nofolder(const char *name, short path, t_fourcc *type, const t_fourcc *types, long count,
                                   long sniff)
{
    if (!name)
        return 0;
    return filetypeFrom(name, path, type, types, count, sniff, false);
}

short fileformat_sniff(const char *name, short path, t_fourcc *type, const t_fourcc *types, long count)
{
    if (!name)
        return 0;
    ensureInit();
    // Lives for this call only; its destructor closes the file on each way out of sniffWith.
    SniffSource src;
    src.name = name;
    src.path = path;
    return sniffWith(src, type, types, count);
}

short fileformat_sniffdata(const void *bytes, t_atom_long length, t_fourcc *type, const t_fourcc *types, long count)
{
    ensureInit();
    SniffSource src;
    // At most FILEFORMAT_SNIFF_MAX bytes are used, and null counts as no data. The sniffers still
    // run on no data, so the text sniffer can claim it.
    long n = bytes ? long(std::clamp<t_atom_long>(length, 0, FILEFORMAT_SNIFF_MAX)) : 0;
    if (n)
        memcpy(src.buf, bytes, size_t(n));
    src.count = n;
    src.length = n;
    return sniffWith(src, type, types, count);
}

long fileformat_ispackage(const char *name)
{
    std::string s = suffixOf(name);
    // A name that is nothing but a suffix, such as ".app", is no package. A null name has an empty
    // suffix and leaves before strlen sees it.
    if (s.empty() || s.size() == strlen(name))
        return 0;
    std::shared_lock lk(s_lock);
    Format *f = firstForSuffix(s.c_str());
    return f && (f->type == KIV_FOURCC('i', 'L', 'a', 'X') || f->type == KIV_FOURCC('A', 'P', 'P', 'L'));
}

// The name test comes first, so the file system is asked only about names that could be packages.
// Otherwise type is set to 0 and suffix is left untouched.
long fileformat_ispkg(const char *name, short path, char *suffix, t_fourcc *type)
{
    t_fourcc t = 0;
    long r = 0;
    if (name && fileformat_ispackage(name) && path_namesfolder(path, name, 0)) {
        std::string s = suffixOf(name);
        t = fileformat_suffixtotype(gensym(s.c_str()));
        if (suffix)
            memcpy(suffix, s.c_str(), s.size() + 1);
        r = 1;
    }
    if (type)
        *type = t;
    return r;
}

} // extern "C"
