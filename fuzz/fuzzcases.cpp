// The cases the fuzz targets run, one per reader of outside input; the
// regression tests replay kept inputs through the same functions.
#include "fuzzcases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/binfile.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/expr.h"
#include "kiv/jgraphics.h"
#include "kiv/json.h"
#include "kiv/jsvg.h"
#include "kiv/jsoundfile.h"
#include "kiv/sndfile.h"
#include "kiv/filehandle.h"
#include "kiv/kivstring.h"
#include "kiv/loader.h"
#include "kiv/midisys.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/preferences.h"
#include "kiv/prefsfolder.h"
#include "kiv/seq.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/tokenizer.h"
#include "kiv/translation.h"
#include "kiv/xmltree.h"

#include "core/app/preferences_internal.h"
#include "core/kernel/obex_internal.h"
#include "core/files/jsonreader_internal.h"
#include "core/files/sqlitedb_internal.h"
#include "kiv/db.h"
#include "core/app/translation_internal.h"
#include "core/files/xmltree_internal.h"
#include "core/files/sndheader_internal.h"
#include "core/files/yaml_internal.h"
#include "kiv/kivpcre.h"

namespace kivfuzz {

namespace {
FailHandler s_fail = nullptr;
} // namespace

FailHandler setFailHandler(FailHandler h)
{
    FailHandler old = s_fail;
    s_fail = h;
    return old;
}

void fail(const char *what)
{
    if (s_fail)
        s_fail(what);
    std::fprintf(stderr, "kivfuzz: %s\n", what);
    std::abort();
}

const std::string &scratch()
{
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivfuzz-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            fail("no scratch folder");
        // Kept apart from the string, which is gone before atexit runs.
        static std::vector<char> made;
        made = buf;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made.data(), ec);
        });
        return std::string(buf.data());
    }();
    return dir;
}

void writeBytes(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        fail("cannot write the input file");
    if (size && std::fwrite(data, 1, size, f) != size)
        fail("cannot write the input file");
    std::fclose(f);
}

namespace {


std::string readBytes(const std::string &path)
{
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

std::vector<std::string> sortedLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A handle holding n bytes (at least one byte long).
t_handle handleOf(const char *p, size_t n)
{
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(n ? n : 1));
    if (!h)
        fail("no handle");
    if (n)
        sysmem_copyptr(p, *h, static_cast<t_ptr_size>(n));
    return h;
}

std::string textOf(void *b)
{
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    if (binbuf_totext(b, h, &size) != 0)
        fail("binbuf_totext failed");
    std::string s(*h, size);
    sysmem_freehandle(h);
    return s;
}

} // namespace

// The system path of the preferences folder.
std::string prefsFolderPath()
{
    short folder = 0;
    char name[MAX_PATH_CHARS], out[MAX_PATH_CHARS];
    if (preferences_path(nullptr, 1, &folder) != 0 || path_topathname(folder, "", name) != 0 ||
        path_nameconform(name, out, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) != 0)
        fail("no preferences folder");
    std::string dir(out);
    if (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    return dir;
}


// JSON text -> dictionary (the patcher and dictionary-file reader), then the
// writer's text read back must write the same text again. The same bytes in
// a file read as a dictionary file give the same dictionary, or fail too.
namespace case_json {
// The writer's text of a parsed value; false when it has none of its own.
bool writeValue(const t_atom &value, std::string &out)
{
    t_jsonwriter *w = jsonwriter_new();
    if (!w)
        fail("no writer");
    t_atom_long r = 0;
    auto *obj = static_cast<t_object *>(atom_getobj(&value));
    if (value.a_type == A_OBJ && obj && object_classname(obj) == gensym("dictionary"))
        r = jsonwriter_writedictionary(w, reinterpret_cast<t_dictionary *>(obj));
    else if (value.a_type == A_OBJ && obj && object_classname(obj) == gensym("atomarray"))
        r = jsonwriter_writeatomarray(w, reinterpret_cast<t_atomarray *>(obj));
    else
        r = jsonwriter_writeatom(w, &value);
    t_handle h = nullptr;
    if (jsonwriter_getoutput(w, &h) != 0 || !h || !*h)
        fail("writer gave no output");
    out.assign(*h);
    object_free(w);
    return r == 0;
}

void freeValue(t_atom &value)
{
    if (value.a_type == A_OBJ && atom_getobj(&value))
        object_free(atom_getobj(&value));
}

// A value's every type and bit, to hold the reader's two ways to the same tree.
void describe(const t_atom &a, std::string &out)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "<%d ", int(a.a_type));
    out += buf;
    switch (a.a_type) {
    case A_LONG:
    case A_DOLLAR: out += std::to_string(a.a_w.w_long); break;
    case A_FLOAT: {
        uint64_t bits;
        std::memcpy(&bits, &a.a_w.w_float, sizeof bits);
        out += std::to_string(bits);
        break;
    }
    case A_SYM:
    case A_DOLLSYM: out += a.a_w.w_sym->name; break;
    case A_OBJ: {
        auto *o = static_cast<t_object *>(atom_getobj(&a));
        symbol *cls = object_classname(o);
        out += cls->name;
        if (cls == gensym("string")) {
            out += ' ';
            out += string_getptr(o);
        } else if (cls == gensym("atomarray")) {
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &ac, &av);
            for (long i = 0; i < ac; i++)
                describe(av[i], out);
        } else if (cls == gensym("dictionary")) {
            // the entries as stored, in order (the getters read strings as symbols)
            dictionary_funall(reinterpret_cast<t_dictionary *>(o),
                              reinterpret_cast<method>(reinterpret_cast<void (*)()>(+[](t_dictionary_entry *e, std::string *to) {
                                  *to += e->de_key->name;
                                  describe(e->de_value, *to);
                              })),
                              &out);
        }
        break;
    }
    default: break;
    }
    out += '>';
}

