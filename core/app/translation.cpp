// Localisation lookups, the choice of language and the substitution of the
// active language's folders.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "kiv/atom.h"
#include "kiv/attrattr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileops.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/prefsfolder.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "core/app/translation_internal.h"
#include "core/files/replacefile_internal.h"

namespace kiv::tr {

// Looks up translated text by symbol, picks the language at start and puts its folders into the
// search path. translation_init() fills languages(), reads the choice from the preference file and
// loads that language's texts. The string and format lookups end in symbol_tr(), which reads
// table(), and hand back the original while no language is active. translation_initpaths() must
// follow translation_init(), because it works on the active language. translation_set() changes
// only the current name and the preference file, so a new choice takes effect when
// translation_init() next does its work.
std::unordered_map<symbol *, symbol *> &table()
{
    static std::unordered_map<symbol *, symbol *> t;
    return t;
}

// State::active and State::substituted are indexes into this vector, so its order must not change
// while they are in use.
std::vector<Language> &languages()
{
    static std::vector<Language> l;
    return l;
}

namespace {
// 0 means no override.
short s_translationsOverride = 0;
}

// Must be called before translation_init() to have an effect. The value lives outside State, so
// translation_reset() keeps it.
void setTranslationsFolder(short path)
{
    s_translationsOverride = path;
}

namespace {

const char *const kPrefFile = "translation.kivpref";

// All of this returns to its defaults when translation_reset() assigns a fresh State.
struct State {
    bool initialised = false;
    // The chosen name. After translation_set() it can differ from the active language, whose texts
    // are the ones loaded.
    symbol *current = nullptr;
    long active = -1;             // index into languages(), -1 English
    long substituted = -1;        // language whose folders are in the path
    t_dictionary *kept = nullptr; // translation.kivpref as read
    // Stays 0 until translation_initpaths() finds an "interfaces" folder in the language;
    // interfaceFiles then holds the names in it.
    short interfacePath = 0;
    std::set<std::string> interfaceFiles;
};

State &state()
{
    static State s;
    return s;
}

symbol *currentName()
{
    State &st = state();
    if (!st.current)
        st.current = gensym("English (en)");
    return st.current;
}

bool active()
{
    return state().active >= 0;
}

// Display names of language codes, in English.
const struct {
    const char *code;
    const char *name;
} kLanguageNames[] = {
    {"ar", "Arabic"},     {"ca", "Catalan"},   {"cs", "Czech"},     {"da", "Danish"},
    {"de", "German"},     {"el", "Greek"},     {"en", "English"},   {"es", "Spanish"},
    {"fi", "Finnish"},    {"fr", "French"},    {"he", "Hebrew"},    {"hi", "Hindi"},
    {"hu", "Hungarian"},  {"id", "Indonesian"}, {"it", "Italian"},  {"ja", "Japanese"},
    {"ko", "Korean"},     {"nb", "Norwegian Bokmål"}, {"nl", "Dutch"}, {"no", "Norwegian"},
    {"pl", "Polish"},     {"pt", "Portuguese"}, {"ro", "Romanian"}, {"ru", "Russian"},
    {"sk", "Slovak"},     {"sv", "Swedish"},   {"th", "Thai"},      {"tr", "Turkish"},
    {"uk", "Ukrainian"},  {"vi", "Vietnamese"}, {"zh", "Chinese"},
};

// One entry of the language list: "Name (code)" in double quotes, or the
// bare code when the name is unknown.
// "English (en)"; the code alone when it has no known name.
std::string languageTitle(const char *code)
{
    const char *name = translation_languagename(code);
    return name ? std::string(name) + " (" + code + ")" : std::string(code);
}

// The title as one item of a list of menu values (quoted when named).
std::string languageEntry(const char *code)
{
    return translation_languagename(code) ? "\"" + languageTitle(code) + "\"" : languageTitle(code);
}

// The copy comes from sysmem_newptr(), so whoever receives it must release it with
// sysmem_freeptr(). Null when the allocation fails.
char *newString(const std::string &s)
{
    char *p = reinterpret_cast<char *>(sysmem_newptr(t_ptr_size(s.size() + 1)));
    if (p)
        memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The printf argument kinds a format takes, in order; false for a format
// that must never be used with caller-supplied arguments.
bool formatSignature(const char *f, std::string &sig)
{
    // Each argument adds one entry ending in a comma: "%d of %s" gives "i,s,", and "%*ld" gives
    // "i,il,", since the star takes an int of its own.
    sig.clear();
    for (const char *p = f; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        // Flags do not change the argument, so they are skipped. The test of *p must come first,
        // because strchr() also finds the terminating zero and the loop would run past the end.
        while (*p && strchr("-+ #0'I", *p))
            ++p;
        if (*p == '*') {
            sig += "i,";
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                ++p;
            // The signature records arguments in order of appearance, which numbered arguments
            // need not follow.
            if (*p == '$')
                return false; // positional arguments
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                sig += "i,";
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    ++p;
            }
        }
        std::string len;
        while (*p && strchr("hlLqjzZt", *p))
            len += *p++;
        // Lengths that read the same argument type are folded together, so "%hd" matches "%d" and
        // "%qd" matches "%lld".
        if (len == "hh" || len == "h")
            len.clear(); // promoted to int
        else if (len == "q" || len == "L")
            len = "ll";
        else if (len == "Z")
            len = "z";
        char c = *p;
        switch (c) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
            // Signedness and number base are left out, so a translation may use %x where the
            // original has %d, but not %ld.
            sig += "i" + len + ",";
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            // "D" is a long double, as in %Lf. %f and %lf both give "d", because l changes nothing
            // for a double.
            sig += (len == "ll" ? "D," : "d,");
            break;
        case 's':
            // The length is kept, so that %ls, a wide string, never matches %s.
            sig += "s" + len + ",";
            break;
        case 'p':
            sig += "p,";
            break;
        case 'm':
            break; // glibc's error text, no argument
        default:
            return false; // %n, a cut format, or an unknown conversion
        }
        if (!c)
            return false;
    }
    return true;
}

// The translated format when it may be used with the original's arguments.
const char *translatedFormat(const char *format)
{
    // Returning the very same pointer tells sprintf_tr() that no translation is in use.
    if (!active() || !format)
        return format;
    const char *t = str_tr(format);
    // str_tr() returns a symbol's name even for untranslated text, so the pointer can differ while
    // the text is equal.
    if (t == format || strcmp(t, format) == 0)
        return format;
    return translation_formatsmatch(format, t) ? t : format;
}

} // namespace
} // namespace kiv::tr

