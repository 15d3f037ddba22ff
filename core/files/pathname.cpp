// Path name text: separator styles, name forms and the conversion between
// canonical names, names relative to the fixed folders and real Linux paths.

#include "kiv/pathname.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kiv/locatefile.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

namespace {

// Longest text that still leaves room for the terminating zero in a MAX_PATH_CHARS buffer. The
// string helpers cut or refuse at this length, so a later copy of size plus one fits.
constexpr size_t kMax = MAX_PATH_CHARS - 1;

// The three separators are treated alike on input whatever the requested style, so mixed names
// such as "Disk:/a\b" still split into components.
bool isSep(char c) { return c == '/' || c == ':' || c == '\\'; }

struct Style {
    char sep;
    const char *rel;   // relative prefix
    const char *root;  // root prefix
    const char *vol;   // what follows a volume name
};

// Styles 2 and 4 have rows of their own; other numbers, 0, 1 and 3 among them, give the slash row,
// so an unknown style never fails.
const Style &styleRow(long style)
{
    static const Style slash{'/', "./", "/", ":/"};
    static const Style colon{':', ":", "^:", ":"};
    static const Style back{'\\', ".\\", "\\", ":\\"};
    if (style == 2) return colon;
    if (style == 4) return back;
    return slash;
}

// Support to Temp must stay adjacent and in this order, because absToKeyword subtracts Support
// from the value to index its keyword table.
enum class Form { Relative, Rooted, Absolute, Support, Desktop, Home, Temp };

void appendCapped(std::string &s, std::string_view t)
{
    // Text beyond kMax is dropped silently, and a string that is already full is left alone. The
    // test also keeps the subtraction from wrapping below zero.
    if (s.size() < kMax) s.append(t.substr(0, kMax - s.size()));
}

// A keyword matches a whole first component, its first letter in either case.
bool isKeyword(std::string_view comp, const char *kw)
{
    size_t n = std::strlen(kw);
    // The equal length also guarantees that comp[0] exists. With "Desktop" as the keyword,
    // "desktop" matches, but "DESKTOP" and "Desktops" do not.
    if (comp.size() != n) return false;
    if (std::tolower((unsigned char)comp[0]) != std::tolower((unsigned char)kw[0])) return false;
    return comp.substr(1) == std::string_view(kw + 1);
}

// A parsed name: text is the prefix for its form followed by the remainder, and restAt marks where
// they join. toAbsolute relies on that to swap the prefix for a real folder without parsing again.
struct Normal {
    Form form = Form::Absolute;
    std::string text;   // normalised name
    size_t restAt = 0;  // where the text after the form's prefix begins
};

// Works in three steps: rewrite the special openings, choose the form and prefix from the first
// characters, then copy the remainder with separators in the requested style. An empty name comes
// out as Absolute with empty text.
Normal normalise(const char *src, const Style &st)
{
    std::string in(src, strnlen(src, kMax));
    // "../x" becomes "./../x", so the test for a leading "./" below classes it as relative instead
    // of taking ".." for a volume name. The ".." itself stays in the text unresolved.
    if (in.size() >= 3 && in[0] == '.' && in[1] == '.' && isSep(in[2])) {
        in.insert(0, "./");
        if (in.size() > kMax) in.resize(kMax);
    }
    // /Volumes/NAME/rest names the volume NAME. Both separators must be
    // there: "xVolumesyData" is an ordinary volume name.
    if (in.size() > 8 && isSep(in[0]) && in.compare(1, 7, "Volumes") == 0 && isSep(in[8])) {
        // Index 9 is the first character after "/Volumes/". In slash style "/Volumes/Disk/a/b"
        // gives the volume "Disk" and is rewritten to "Disk:/a/b", which the code below then reads
        // as an absolute name.
        size_t e = 9;
        while (e < in.size() && !isSep(in[e])) e++;
        // With no name after the second separator there is no volume to extract, and the text goes
        // on as an ordinary rooted name.
        if (e > 9) {
            std::string vol = in.substr(9, e - 9);
            while (e < in.size() && isSep(in[e])) e++;
            in = vol + st.vol + in.substr(e);
            if (in.size() > kMax) in.resize(kMax);
        }
    }

    Normal n;
    size_t i = 0;
    if (in.size() >= 2 && in[0] == '.' && (in[1] == '/' || in[1] == '\\')) {
        n.form = Form::Relative;
        n.text = st.rel;
        i = 2;
    } else if (!in.empty() && in[0] == ':') {
        n.form = Form::Relative;
        n.text = st.rel;
        i = 1;
    } else if (!in.empty() && (in[0] == '/' || in[0] == '\\' || in[0] == '^')) {
        n.form = Form::Rooted;
        n.text = st.root;
        i = 1;
        // A second separator belongs to the root prefix too. This is what consumes the colon of
        // "^:", the root prefix of the colon style.
        if (i < in.size() && isSep(in[i])) i++;
    } else if (!in.empty()) {
        // The first component is either a keyword or a volume name. Without a separator the whole
        // text is that component, so "Disk" alone becomes "Disk:/" in slash style.
        size_t e = 0;
        while (e < in.size() && !isSep(in[e])) e++;
        std::string_view comp(in.data(), e);
        if (isKeyword(comp, "OV9"))
            n.form = Form::Support;
        else if (isKeyword(comp, "Desktop"))
            n.form = Form::Desktop;
        else if (comp == "~")
            n.form = Form::Home;
        else if (isKeyword(comp, "Tempfolder"))
            n.form = Form::Temp;
        else
            n.form = Form::Absolute;
        n.text.assign(comp);
        n.text += st.vol;
        i = e;
        // Up to two separators are skipped, enough for ":/" and ":\", since the volume mark has
        // already been written in the target style.
        if (i < in.size() && isSep(in[i])) i++;
        if (i < in.size() && isSep(in[i])) i++;
    }
    if (n.text.size() > kMax) n.text.resize(kMax);
    // Taken after the cut above, so restAt never exceeds the length of text and the substr in
    // toAbsolute stays in range.
    n.restAt = n.text.size();
    // Each separator is replaced one for one, so runs of separators inside the remainder keep
    // their length.
    for (; i < in.size() && n.text.size() < kMax; i++) n.text += isSep(in[i]) ? st.sep : in[i];
    return n;
}

// Gives 0 for Rooted and Absolute, which stand for no fixed folder; folderName treats that 0 as
// failure.
short folderOf(Form f)
{
    switch (f) {
    case Form::Relative: return path_getapppath();
    case Form::Support: return path_getsupportpath();
    case Form::Desktop: return path_desktopfolder();
    case Form::Home: return path_userfolder();
    case Form::Temp: return path_tempfolder();
    default: return 0;
    }
}

// A folder's absolute name in a style, with or without a final separator.
bool folderName(short id, long style, bool withSep, std::string &out)
{
    if (id == 0) return false;
    char abs[MAX_PATH_CHARS];
    char conv[MAX_PATH_CHARS];
    if (path_topotentialname(id, nullptr, abs, 0) != 0) return false;
    // Type 0 only normalises and returns early in convert, so this call back into path_nameconform
    // never reaches folderName again and cannot recurse without end.
    if (path_nameconform(abs, conv, style, 0) != 0) return false;
    out = conv;
    // The separator is added only when missing, so a folder that already ends in one, such as a
    // volume root, does not get two.
    if (withSep && (out.empty() || !isSep(out.back()))) appendCapped(out, std::string(1, styleRow(style).sep));
    return true;
}

// The startup volume with its mark in the given style, for example "Linux:/" for slashes and
// "Linux:" for colons when the volume is called Linux.
std::string bootPrefix(const Style &st) { return std::string(path_bootvolume()) + st.vol; }

// Type 1: the absolute form of a normalised name.
bool toAbsolute(const Normal &n, long style, std::string &out)
{
    std::string_view rest = std::string_view(n.text).substr(n.restAt);
    switch (n.form) {
    case Form::Absolute: out = n.text; return true;
    // "/usr/lib" has the remainder "usr/lib", so with the startup volume Linux it becomes
    // "Linux:/usr/lib".
    case Form::Rooted: out = bootPrefix(styleRow(style)); break;
    default:
        // Relative names resolve against the application folder, not the
        // default path.
        if (!folderName(folderOf(n.form), style, true, out)) return false;
        break;
    }
    if (out.size() > kMax) out.resize(kMax);
    // With the application folder at "Linux:/opt/app", "./a.txt" gives the folder name with its
    // separator and then "a.txt": "Linux:/opt/app/a.txt".
    appendCapped(out, rest);
    return true;
}

// The remainder of name after the folder name, one separator skipped. The
// folder must end at a component boundary: /opt/app does not hold /opt/app2.
bool stripFolder(const std::string &name, const std::string &folder, std::string &rest)
{
    if (name.compare(0, folder.size(), folder) != 0) return false;
    size_t pos = folder.size();
    // A name equal to the folder passes with an empty remainder. Reading name[pos] is in range,
    // because the prefix comparison has already failed for a name shorter than the folder.
    bool boundary = folder.empty() || isSep(folder.back()) || pos == name.size() || isSep(name[pos]);
    if (!boundary) return false;
    if (pos < name.size() && isSep(name[pos])) pos++;
    rest = name.substr(pos);
    return true;
}

// Type 2 of an absolute name.
bool absToApp(const std::string &abs, long style, std::string &out)
{
    std::string folder, rest;
    if (!folderName(path_getapppath(), style, false, folder)) return false;
    if (!stripFolder(abs, folder, rest)) return false;
    out = styleRow(style).rel;
    appendCapped(out, rest);
    return true;
}

// Types 3 and 5 of an absolute name.
std::string absToBoot(const std::string &abs, long style)
{
    const Style &st = styleRow(style);
    std::string boot = bootPrefix(st);
    std::string out = st.root;
    // Names on the startup volume lose the volume: "Linux:/usr/lib" becomes "/usr/lib". Other
    // volumes take the longer route below.
    if (abs.compare(0, boot.size(), boot) == 0) {
        size_t pos = boot.size();
        if (pos < abs.size() && isSep(abs[pos])) pos++;
        appendCapped(out, std::string_view(abs).substr(pos));
        return out;
    }
    // The reverse of the /Volumes step in normalise: "Disk:/a" is split into "Disk" and "a" and
    // put together as "/Volumes/Disk/a", so that name can be read back to the same volume.
    size_t e = 0;
    while (e < abs.size() && !isSep(abs[e])) e++;
    std::string vol = abs.substr(0, e);
    while (e < abs.size() && isSep(abs[e])) e++;
    appendCapped(out, "Volumes");
    appendCapped(out, std::string(1, st.sep));
    appendCapped(out, vol);
    appendCapped(out, std::string(1, st.sep));
    appendCapped(out, std::string_view(abs).substr(e));
    return out;
}

// Types 4, 6, 7 and 8 of an absolute name: keyword form when inside the folder.
bool absToKeyword(const std::string &abs, Form kw, long style, std::string &out)
{
    // Listed in the order of Form from Support to Temp; reordering either one alone would attach
    // the wrong keyword to a folder.
    static const char *const names[] = {"OV9", "Desktop", "~", "Tempfolder"};
    const char *name = names[int(kw) - int(Form::Support)];
    std::string folder, rest;
    if (!folderName(folderOf(kw), style, false, folder)) return false;
    if (!stripFolder(abs, folder, rest)) return false;
    // The keyword takes the place of a volume name. With the home folder at "Linux:/home/user",
    // "Linux:/home/user/a" becomes "~:/a", which normalise recognises again as the Home form.
    out = std::string(name) + styleRow(style).vol;
    appendCapped(out, rest);
    return true;
}

// Sends a normalised name to the converter for the requested type. A name already in the target
// form is returned as it is, others go through their absolute form, and false means that the name
// cannot be expressed in that type.
bool convert(const Normal &n, long style, long type, std::string &out)
{
    // Types outside 1 to 8 ask for no conversion, only the normalised text in the requested style.
    if (type <= 0 || type > 8) {
        out = n.text;
        return true;
    }
    if (type == 1) return toAbsolute(n, style, out);

    std::string abs;
    auto absolute = [&]() {
        if (n.form == Form::Absolute) {
            abs = n.text;
            return true;
        }
        return toAbsolute(n, style, abs);
    };

    if (type == 2) {
        if (n.form == Form::Relative) {
            out = n.text;
            return true;
        }
        // Names under the support, desktop, home or temporary folder are refused here, even if
        // that folder lies inside the application folder.
        if (n.form != Form::Rooted && n.form != Form::Absolute) return false;
        return absolute() && absToApp(abs, style, out);
    }
    if (type == 3 || type == 5) {
        // "/Volumes/Disk/a" does not stop here: normalise has already made it Absolute, and
        // absToBoot rebuilds the prefix.
        if (n.form == Form::Rooted) {
            out = n.text;
            return true;
        }
        if (!absolute()) return false;
        out = absToBoot(abs, style);
        return true;
    }
    Form kw = type == 4 ? Form::Support : type == 6 ? Form::Desktop : type == 7 ? Form::Home : Form::Temp;
    if (n.form == kw) {
        out = n.text;
        return true;
    }
    switch (n.form) {
    // Relative names are not turned into keyword forms, even where the application folder lies
    // inside the wanted folder.
    case Form::Relative: return false;
    case Form::Rooted:
    case Form::Absolute: break;
    default:
        // The other named folders convert only into support-relative names.
        if (type != 4) return false;
        break;
    }
    return absolute() && absToKeyword(abs, kw, style, out);
}

// Atomic because path_readbootvolume may replace the pointer while others read it. Null means that
// the environment has not been read yet.
std::atomic<const char *> g_bootVolume{nullptr};
std::once_flag g_bootOnce;

std::string userName()
{
    const char *u = std::getenv("USER");
    // The environment comes first; the password database is consulted only when USER is unset or
    // empty. An empty result means that no user name was found.
    if (u && *u) return u;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return res->pw_name;
    return std::string();
}

// Where a volume is mounted: the first existing of the usual mount folders,
// else the first of them.
std::string mountFolder(const std::string &vol)
{
    std::vector<std::string> cands;
    std::string user = userName();
    if (!user.empty()) cands.push_back("/media/" + user + "/" + vol);
    cands.push_back("/media/" + vol);
    cands.push_back("/mnt/" + vol);
    struct stat sb;
    for (const auto &c : cands)
        if (::stat(c.c_str(), &sb) == 0) return c;
    // The list is never empty, because two candidates are added without condition. If nothing
    // exists, the result is the user's folder under /media, or "/media/" and the volume when the
    // user is unknown.
    return cands.front();
}

short failEmpty(char *out)
{
    if (out) out[0] = 0;
    return -1;
}

short copyOut(const std::string &s, char *out)
{
    // A system path that is too long fails instead of being cut, since a shortened path could name
    // a different file.
    if (s.size() > kMax) return failEmpty(out);
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

} // namespace

KIV_BEGIN_C

void path_readbootvolume(void)
{
    const char *env = std::getenv("KIV_BOOT_VOLUME");
    std::string name = env ? env : "";
    // The volume name ends at the first separator, because normalise would split it there anyway:
    // "Disk:/x" gives "Disk". A value that starts with a separator leaves nothing and falls back
    // to the default.
    size_t cut = 0;
    while (cut < name.size() && !isSep(name[cut])) cut++;
    name.resize(std::min(cut, kMax));
    if (name.empty()) name = "Linux";
    // Interned: callers may still hold an earlier name, and each name is kept once.
    g_bootVolume.store(gensym(name.c_str())->name);
}

const char *path_bootvolume(void)
{
    // The first caller reads the environment, unless path_readbootvolume has already run; in that
    // case its value is kept.
    std::call_once(g_bootOnce, [] {
        if (!g_bootVolume.load()) path_readbootvolume();
    });
    const char *b = g_bootVolume.load();
    return b ? b : "Linux";
}

// Returns 0 with the converted name in dst, or -1. Once both pointers are given, failure leaves
// dst empty. dst must have room for MAX_PATH_CHARS characters.
short path_nameconform(const char *src, char *dst, long style, long type)
{
    if (!src || !dst) return -1;
    try {
        // A text that already starts with '/' is copied unchanged for this combination, so ':' or
        // '\' inside a real Linux file name survive instead of becoming '/'. path_tosystempath
        // asks for exactly this style and type.
        if (src[0] == '/' && style == 1 && type == 5) {
            size_t n = strnlen(src, kMax);
            // memmove, because src and dst may be the same buffer.
            std::memmove(dst, src, n);
            dst[n] = 0;
            return 0;
        }
        // src and dst may be the same buffer: read before emptying.
        Normal n = normalise(src, styleRow(style));
        dst[0] = 0;
        std::string out;
        if (!convert(n, style, type, out)) return -1;
        if (out.size() > kMax) out.resize(kMax);
        std::memcpy(dst, out.c_str(), out.size() + 1);
        return 0;
    } catch (...) {
        dst[0] = 0;
        return -1;
    }
}

// The first '/' or ':' decides, together with the character after a colon: "Disk:/a" gives 3,
// "Disk:\a" gives 4 and "Disk:a" gives 2. Without either character the result is -1.
short path_getstyle(const char *name)
{
    if (!name) return -1;
    for (const char *p = name; *p; p++) {
        if (*p == '/') return 3;
        if (*p == ':') {
            if (p[1] == '/') return 3;
            if (p[1] == '\\') return 4;
            return 2;
        }
    }
    return -1;
}

short path_getseparator(const char *name)
{
    if (!name) return 0;
    for (const char *p = name; *p; p++) {
        // A colon directly before '/' is part of the volume mark, so "Disk:/a" reports '/' while
        // "Disk:a" reports ':'.
        if (*p == ':') return p[1] == '/' ? '/' : ':';
        if (isSep(*p)) return *p;
    }
    return 0;
}

// Through skip, which may be null, the caller learns how many prefix characters to step over: 2
// for "./a", 1 for ":a" and 0 for a name that is not relative.
short path_nameisrelative(const char *name, long *skip)
{
    long s = 0;
    if (name && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
        s = 2;
    else if (name && name[0] == ':')
        s = 1;
    if (skip) *skip = s;
    return s ? 1 : 0;
}

short path_namehasseparators(const char *name, long *explicit_path)
{
    if (explicit_path) *explicit_path = 0;
    if (!name) return 0;
    long skip = 0;
    bool rel = path_nameisrelative(name, &skip) != 0;
    const char *first = name;
    while (*first && !isSep(*first)) first++;
    bool has = rel || *first;
    // Explicit means that the name states where it starts: a relative prefix, a leading separator,
    // or a first separator of ':' or '\'. So "Disk:/a" is explicit, while "folder/a" has a
    // separator but is not.
    if (explicit_path && has && (rel || first == name || *first == ':' || *first == '\\')) *explicit_path = 1;
    return has ? 1 : 0;
}

// Returns the length of the file part, or of the folder part when there was nothing to split.
// Either output may be null, and both are written from local copies, so they may share storage
// with name.
long path_splitnames(const char *name, char *folder, char *file)
{
    std::string n = name ? std::string(name, strnlen(name, kMax)) : std::string();
    size_t k = std::string::npos;
    // The last character is left out of the search, so a final separator does not split. "a/b/"
    // splits at index 1 into "a" and "b", and the result is 1.
    for (size_t i = 0; i + 1 < n.size(); i++)
        if (isSep(n[i])) k = i;
    auto lessTrailing = [](std::string s) {
        if (!s.empty() && isSep(s.back())) s.pop_back();
        return s;
    };
    std::string fo, fi;
    long result;
    if (k != std::string::npos) {
        fo = n.substr(0, k);
        fi = lessTrailing(n.substr(k + 1));
        result = (long)fi.size();
    } else {
        // A name without an inner separator goes into folder, not file; path_lastname depends on
        // this when it chooses its source.
        fo = lessTrailing(n);
        result = (long)fo.size();
    }
    if (folder) std::memcpy(folder, fo.c_str(), fo.size() + 1);
    if (file) std::memcpy(file, fi.c_str(), fi.size() + 1);
    return result;
}

void path_lastname(const char *name, char *out)
{
    if (!out) return;
    char folder[MAX_PATH_CHARS];
    char file[MAX_PATH_CHARS];
    path_splitnames(name, folder, file);
    bool hasSep = false;
    if (name) {
        size_t len = strnlen(name, kMax);
        // Repeats the separator test of path_splitnames, since its result does not tell which of
        // the two buffers holds the last name.
        for (size_t i = 0; i + 1 < len; i++) hasSep = hasSep || isSep(name[i]);
    }
    std::strcpy(out, hasSep ? file : folder);
}

void path_namefrompathname(const char *name, char *out)
{
    if (!out) return;
    if (!name) {
        out[0] = 0;
        return;
    }
    size_t len = strnlen(name, kMax);
    size_t from = 0;
    // Here a final separator does count, so "a/b/" gives an empty name where path_lastname gives
    // "b". The loop stops at index 1; a separator in first place is not examined.
    for (size_t i = len; i-- > 1;)
        if (isSep(name[i])) {
            from = i + 1;
            break;
        }
    // memmove lets out be the same buffer as name.
    std::memmove(out, name + from, len - from);
    out[len - from] = 0;
}

void path_finalseparator(char *name, long style)
{
    if (!name) return;
    size_t len = strnlen(name, kMax);
    if (len > 0 && isSep(name[len - 1])) return;
    // A full buffer has no room for another character, so the name stays without a final
    // separator.
    if (len >= kMax) return;
    name[len] = style == 2 ? ':' : style == 4 ? '\\' : '/';
    name[len + 1] = 0;
}

// Adds sep only if folder does not already end in a separator of some kind. The result is cut to
// MAX_PATH_CHARS, and out must not overlap folder or file, since snprintf does not allow that.
void path_concat(char *out, const char *folder, const char *file, char sep)
{
    if (!out) return;
    if (!folder) folder = "";
    if (!file) file = "";
    size_t len = std::strlen(folder);
    if (len > 0 && isSep(folder[len - 1]))
        std::snprintf(out, MAX_PATH_CHARS, "%s%s", folder, file);
    else
        std::snprintf(out, MAX_PATH_CHARS, "%s%c%s", folder, sep, file);
}

short path_tosystempath(const char *name, char *out)
{
    if (!out) return -1;
    if (!name) return failEmpty(out);
    try {
        char conv[MAX_PATH_CHARS];
        // This form leaves two cases: a plain path on the startup volume, or "/Volumes/NAME/..."
        // for another one, which still has to be mapped to its mount folder.
        if (path_nameconform(name, conv, 1, 5) != 0 || conv[0] != '/') return failEmpty(out);
        std::string p = conv;
        if (p.compare(0, 9, "/Volumes/") == 0) {
            size_t e = 9;
            while (e < p.size() && p[e] != '/') e++;
            std::string vol = p.substr(9, e - 9);
            std::string rest = p.substr(e);
            // A lone final slash is dropped, so "/Volumes/Disk/" gives the mount folder itself
            // without a trailing '/'.
            if (rest == "/") rest.clear();
            if (vol.empty()) return copyOut(p, out);
            // "/Volumes/Linux/usr" with Linux as the startup volume becomes "/usr". For another
            // volume, "/Volumes/Disk/a" becomes the folder from mountFolder followed by "/a".
            if (vol == path_bootvolume())
                p = rest.empty() ? "/" : rest;
            else
                p = mountFolder(vol) + rest;
        }
        return copyOut(p, out);
    } catch (...) {
        return failEmpty(out);
    }
}

short path_fromsystempath(const char *syspath, char *out)
{
    if (!out) return -1;
    if (!syspath || syspath[0] != '/') return failEmpty(out);
    try {
        std::vector<std::string> comps;
        for (const char *p = syspath; *p;) {
            while (*p == '/') p++;
            const char *e = p;
            while (*e && *e != '/') e++;
            std::string c(p, e);
            // Empty and "." components are dropped, so "/a//./b" counts as "/a/b". A ".." is kept
            // as an ordinary component.
            if (!c.empty() && c != ".") comps.push_back(c);
            p = e;
        }
        auto join = [&](size_t from) {
            std::string s;
            for (size_t i = from; i < comps.size(); i++) {
                if (i > from) s += '/';
                s += comps[i];
            }
            return s;
        };
        std::string boot = path_bootvolume();
        // Only names under /media need the user (asking may read the password file).
        std::string user = !comps.empty() && comps[0] == "media" ? userName() : std::string();
        std::string vol, prefix;
        size_t restAt = 0;
        // The user's own folder is tested first: "/media/user/Disk/a" gives the volume "Disk" and
        // the remainder "a". The next test excludes "/media/user", so that the user's folder is
        // not itself taken for a volume.
        if (comps.size() >= 3 && comps[0] == "media" && !user.empty() && comps[1] == user) {
            vol = comps[2];
            prefix = "/media/" + user + "/" + vol;
            restAt = 3;
        } else if (comps.size() >= 2 && (comps[0] == "media" || comps[0] == "mnt") &&
                   !(comps[0] == "media" && comps[1] == user)) {
            vol = comps[1];
            prefix = "/" + comps[0] + "/" + vol;
            restAt = 2;
        }
        // Only the folder a volume name leads back to counts as that volume,
        // so names round-trip; the startup volume's name is never a mount.
        if (!vol.empty() && vol != boot && vol.find_first_of(":\\") == std::string::npos &&
            mountFolder(vol) == prefix)
            return copyOut(vol + ":/" + join(restAt), out);
        // Everything else is named from the root of the startup volume, including paths under /mnt
        // or /media that failed the tests above: "/mnt/Disk/a" then becomes "Linux:/mnt/Disk/a".
        return copyOut(boot + ":/" + join(0), out);
    } catch (...) {
        return failEmpty(out);
    }
}

// Finds the file, turns it into a system path and escapes that as a file URL. url is written only
// on success, so a failure leaves the old contents in place.
short path_tourl(const char *name, char *url)
{
    if (!name || !url) return -1;
    try {
        std::string s(name, strnlen(name, kMax));
        // '#' and '?' inside folder names are part of the name.
        size_t last = s.find_last_of("/:\\");
        size_t from = last == std::string::npos ? 0 : last + 1;
        size_t cut = s.find('#', from);
        if (cut == std::string::npos) cut = s.find('?', from);
        std::string suffix;
        if (cut != std::string::npos) {
            // The suffix is set aside because the file must be looked up without it; it is added
            // back at the end unescaped, so its '#' or '?' keeps its meaning in the URL.
            suffix = s.substr(cut);
            s.resize(cut);
        }
        if (s.empty()) return -1;

        char found[MAX_PATH_CHARS];
        std::memcpy(found, s.c_str(), s.size() + 1);
        short path = 0;
        t_fourcc type = 0;
        if (locatefile_extended(found, &path, &type, nullptr, 0) != 0) return -1;
        char abs[MAX_PATH_CHARS];
        char sys[MAX_PATH_CHARS];
        if (path_topathname(path, found, abs) != 0) return -1;
        if (path_tosystempath(abs, sys) != 0) return -1;

        static const char hex[] = "0123456789ABCDEF";
        std::string u = "file://";
        for (const char *p = sys; *p; p++) {
            // Unsigned, so that bytes above 127 give table indexes from 0 to 15. A space, 0x20,
            // splits into 2 and 0 and becomes "%20"; a UTF-8 character is escaped byte by byte.
            unsigned char c = (unsigned char)*p;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
                u += (char)c;
            } else {
                u += '%';
                u += hex[c >> 4];
                u += hex[c & 15];
            }
        }
        u += suffix;
        if (u.size() > kMax) return -1;  // a cut address would name another file
        std::memcpy(url, u.c_str(), u.size() + 1);
        return 0;
    } catch (...) {
        return -1;
    }
}

KIV_END_C

namespace {

// Conformed form of a name: "/..." on the startup volume, "Vol:/..." on another.
bool relativeForm(const char *name, std::string &out)
{
    char buf[MAX_PATH_CHARS];
    if (!*name || path_nameconform(name, buf, KIV_PATH_STYLE_DEFAULT, KIV_PATH_TYPE_ABSOLUTE) != 0) return false;
    out = buf;
    const std::string boot = std::string(path_bootvolume()) + ":/";
    // One character less than the prefix is erased, which keeps its slash: "Linux:/usr/lib"
    // becomes "/usr/lib".
    if (out.compare(0, boot.size(), boot) == 0) out.erase(0, boot.size() - 1);
    if (out.empty()) return false;
    // An existing folder written without its final '/' is still a folder.
    if (out.back() != '/') {
        short id = 0;
        char file[MAX_PATH_CHARS];
        // Starts as non-empty, so that an empty file part after the call can only mean that the
        // call cleared it, in other words that the name is a folder.
        file[0] = 1;
        if (path_frompotentialpathname(out.c_str(), &id, file) == 0 && !file[0]) out += '/';
    }
    return true;
}

}  // namespace

KIV_BEGIN_C

short path_torelativepath(const char *base, const char *target, char *result)
{
    if (!result) return -1;
    // result is emptied before base and target are read, so it must not share a buffer with
    // either.
    result[0] = 0;
    if (!base || !target) return -1;
    try {
        std::string b, t;
        if (!relativeForm(base, b) || !relativeForm(target, t)) return -1;
        size_t bi = b.find('/'), ti = t.find('/');
        if (bi == std::string::npos || ti == std::string::npos) return -1;
        // The text before the first '/' is the volume, empty for the startup volume. No relative
        // path joins two volumes, so the target is handed back unchanged together with -1.
        if (!(bi == 0 && ti == 0) && b.compare(0, bi, t, 0, ti) != 0) {
            size_t n = strnlen(target, kMax);
            std::memcpy(result, target, n);
            result[n] = 0;
            return -1;
        }
        bi++;
        ti++;
        // Whole segments shared by both, each followed by '/' in both.
        for (;;) {
            size_t be = b.find('/', bi), te = t.find('/', ti);
            if (be == std::string::npos || te == std::string::npos) break;
            if (be - bi != te - ti || b.compare(bi, be - bi, t, ti, te - ti) != 0) break;
            bi = be + 1;
            ti = te + 1;
        }
        std::string_view restB(b.data() + bi, b.size() - bi), restT(t.data() + ti, t.size() - ti);
        std::string r;
        if (restB.empty() && restT.empty())
            r = ".";
        else {
            // Each slash left in base is one folder to climb; a file name at its end has none and
            // does not count. From "/a/b/c.txt" to "/a/d/e.txt", "b/c.txt" and "d/e.txt" remain,
            // giving one "../" and the result "../d/e.txt".
            size_t ups = std::count(restB.begin(), restB.end(), '/');
            if (ups == 0)
                r = "./";
            else
                for (size_t k = 0; k < ups; k++) r += "../";
            r += restT;
        }
        // Folders carry a final '/' from relativeForm, which is removed here: "../" becomes "..".
        if (r.size() > 1 && r.back() == '/') r.pop_back();
        if (r.size() > kMax) return -1;  // a cut name would be another file
        std::memcpy(result, r.c_str(), r.size() + 1);
        return 0;
    } catch (...) {
        result[0] = 0;
        return -1;
    }
}

KIV_END_C