// What a parse leaves in the reader and gives back, as text.
std::string outcome(t_jsonreader *reader, t_atom_long r, const t_atom &value)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "r=%ld pos=%ld state=%d line=%ld char=%ld mode=%ld key=%s ", long(r),
                  long(reader->position), int(reader->state), long(reader->line), long(reader->charpos),
                  long(reader->modeatend), reader->currentkey ? reader->currentkey->name : "-");
    std::string out = buf;
    if (r == 0)
        describe(value, out);
    return out;
}

bool isDictionary(const t_atom &a)
{
    return a.a_type == A_OBJ && atom_getobj(&a) &&
           object_classname(static_cast<t_object *>(atom_getobj(&a))) == gensym("dictionary");
}

// The bytes as a dictionary file give what the text gave (r, value), read to
// its end: a last byte 0 is no terminator there. Bytes that begin with a
// byte-order mark are what it says, not what they are.
void sameFromFile(const uint8_t *data, size_t size, t_atom_long r, const t_atom &value)
{
    auto begins = [&](const char *mark, size_t n) { return size >= n && std::memcmp(data, mark, n) == 0; };
    if (begins("\xEF\xBB\xBF", 3) || begins("\xFF\xFE", 2) || begins("\xFE\xFF", 2))
        return;
    t_atom whole = value;
    t_jsonreader *again = nullptr;
    const bool endsInZero = size && data[size - 1] == 0;
    if (endsInZero) {
        again = jsonreader_new();
        const std::string copy(reinterpret_cast<const char *>(data), size);
        atom_setobj(&whole, nullptr);
        r = jsonreader_parse_len(again, copy.c_str(), static_cast<t_atom_long>(size + 1), &whole);
    }
    static const std::string file = scratch() + "/input.json";
    writeBytes(file, data, size);
    t_dictionary *d = reinterpret_cast<t_dictionary *>(1);
    const t_atom_long fr = dictionary_read(file.c_str(), 0, &d);
    if ((fr == 0) != (r == 0))
        fail("the file and the text: one read, the other failed");
    if ((d != nullptr) != (r == 0 && isDictionary(whole)))
        fail("the file and the text: a dictionary from only one");
    if (d) {
        t_atom a;
        atom_setobj(&a, d);
        std::string fromFile, fromText;
        describe(a, fromFile);
        describe(whole, fromText);
        if (fromFile != fromText)
            fail("the file and the text read different dictionaries");
        object_free(d);
    }
    if (again) {
        if (r == 0)
            freeValue(whole);
        object_free(again);
    }
}