using namespace kiv::tr;

/* ---- Lookups ---- */

symbol *symbol_tr(symbol *s)
{
    if (!s)
        return nullptr;
    // An unknown symbol comes back as itself, so callers need no separate test for a missing
    // translation.
    auto &t = table();
    auto it = t.find(s);
    return it == t.end() ? s : it->second;
}

symbol *gensym_tr(const char *text)
{
    if (!text)
        return nullptr;
    // The text becomes a symbol even when no language is active.
    symbol *s = gensym(text);
    return active() ? symbol_tr(s) : s;
}

const char *str_tr(const char *text)
{
    if (!text || !active())
        return text;
    // From here the result is the name of a symbol, not the caller's string, and must not be
    // changed or freed.
    symbol *s = gensym_tr(text);
    return s ? s->name : text;
}

short translation_formatsmatch(const char *original, const char *translated)
{
    if (!original || !translated)
        return 0;
    std::string a, b;
    try {
        // Unequal or unusable formats give 0, and so does a failed allocation while the signatures
        // are built.
        if (!formatSignature(original, a) || !formatSignature(translated, b))
            return 0;
    } catch (...) {
        return 0;
    }
    return a == b;
}

int sprintf_tr(char *buffer, const char *format, ...)
{
    if (!buffer || !format)
        return -1;
    va_list ap;
    va_start(ap, format);
    va_list count;
    // vsnprintf() uses up the list it is given, so each measuring pass takes a copy and ap stays
    // fresh for the final write.
    va_copy(count, ap);
    // No buffer size is passed in, so the length of the untranslated text serves as the limit. If
    // "Open" (4 bytes) translates to "Öffnen" (7 bytes in UTF-8), the original is written.
    int plain = vsnprintf(nullptr, 0, format, count);
    va_end(count);
    const char *f = translatedFormat(format);
    if (f != format) {
        va_copy(count, ap);
        int translated = vsnprintf(nullptr, 0, f, count);
        va_end(count);
        // The caller sized the buffer for the untranslated text.
        if (translated < 0 || translated > plain)
            f = format;
    }
    // Whichever format was chosen needs at most plain characters, so the limit of plain + 1 cuts
    // nothing off. If measuring failed, the buffer is left untouched.
    int n = plain < 0 ? -1 : vsnprintf(buffer, size_t(plain) + 1, f, ap);
    va_end(ap);
    return n;
}