int run(const uint8_t *data, size_t size)
{
    jsonreader_initclass();
    jsonwriter_initclass();
    t_jsonreader *reader = jsonreader_new();
    t_atom value;
    atom_setobj(&value, nullptr);
    const char *text = reinterpret_cast<const char *>(data);
    const t_atom_long r = jsonreader_parse_len(reader, text, static_cast<t_atom_long>(size), &value);
    {
        // The byte-by-byte way gives the same value or names the same error.
        t_jsonreader *stepwise = jsonreader_new();
        t_atom other;
        atom_setobj(&other, nullptr);
        const t_atom_long r2 = jsonreader_parse_stepwise_internal(stepwise, text, static_cast<t_atom_long>(size), &other);
        const std::string a = outcome(reader, r, value), b = outcome(stepwise, r2, other);
        if (a != b) {
            std::fprintf(stderr, "direct:   %s\nstepwise: %s\n", a.c_str(), b.c_str());
            fail("the reader's two ways differ");
        }
        if (r2 == 0)
            freeValue(other);
        object_free(stepwise);
    }
    sameFromFile(data, size, r, value);
    if (r != 0) {
        char *why = nullptr;
        std::string copy(text, size);
        jsonreader_errorstring(reader, copy.c_str(), &why);
        if (why)
            sysmem_freeptr(why);
        object_free(reader);
        return 0;
    }
    std::string first;
    const bool own = writeValue(value, first);
    freeValue(value);
    if (own) {
        t_atom again;
        atom_setobj(&again, nullptr);
        if (jsonreader_parse(reader, first.c_str(), &again) != 0)
            fail("the writer's text does not read back");
        std::string second;
        writeValue(again, second);
        freeValue(again);
        if (first != second)
            fail("the writer's text reads back different");
    }
    object_free(reader);
    return 0;
}

} // namespace case_json

int runJson(const uint8_t *data, size_t size) { return case_json::run(data, size); }

// Message-buffer text -> atoms under either tokenizer rule set (first byte),
// by binbuf_text or binbuf_addtext; binbuf_totext of the result must read
// back (current rules) to a buffer that writes the same text again.
namespace case_binbuf {

int run(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    const long oldRules = cmdlex_setoldreadatom(mode & 1);
    void *b = binbuf_new();
    t_handle h = handleOf(text, length);
    short r = (mode & 2) ? binbuf_addtext(b, h, static_cast<long>(length)) : binbuf_text(b, h, static_cast<long>(length));
    sysmem_freehandle(h);
    cmdlex_setoldreadatom(0);
    if (r == 0) {
        binbuf_countatoms(b);
        const std::string first = textOf(b);
        void *again = binbuf_new();
        t_handle h2 = handleOf(first.data(), first.size());
        if (binbuf_text(again, h2, static_cast<long>(first.size())) != 0)
            fail("the text form does not read back");
        sysmem_freehandle(h2);
        const std::string second = textOf(again);
        void *third = binbuf_new();
        t_handle h3 = handleOf(second.data(), second.size());
        if (binbuf_text(third, h3, static_cast<long>(second.size())) != 0)
            fail("the text form does not read back twice");
        sysmem_freehandle(h3);
        const std::string last = textOf(third);
        if (last != second) {
            std::fprintf(stderr, "text:  [%s]\nagain: [%s]\n", second.c_str(), last.c_str());
            fail("the text form reads back different");
        }
        freeobject(third);
        freeobject(again);
    }
    freeobject(b);
    cmdlex_setoldreadatom(oldRules);
    return 0;
}

} // namespace case_binbuf

int runBinbuf(const uint8_t *data, size_t size) { return case_binbuf::run(data, size); }

// Binary message files ('kivb' blocks) -> atoms through binbuf_newread; what
// was read is written back in the binary form and must read back the same.
namespace case_binfile {
int run(const uint8_t *data, size_t size)
{
    t_handle h = handleOf(reinterpret_cast<const char *>(data), size);
    short newformat = 0;
    bin_chktype(h, &newformat);
    void *b = binbuf_new();
    if (binbuf_newread(b, "fuzz", h, static_cast<long>(size)) == 0) {
        const std::string first = textOf(b);
        // Back to the binary form through the writer's steps.
        t_handle out = sysmem_newhandle(0);
        if (bf_writetohandle(out) != 0)
            fail("bf_writetohandle failed");
        long typeindex = 0, valueoffset = 0;
        t_atom a;
        while (binbuf_getatom(b, &typeindex, &valueoffset, &a) == 0)
            bf_putatom(&a, nullptr);
        if (bf_closewrite() != 0)
            fail("bf_closewrite failed");
        void *again = binbuf_new();
        if (binbuf_newread(again, "fuzz", out, static_cast<long>(sysmem_handlesize(out))) != 0)
            fail("the binary form does not read back");
        if (textOf(again) != first)
            fail("the binary form reads back different");
        freeobject(again);
        sysmem_freehandle(out);
    }
    freeobject(b);
    sysmem_freehandle(h);
    return 0;
}

} // namespace case_binfile

int runBinfile(const uint8_t *data, size_t size) { return case_binfile::run(data, size); }

// Expression text -> atoms (as a box's text) -> compiled by expr_new and
// evaluated with inputs of the kinds the expression asks for.
namespace case_expr {
int run(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t seed = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(std::strlen(text.c_str()));
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, text.c_str()) != 0)
        return 0;
    t_atom types[EXPR_MAX_VARS];
    std::memset(types, 0, sizeof types);
    void *x = expr_new(ac, av, types);
    if (x) {
        t_atom in[EXPR_MAX_VARS];
        for (int i = 0; i < EXPR_MAX_VARS; ++i) {
            const long v = static_cast<long>(seed) - 128 + i;
            switch (types[i].a_type) {
            case A_FLOAT: atom_setfloat(&in[i], v / 3.0); break;
            case A_SYM: atom_setsym(&in[i], gensym(i & 1 ? "fuzztable" : "")); break;
            default: atom_setlong(&in[i], (seed & 1) ? v : -v * 1000003L); break;
            }
        }
        t_atom result;
        expr_eval(x, EXPR_MAX_VARS, in, &result);
        expr_eval(x, seed % EXPR_MAX_VARS, in, &result);
        object_free(x);
    }
    if (av)
        sysmem_freeptr(av);
    return 0;
}

} // namespace case_expr

int runExpr(const uint8_t *data, size_t size) { return case_expr::run(data, size); }

// Standard MIDI files (and seq's text form) read into seq through
// midiseq_readfile from a file; what was read is written and read back.
namespace case_seq {
int run(const uint8_t *data, size_t size)
{
    static t_midiseq *x = static_cast<t_midiseq *>(midiseq_new(gensym("seq"), 0, nullptr));
    static t_midiseq *back = static_cast<t_midiseq *>(midiseq_new(gensym("seq"), 0, nullptr));
    if (!x || !back)
        fail("no seq");
    if (size < 1)
        return 0;
    const long kind = data[0] % 3; // auto, MIDI file, text
    static const std::string input = scratch() + (std::string("/input.mid"));
    static const std::string output = scratch() + (std::string("/output.mid"));
    writeBytes(input, data + 1, size - 1);
    midiseq_empty(x);
    if (midiseq_readfile(x, input.c_str(), kind) == 0) {
        if (midiseq_writefile(x, output.c_str(), SEQ_FILE_MIDI) != 0)
            fail("what was read cannot be written");
        midiseq_empty(back);
        if (midiseq_readfile(back, output.c_str(), SEQ_FILE_MIDI) != 0)
            fail("what was written does not read back");
    }
    return 0;
}

} // namespace case_seq

int runSeq(const uint8_t *data, size_t size) { return case_seq::run(data, size); }

// A whole patcher file -> a loaded patcher with loadbang sent (the load the
// application makes of a file's text), then freed.
namespace case_patcher {
int run(const uint8_t *data, size_t size)
{
    void *p = lowload_jpatcher_frombuffer(reinterpret_cast<const char *>(data), static_cast<long>(size));
    if (p)
        object_free(p);
    kiv_tick();
    return 0;
}

} // namespace case_patcher

int runPatcher(const uint8_t *data, size_t size) { return case_patcher::run(data, size); }

// What a patcher reader produces, built into patchers and freed: first byte
// even, a JSON document parsed whole and kept while its patcher is made from
// it (as a document the loader caches), then freed after the patcher; odd,
// the older text form evaluated as the loader evaluates it (only texts whose
// every message goes to the patcher-making receivers).
namespace case_patcherbuild {

bool onlyPatcherMessages(void *b)
{
    static symbol *const s_N = gensym("#N"), *const s_P = gensym("#P"), *const s_BP = gensym("#BP");
    long ti = 0, vo = 0;
    bool start = true;
    t_atom a;
    while (binbuf_getatom(b, &ti, &vo, &a) == 0) {
        if (a.a_type == A_SEMI) {
            start = true;
            continue;
        }
        if (start && (a.a_type != A_SYM || (a.a_w.w_sym != s_N && a.a_w.w_sym != s_P && a.a_w.w_sym != s_BP)))
            return false;
        start = false;
    }
    return true;
}

int run(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const long nested = lowload_preload(1);
    void *made = nullptr;
    t_dictionary *document = nullptr;
    void *buffer = nullptr;
    if (!(data[0] & 1)) {
        document = dictionary_new();
        if (document && dictionary_deserializeblob(document, long(text.size()), text.c_str()) == KERNEL_ERR_NONE)
            made = jpatcher_load_fromdictionary(nullptr, 0, document, 0, nullptr);
    } else if ((buffer = binbuf_new()) != nullptr) {
        char *h = const_cast<char *>(text.c_str());
        if (binbuf_text(buffer, &h, long(text.size())) == 0 && binbuf_chkload(buffer) && onlyPatcherMessages(buffer)) {
            made = binbuf_loadeval(buffer, 0, nullptr, nullptr);
            // What the last message answered: a patcher, or anything else
            // (a number, a pointer to nothing), taken as the loader takes it.
            if (made && (object_findregisteredbyptr(nullptr, nullptr, made) != KERNEL_ERR_NONE ||
                         !kiv::obex::is_object(made) || object_classname(made) != gensym("jpatcher")))
                made = nullptr;
        }
    }
    lowload_postload(made, nested);
    if (made)
        object_free(made);
    if (document)
        object_free(document);
    if (buffer)
        freeobject(buffer);
    kiv_tick();
    return 0;
}

} // namespace case_patcherbuild