int snprintf_tr(char *buffer, size_t size, const char *format, ...)
{
    // A null buffer is allowed with size 0, which only measures the text.
    if (!format || (!buffer && size))
        return -1;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buffer, size, translatedFormat(format), ap);
    va_end(ap);
    return n;
}

const char *mayquote(const char *text)
{
    // Shared by all calls: a quoted result lasts only until the next text is quoted. Text that
    // needs no quotes is returned as the caller's own pointer.
    static char quoted[512];
    if (!text)
        return text;
    size_t n = strlen(text);
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    if ((n >= 2 && text[0] == '"' && text[n - 1] == '"') || !strchr(text, ' '))
        return text;
    size_t keep = n;
    // At most 509 bytes of text fit beside the two quotes and the terminator.
    if (keep > sizeof quoted - 3) {
        keep = sizeof quoted - 3;
        // Never split a UTF-8 character.
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
            --keep;
    }
    quoted[0] = '"';
    memcpy(quoted + 1, text, keep);
    quoted[keep + 1] = '"';
    quoted[keep + 2] = 0;
    return quoted;
}

const char *translation_languagename(const char *code)
{
    if (!code)
        return nullptr;
    for (const auto &e : kLanguageNames)
        if (strcmp(e.code, code) == 0)
            return e.name;
    return nullptr;
}

short translation_namematches(const char *code, const char *name)
{
    if (!code || !name)
        return 0;
    if (strcmp(code, name) == 0)
        return 1;
    const char *paren = strchr(name, '(');
    if (!paren)
        return 0;
    size_t cn = strnlen(code, 2);
    // Only the first two letters of code are compared with the text after the first parenthesis,
    // so "de" matches "German (de)". A one-letter code can match only by being equal to the whole
    // name.
    return cn == 2 && strncmp(paren + 1, code, 2) == 0;
}

short translation_getinterfacepath(const char *filename, short *path)
{
    State &st = state();
    // A file that the active language supplies wins over the standard folder. Any other name, or
    // null, gets the standard "interfaces" folder.
    if (filename && st.interfacePath && st.interfaceFiles.count(filename)) {
        if (path)
            *path = st.interfacePath;
        return 0;
    }
    short id = 0;
    short err = path_sysnameinpath("interfaces", &id);
    if (!err && path)
        *path = id;
    return err;
}

// Both strings are new copies that the caller must free; either pointer may be null.
short translation_getpreferredlanguage(char **code, char **name)
{
    if (code)
        *code = nullptr;
    if (name)
        *name = nullptr;
    // The user's languages, most wanted first, as the C library reads them.
    std::string pick;
    for (const char *var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *v = getenv(var);
        if (v && *v) {
            pick = v;
            break;
        }
    }
    // LANGUAGE may hold a list, of which the first entry counts: "de_AT.UTF-8:en" becomes
    // "de_AT.UTF-8" and then "de".
    pick = pick.substr(0, pick.find(':'));
    pick = pick.substr(0, pick.find_first_of("_.@"));
    // The C and POSIX locales name no language, so they count as English, as does an empty result.
    if (pick.empty() || pick == "C" || pick == "POSIX")
        pick = "en";
    const char *display = translation_languagename(pick.c_str());
    if (code)
        *code = newString(pick);
    if (name)
        *name = newString(display ? display : pick.c_str());
    return 0;
}