int runPatcherbuild(const uint8_t *data, size_t size) { return case_patcherbuild::run(data, size); }

// Preference files, read where start-up reads them. The first byte picks
// the file: the preferences file (restored onto the kiv object, saved, and
// the saved file read back and saved again unchanged), the dialog folders'
// text file (its messages run), or the translation choice.
namespace case_prefs {
int run(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string dir = prefsFolderPath();
    const int kind = data[0] % 3;
    static const char *const names[] = {"kivpreferences.kivpref", "kivdialogpaths.txt", "translation.kivpref"};
    const std::string file = dir + "/" + names[kind];
    writeBytes(file, data + 1, size - 1);
    if (kind == 0) {
        preferences_startup();
        if (preferences_savenow() != 0)
            fail("the restored preferences cannot be saved");
        const std::string first = readBytes(file);
        t_dictionary *d = nullptr;
        if (preferences_readdictionary(names[0], &d) != 0 || !d)
            fail("the saved preferences do not read back");
        object_free(d);
        preferences_startup();
        // The keys' order may differ from one save to the next; the entries may not.
        if (preferences_savenow() != 0 || sortedLines(readBytes(file)) != sortedLines(first)) {
            // Both saves, so that a failure that does not come back on replay can still be read.
            std::fprintf(stderr, "first save:\n%s\nsecond save:\n%s\n", first.c_str(), readBytes(file).c_str());
            fail("the saved preferences change when read and saved again");
        }
        preferences_defaults();
        // The file's unknown keys are kept for the next save: start each input afresh.
        kiv::prefs::reset();
    } else if (kind == 1) {
        textpreferences_read(names[1], 0, 0);
    } else {
        translation_reset();
        translation_init();
        translation_reset();
    }
    std::remove(file.c_str());
    return 0;
}

} // namespace case_prefs

int runPrefs(const uint8_t *data, size_t size) { return case_prefs::run(data, size); }

// Translation files: the input is the one file of an active language's
// folder (comma-separated when the first byte is even, quoted pairs when
// odd), read as start-up reads it; then the formatted lookups that take a
// translated format run over formats the program uses.
namespace case_translation {
int run(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string langs = scratch() + "/translations";
    static const std::string fr = langs + "/fr";
    static short langsPath = [] {
        std::error_code ec;
        std::filesystem::create_directories(fr, ec);
        short id = 0;
        char file[MAX_FILENAME_CHARS];
        if (path_frompathname(langs.c_str(), &id, file) != 0 || !id)
            fail("no translations folder");
        return id;
    }();
    const bool csv = data[0] % 2 == 0;
    std::remove((fr + "/strings.csv").c_str());
    std::remove((fr + "/strings.txt").c_str());
    writeBytes(fr + (csv ? "/strings.csv" : "/strings.txt"), data + 1, size - 1);
    const std::string choice = prefsFolderPath() + "/translation.kivpref";
    static const char kChoice[] = "{ \"current_translation\" : \"fr\" }";
    writeBytes(choice, reinterpret_cast<const uint8_t *>(kChoice), sizeof kChoice - 1);

    kiv::tr::setTranslationsFolder(langsPath);
    translation_reset();
    translation_init();
    if (!translation_getactive())
        fail("the language folder is not active");
    char buf[512];
    sprintf_tr(buf, "%s: no such translation", "abc");
    sprintf_tr(buf, "%ld items in %s", 42L, "folder");
    sprintf_tr(buf, "%d%% of %.2f", 7, 3.25);
    sprintf_tr(buf, "%c%s %5ld|%-8s", 'x', "y", 3L, "z");
    snprintf_tr(buf, sizeof buf, "%s: %s", "one", "two");
    snprintf_tr(buf, 8, "%ld and %ld", 1L, 2L);
    for (const char *text : {"OK", "Cancel", "File", "%s", "Quitting is not possible now"})
        (void)str_tr(text);
    for (const auto &[key, value] : kiv::tr::table())
        (void)translation_formatsmatch(key->name, value->name);
    translation_reset();
    kiv::tr::setTranslationsFolder(0);
    std::remove(choice.c_str());
    return 0;
}

} // namespace case_translation

int runTranslation(const uint8_t *data, size_t size) { return case_translation::run(data, size); }