/* ---- Set-up and choice ---- */

void translation_init(void)
{
    State &st = state();
    if (st.initialised)
        return;
    st.initialised = true;
    table().clear();
    languages().clear();
    st.current = gensym("English (en)");
    st.active = -1;

    short support = path_getsupportpath();
    short folder = s_translationsOverride;
    // The override wins; the support folder is searched only without one.
    if (folder || (support && path_getpath(support, "translations", &folder) == 0 && folder)) {
        for (const std::string &name : folderEntries(folder, true)) {
            short sub = 0;
            if (path_getpath(folder, name.c_str(), &sub) == 0 && sub)
                addLanguage(name.c_str(), sub);
        }
    }

    short prefs = 0;
    // A missing preference file is no error: English stays current and active stays -1.
    if (preferences_path(nullptr, 0, &prefs) || !prefs || path_exists(prefs, kPrefFile) != 1)
        return;
    t_dictionary *d = nullptr;
    if (kiv::prefs::readDictionary(kPrefFile, prefs, &d) || !d)
        return;
    // Kept even if the choice in it proves unusable, so that translation_set() can write the file
    // back with its other entries.
    st.kept = d;
    symbol *choice = nullptr;
    if (dictionary_getsym(d, gensym("current_translation"), &choice) || !choice)
        return;
    // English needs no folder: with active at -1 the lookups return the original text.
    if (translation_namematches("en", choice->name))
        return;
    auto &langs = languages();
    for (size_t i = 0; i < langs.size(); ++i) {
        // The stored choice is a title such as "German (de)", while the list entry's name serves
        // as the code. If nothing matches, English stays in force.
        if (translation_namematches(langs[i].name->name, choice->name)) {
            translation_readfolder(langs[i].path);
            st.current = choice;
            st.active = long(i);
            return;
        }
    }
}

symbol *translation_getcurrent(void)
{
    return currentName();
}

// Names the language whose texts are loaded, null for English. translation_getcurrent() gives the
// latest choice instead.
symbol *translation_getactive(void)
{
    return active() ? languages()[size_t(state().active)].name : nullptr;
}

char *translation_enumvalues(void)
{
    try {
        // English comes first, although languages() does not have to contain it. With one further
        // language "de" the text is "English (en)" "German (de)", including the quotes.
        std::string text = languageEntry("en");
        for (const Language &l : languages())
            text += " " + languageEntry(l.name->name);
        return newString(text);
    } catch (...) {
        return nullptr;
    }
}

short translation_set(symbol *name)
{
    State &st = state();
    // Null, an empty name and every form of English end up as the one title "English (en)".
    if (!name || !*name->name || translation_namematches("en", name->name)) {
        name = gensym(languageTitle("en").c_str());
    } else {
        bool found = false;
        for (const Language &l : languages())
            found = found || translation_namematches(l.name->name, name->name);
        // An unknown name is refused before anything changes, so the old choice and the file stay
        // as they were.
        if (!found) {
            object_error(nullptr, "%s: no such translation", name->name);
            return -1;
        }
    }
    st.current = name;
    if (!st.kept)
        st.kept = dictionary_new();
    if (!st.kept)
        return 0;
    // The preferences restore at every start sets the translation the file
    // already holds: nothing to write then.
    symbol *held = nullptr;
    if (dictionary_getsym(st.kept, gensym("current_translation"), &held) == KERNEL_ERR_NONE && held == name)
        return 0;
    // The old entry goes first, so that only one choice is stored under the key.
    if (dictionary_hasentry(st.kept, gensym("current_translation")))
        dictionary_deleteentry(st.kept, gensym("current_translation"));
    dictionary_appendsym(st.kept, gensym("current_translation"), name);
    short prefs = 0;
    if (preferences_path(nullptr, 1, &prefs) == 0 && prefs)
        dictionary_write(st.kept, kPrefFile, prefs);
    return 0;
}

namespace {

t_atom_long translationGet(void *, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc))
        return -1;
    atom_setsym(*av, currentName());
    *ac = 1;
    return 0;
}