// MIDI from other programs: the input is a run of packets, each a length
// byte and that many bytes, arriving on an input port as a driver hands them
// on; the scheduler gives them to a patcher holding every MIDI input object,
// whose raw bytes also go through midiparse and midiformat out to a port.
namespace case_midi {
std::string patcherText()
{
    static const char *const boxes[] = {
        "midiin", "midiparse", "midiformat", "midiout b", "notein", "notein b 1", "stripnote", "ctlin",
        "ctlin 7", "pgmin", "bendin", "touchin 1", "polyin", "rtin", "sysexin", "midiin 1",
    };
    struct Line {
        int from, outlet, to, inlet;
    };
    static const Line lines[] = {
        {0, 0, 1, 0}, {1, 0, 2, 0}, {1, 1, 2, 1}, {1, 2, 2, 2}, {1, 3, 2, 3}, {1, 4, 2, 4}, {1, 5, 2, 5},
        {1, 6, 2, 6}, {2, 0, 3, 0}, {4, 0, 6, 0}, {4, 1, 6, 1},
    };
    std::string text = "{ \"patcher\" : { \"boxes\" : [ ";
    for (size_t i = 0; i < sizeof boxes / sizeof *boxes; ++i)
        text += std::string(i ? ", " : "") + "{ \"box\" : { \"kivclass\" : \"newobj\", \"id\" : \"b" +
                std::to_string(i) + "\", \"text\" : \"" + boxes[i] + "\" } }";
    text += " ], \"lines\" : [ ";
    for (size_t i = 0; i < sizeof lines / sizeof *lines; ++i) {
        const Line &l = lines[i];
        text += std::string(i ? ", " : "") + "{ \"patchline\" : { \"source\" : [ \"b" + std::to_string(l.from) +
                "\", " + std::to_string(l.outlet) + " ], \"destination\" : [ \"b" + std::to_string(l.to) + "\", " +
                std::to_string(l.inlet) + " ] } }";
    }
    return text + " ] } }";
}

int run(const uint8_t *data, size_t size)
{
    static void *patcher = [] {
        const std::string text = patcherText();
        void *p = lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size()));
        if (!p)
            fail("the MIDI patcher does not load");
        return p;
    }();
    (void)patcher;
    t_sysmidi_port *in = sysmidi_nametoport(gensym("virtual1"), 1);
    if (!in)
        fail("no MIDI input port");
    size_t pos = 0;
    int packets = 0;
    while (pos < size) {
        const size_t n = std::min<size_t>(data[pos], size - pos - 1);
        sysmidi_enqbigpacket(in, data + pos + 1, t_int64(n), 1, 0);
        pos += n + 1;
        // The ring is read between bursts, as the scheduler would.
        if (++packets % 64 == 0)
            kiv_tick();
    }
    kiv_tick();
    kiv_tick();
    return 0;
}

} // namespace case_midi

int runMidi(const uint8_t *data, size_t size) { return case_midi::run(data, size); }


// Metadata import files: the text is read as an exported result; every
// field and record must be reachable, a refused text leaves nothing, and an
// accepted one written out again reads back the same.
namespace case_dbimport {
using Table = std::vector<std::vector<std::string>>;

Table walk(t_object *r, long &fields)
{
    Table t;
    fields = db_result_numfields(r);
    std::vector<std::string> names;
    for (long i = 0; i < fields; ++i) {
        const char *n = db_result_fieldname(r, i);
        if (!n)
            fail("a field without a name");
        names.push_back(n);
    }
    t.push_back(names);
    db_result_reset(r);
    while (char **rec = db_result_nextrecord(r)) {
        std::vector<std::string> row;
        for (long i = 0; i < fields; ++i)
            row.push_back(rec[i] ? std::string("s") + rec[i] : std::string("null"));
        t.push_back(row);
    }
    if (long(t.size()) - 1 != db_result_numrecords(r))
        fail("records walked differ from the count");
    return t;
}

int run(const uint8_t *data, size_t size)
{
    sqlite_initclasses();
    auto *r = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("sqlite_result")));
    if (!r)
        fail("no result object");
    const std::string text(reinterpret_cast<const char *>(data), size);
    t_atom_long err = sqlite_result_importtext(r, text.data(), text.size());
    if (err != 0 && (db_result_numfields(r) || db_result_numrecords(r)))
        fail("a refused text left records");
    long fields = 0;
    Table first = walk(r, fields);
    if (err == 0) {
        static const std::string out = scratch() + "/dbimport.json";
        if (reinterpret_cast<t_ptr_int>(object_method(r, gensym("export"), gensym(out.c_str()))) != 0)
            fail("export failed");
        auto *again = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("sqlite_result")));
        if (reinterpret_cast<t_ptr_int>(object_method(again, gensym("import"), gensym(out.c_str()))) != 0)
            fail("an exported result does not import");
        long f2 = 0;
        if (walk(again, f2) != first)
            fail("the re-imported result differs");
        object_free(again);
    }
    object_free(r);
    return 0;
}
} // namespace case_dbimport