t_atom_long translationSet(void *, void *, long ac, t_atom *av)
{
    // Only a symbol is accepted. A name that translation_set() refuses still gives 0 here, as the
    // error has been posted there.
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return -1;
    translation_set(atom_getsym(av));
    return 0;
}

} // namespace

void translation_initpreferences(void)
{
    preferences_define("translation", "symbol", "Language", nullptr, "Language", 0,
                       reinterpret_cast<method>(reinterpret_cast<void (*)()>(translationGet)),
                       reinterpret_cast<method>(reinterpret_cast<void (*)()>(translationSet)), 0);
    t_object *kivobj = gensym("kiv")->thing;
    if (!kivobj)
        return;
    // The menu values come from languages(), so translation_init() must have run before this for
    // more than English to appear.
    char *values = translation_enumvalues();
    if (!values)
        return;
    object_attr_addattr_parse(kivobj, "translation", "style", gensym("symbol"), 0, "enum");
    object_attr_addattr_parse(kivobj, "translation", "enumvals", gensym("symbol"), 0, values);
    sysmem_freeptr(values);
}

namespace {

bool subfolder(short path, const char *name, short &out)
{
    out = 0;
    return path_getpath(path, name, &out) == 0 && out;
}

// Each sub-folder of folder goes into the search path in place of the
// folder of the same name, depth first.
void substitute(Language &lang, short folder)
{
    t_pathlist *list = path_getlist(1);
    for (const std::string &name : folderEntries(folder, true)) {
        short sub = 0;
        if (!subfolder(folder, name.c_str(), sub))
            continue;
        SubstitutedFolder entry;
        entry.path = sub;
        entry.name = gensym(name.c_str());
        short standard = 0;
        // The standard folder must be looked up before path_addpath() adds the translated one,
        // since both have the same name and the search could then find the wrong one.
        if (nameinpath(name.c_str(), &standard) == 0 && standard && list) {
            path_remove(list, standard, 1);
            entry.removed = true;
        }
        // Records what was added and whether a standard folder was removed for it.
        lang.substituted.push_back(entry);
        path_addpath(sub, 1, 0);
        substitute(lang, sub);
    }
}

} // namespace

void translation_initpaths(void)
{
    State &st = state();
    // A second call for the same language must do nothing, or its folders would be added again.
    if (!active() || st.substituted == st.active)
        return;
    Language &lang = languages()[size_t(st.active)];
    t_pathlist *list = path_getlist(1);
    short sub = 0;
    // Only the sub-folders of "help" enter the search path, not "help" itself; "content" is
    // treated the same way.
    if (subfolder(lang.path, "help", sub))
        substitute(lang, sub);
    if (subfolder(lang.path, "docs", sub)) {
        short standard = 0;
        // "docs" is replaced as a whole, and both folder ids are noted in the language. The
        // standard one is looked up before the translated one is added.
        if (path_sysnameinpath("docs", &standard) == 0 && standard && list) {
            lang.removedDocs = standard;
            path_remove(list, standard, 1);
        }
        path_addpath(sub, 1, 0);
        lang.addedDocs = sub;
    }
    if (subfolder(lang.path, "content", sub))
        substitute(lang, sub);
    // Here both the sub-folders and the folder itself take the place of the standard ones.
    if (subfolder(lang.path, "extras", sub)) {
        substitute(lang, sub);
        short standard = 0;
        if (nameinpath("extras", &standard) == 0 && standard && list)
            path_remove(list, standard, 0);
        path_addpath(sub, 1, 0);
    }
    if (subfolder(lang.path, "interfaces", sub)) {
        // This folder does not enter the search path. Its file names are remembered, and
        // translation_getinterfacepath() answers from them.
        st.interfacePath = sub;
        for (const std::string &name : folderEntries(sub, false))
            st.interfaceFiles.insert(name);
    }
    st.substituted = st.active;
}

void translation_reset(void)
{
    State &st = state();
    table().clear();
    languages().clear();
    // The dictionary must be freed before the assignment below, which would lose the only pointer
    // to it. With initialised false again, the next translation_init() does its full work.
    if (st.kept)
        object_free(st.kept);
    st = State();
}