int runDbimport(const uint8_t *data, size_t size) { return case_dbimport::run(data, size); }
// XML text -> tree (expat); what either writer makes of it must read back,
// and so must the plain form of that reading. Expat takes a few more name
// characters from UTF-16 input than from UTF-8 (U+00BA, for one), so a
// UTF-16 input is written but not held to reading back.
namespace case_xml {

int run(const uint8_t *data, size_t size)
{
    t_xmltree_document *doc = xmltree_document_new();
    if (!doc)
        fail("no document");
    if (xmltree_document_read_frombuffer(doc, reinterpret_cast<const char *>(data), long(size)) == 0) {
        t_linklist *texts = xmltree_document_getelementsbytagname(doc, gensym("text"));
        if (texts) {
            std::vector<char> buf(size + 1);
            t_xml_textcollector c{buf.data(), t_int64(size), 0};
            linklist_funall(texts, reinterpret_cast<method>(xml_textslurp), &c);
            object_free(texts);
        }
        const bool utf16 = size >= 2 && (data[0] == 0 || data[1] == 0 || (data[0] == 0xFF && data[1] == 0xFE) ||
                                         (data[0] == 0xFE && data[1] == 0xFF));
        for (auto style : {kiv::xmltree::Plain, kiv::xmltree::RefPage}) {
            const std::string bytes = kiv::xmltree::documentBytes(doc, style);
            if (utf16)
                continue;
            t_xmltree_document *again = xmltree_document_new();
            if (xmltree_document_read_frombuffer(again, bytes.data(), long(bytes.size())) != 0)
                fail("a written document does not read back");
            if (style == kiv::xmltree::Plain) {
                const std::string second = kiv::xmltree::documentBytes(again, style);
                t_xmltree_document *third = xmltree_document_new();
                if (xmltree_document_read_frombuffer(third, second.data(), long(second.size())) != 0)
                    fail("a rewritten document does not read back");
                object_free(third);
            }
            object_free(again);
        }
    }
    object_free(doc);
    return 0;
}

} // namespace case_xml

int runXml(const uint8_t *data, size_t size) { return case_xml::run(data, size); }

// ---- image file data -> surface ----

int runImage(const uint8_t *data, size_t size)
{
    t_jsurface *s = jgraphics_image_surface_create_from_filedata(data, (unsigned long)size);
    if (!s)
        return 0;
    const int w = jgraphics_image_surface_get_width(s), h = jgraphics_image_surface_get_height(s);
    if (w < 1 || h < 1 || w > JGRAPHICS_MAX_IMAGE_SIDE || h > JGRAPHICS_MAX_IMAGE_SIDE)
        fail("image: a surface outside the size limit");
    t_jrgba c;
    jgraphics_image_surface_get_pixel(s, w - 1, h - 1, &c);
    // Drawn scaled into a small context, as a box would.
    t_jgraphics *g = jgraphics_create(nullptr);
    jgraphics_image_surface_draw(g, s, t_rect{0, 0, (double)w, (double)h}, t_rect{0, 0, 1, 1});
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
    return 0;
}

// ---- SVG text -> drawing ----

int runSvg(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    t_jsvg_drawing *d = jsvg_create_from_xmlstring(text.c_str());
    if (!d)
        return 0;
    double w = 0, h = 0;
    jsvg_get_size(d, &w, &h);
    t_jsurface *surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 32, 32);
    t_jgraphics *g = jgraphics_create(surface);
    jsvg_render(d, g);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(surface);
    jsvg_destroy(d);
    return 0;
}

// ---- Sound-file headers and the sound file object -> formats and samples ----

int runSndheader(const uint8_t *data, size_t size)
{
    // The header readers over the bytes, keeping every chunk they can.
    const t_fourcc types[] = {KIV_FOURCC('W', 'A', 'V', 'E'), KIV_FOURCC('A', 'I', 'F', 'F'),
                              KIV_FOURCC('N', 'x', 'T', 'S')};
    for (t_fourcc type : types) {
        t_sysfile *f = nullptr;
        if (sysfile_openptrsize(reinterpret_cast<char *>(const_cast<uint8_t *>(data)), size, 0, &f) != 0 || !f)
            fail("no memory record");
        t_sndfileinfo info{};
        info.flags = SNDFILE_WANT_INST | SNDFILE_WANT_MARK;
        if (kiv::sndheader::read(f, type, &info) == 0) {
            if (info.nchans <= 0 || info.samplesize <= 0 || info.framesize != info.samplesize * info.nchans ||
                info.frames * info.framesize > info.datasize)
                fail("inconsistent sound-file info");
        }
        if (info.inst)
            sysmem_freeptr(info.inst);
        if (info.mark)
            sysmem_freeptr(info.mark);
        sysfile_close(f);
    }
    // The sound file object opening the bytes from memory (a file in the
    // default folder), reading and playing some of them.
    static const std::string dir = scratch() + "/snd";
    static const short dirId = [] {
        std::filesystem::create_directories(dir);
        t_fsref ref;
        std::snprintf(ref.path, sizeof ref.path, "%s", std::filesystem::canonical(dir).c_str());
        return path_fromfsref(&ref);
    }();
    writeBytes(dir + "/in.snd", data, size);
    static t_jsoundfile *x = jsoundfile_new();
    const short before = path_getdefault();
    path_setdefault(dirId, 0);
    const long opened = jsoundfile_open(x, 0, "in.snd", 2, 64);
    path_setdefault(before, 0);
    if (opened == 0) {
        const t_atom_long length = jsoundfile_getlength(x);
        const long chans = std::max<long>(1, std::min<long>(jsoundfile_getchannelcount(x), 8));
        const t_atom_long frames = std::min<t_atom_long>(length, 512);
        if (frames > 0) {
            std::vector<float> buf(size_t(frames * chans));
            jsoundfile_readfloats(x, buf.data(), 0, frames, chans);
            jsoundfile_readfloats(x, buf.data(), length - frames, frames, 1);
        }
        std::vector<double> l(100), r(100);
        double *outs[2] = {l.data(), r.data()};
        const double back = -1;
        jsoundfile_start(x);
        jsoundfile_playsamples(x, 2, 100, outs);
        jsoundfile_speed(x, &back);
        jsoundfile_playsamples(x, 2, 100, outs);
        const double forward = 1;
        jsoundfile_speed(x, &forward);
    }
    jsoundfile_close(x);
    return 0;
}

// ---- pattern, text and substitution -> matches and substituted text ----

// The input's parts are separated by NUL bytes: pattern, text, substitution.
int runRegex(const uint8_t *data, size_t size)
{
    kivpcre_init();
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::string parts[3];
    size_t from = 0;
    for (int i = 0; i < 3 && from <= input.size(); i++) {
        size_t end = i < 2 ? input.find('\0', from) : std::string::npos;
        if (end == std::string::npos)
            end = input.size();
        parts[i] = input.substr(from, end - from);
        from = end + 1;
    }
    auto *x = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivpcre"), parts[0].c_str(),
                                                 parts[2].c_str()));
    if (!x)
        fail("regex: no object");
    t_atomarray *matches = nullptr;
    t_object *out = nullptr;
    auto rc = t_atom_long(object_method(x, gensym("execute"), parts[1].c_str(), &matches, &out));
    if (rc == 0) {
        if (!matches || atomarray_getsize(matches) < 1)
            fail("regex: success without matches");
        if (!out || !string_getptr(out))
            fail("regex: success without the substituted text");
    } else if (matches || out) {
        fail("regex: a failure that handed out results");
    }
    if (matches)
        object_free(matches);
    if (out)
        object_free(out);
    object_free(x);
    return 0;
}

// ---- YAML text -> dictionary -> YAML text -> the same dictionary ----

namespace case_yaml {

std::string jsonOf(t_dictionary *d)
{
    t_atom a;
    atom_setobj(&a, d);
    std::string s;
    case_json::writeValue(a, s);
    return s;
}

int run(const uint8_t *data, size_t size)
{
    t_dictionary *d = nullptr;
    std::string why;
    if (kiv::yaml::read(reinterpret_cast<const char *>(data), size, &d, why) != 0) {
        if (d)
            fail("yaml: a failed read handed out a dictionary");
        return 0;
    }
    if (!d)
        fail("yaml: a read without a dictionary");
    std::string text;
    if (kiv::yaml::write(d, text, why) != 0)
        fail(("yaml: what was read does not write: " + why).c_str());
    t_dictionary *back = nullptr;
    if (kiv::yaml::read(text.data(), text.size(), &back, why) != 0 || !back)
        fail(("yaml: what was written does not read: " + why).c_str());
    if (jsonOf(d) != jsonOf(back))
        fail("yaml: what was written reads back different");
    object_free(back);
    object_free(d);
    return 0;
}

} // namespace case_yaml

int runYaml(const uint8_t *data, size_t size) { return case_yaml::run(data, size); }

} // namespace kivfuzz
