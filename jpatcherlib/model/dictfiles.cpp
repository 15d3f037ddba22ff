// Dictionary files, number-list geometry and colours, box colour numbers,
// the clipboard's kinds and the help entry points.
#include "kiv/dictfiles.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/charset_internal.h"
#include "core/files/regularfile_internal.h"
#include "core/files/textfile_internal.h"
#include "core/kernel/binbuf_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/externals.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/boxcolor.h"
#include "kiv/clipboard.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/constsym.h"
#include "core/kernel/posting_internal.h"

using kiv::box::sym;


namespace {

// For names known only at run time, such as the class name given to classname_openhelp; literal
// names go through sym<> instead.
symbol *S(const char *s) { return gensym(s); }

// Owns one handle and frees it on scope exit, so an early return cannot leak it. Code that frees
// the handle sooner must set h back to null, or it is freed twice.
struct TextHandle {
    t_handle h = nullptr;
    ~TextHandle()
    {
        if (h)
            sysmem_freehandle(h);
    }
};

// CR, CRLF and LF all become LF; a trailing zero byte is dropped.
std::string toLineFeeds(const char *p, size_t n)
{
    // At most one zero byte goes: the four bytes a, CR, LF, 0 are passed on as three. Without
    // this, a terminator counted in the handle's size would end up in the written file.
    if (n > 0 && p[n - 1] == 0)
        n--;
    return kiv::binbuf::native_lines(p, n);
}

// The real file name of `name` in folder `path` (a name with separators
// chooses its own folder when path is 0 or the default); false if none.
bool nativeName(const char *name, short path, std::string &out)
{
    char leaf[MAX_FILENAME_CHARS];
    // path is this function's own copy, so the folder found below replaces it without the caller
    // noticing.
    if ((path == 0 || path == path_getdefault()) && path_namehasseparators(name, nullptr)) {
        if (path_frompotentialpathname(name, &path, leaf) != 0 || !leaf[0])
            return false;
        name = leaf;
    }
    // A leaf name never climbs out of its folder.
    if (!*name || std::strchr(name, '/') || !std::strcmp(name, "..") || !std::strcmp(name, "."))
        return false;
    char canon[MAX_PATH_CHARS], sys[MAX_PATH_CHARS];
    // The folder id and leaf become a full path first, then the form the operating system calls
    // take. out is assigned only once both steps succeed, so a false result leaves it untouched.
    if (path_topotentialname(path, name, canon, 0) != 0 || path_tosystempath(canon, sys) != 0 || !sys[0])
        return false;
    out = sys;
    return true;
}

// Writes bytes to a fresh temporary file beside the target, syncs it and
// renames it over the target. *writeFailed tells a failed write (as opposed
// to a file that could not be made) apart.
short replaceFile(const std::string &target, const std::string &bytes, bool *writeFailed)
{
    *writeFailed = false;
    // The same folder means the same file system, which rename needs to swap the file in one step.
    std::string tmpl = target + ".XXXXXX";
    std::string buf(tmpl);
    // mkstemp overwrites the six X characters in buf, so from here on buf holds the real temporary
    // name used by unlink and rename.
    int fd = mkstemp(buf.data());
    if (fd < 0)
        return sysfile_errorfromerrno(errno);
    // A replaced file keeps its mode; a new one gets what the umask allows.
    struct stat st;
    // mkstemp creates files with mode 0600; without this step each saved file would become
    // readable by its owner alone. The mask 07777 strips the file type bits from st_mode.
    if (stat(target.c_str(), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
    } else {
        // The mask can be read only by setting it, so the second call puts the old value back.
        // With a mask of 022, a new file gets 0666 & ~022 = 0644.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    size_t done = 0;
    bool failed = false;
    // write may take fewer bytes than asked. If 6 of 10 go out, done is 6 and the next call offers
    // the remaining 4; an interrupted call is repeated with done unchanged.
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        done += static_cast<size_t>(w);
    }
    // The data must reach the disk before the rename, or a crash could leave the target name
    // pointing at incomplete contents.
    if (!failed && fsync(fd) != 0)
        failed = true;
    // Runs after a failure too, so the descriptor is not leaked, and close itself can report a
    // late write error.
    if (::close(fd) != 0)
        failed = true;
    // The target has not been touched yet, so giving up here leaves the old file whole.
    if (failed) {
        unlink(buf.c_str());
        *writeFailed = true;
        return -1;
    }
    if (std::rename(buf.c_str(), target.c_str()) != 0) {
        // errno is read before unlink, which may overwrite it. The fallback to -1 below keeps a
        // failed rename from being reported as 0.
        short err = sysfile_errorfromerrno(errno);
        unlink(buf.c_str());
        return err ? err : -1;
    }
    return 0;
}

} // namespace

extern "C" {

// Returns 0 when the text parses, even if its top value is not a dictionary; *dict is then null,
// so callers must test both. On success the dictionary is handed to the caller.
t_atom_long dictionary_read(const char *filename, short path, t_dictionary **dict)
{
    if (!dict)
        return -1;
    *dict = nullptr;
    if (!filename)
        return -1;
    // A whole path name chooses its own folder, as for writing.
    char leaf[MAX_FILENAME_CHARS];
    const char *name = filename;
    if ((path == 0 || path == path_getdefault()) && path_namehasseparators(filename, nullptr)) {
        if (path_frompotentialpathname(filename, &path, leaf) != 0 || !leaf[0])
            return SYSFILE_ERR_NOTFOUND;
        name = leaf;
    }
    t_sysfile *f = nullptr;
    short err = path_opensysfile(name, path, &f, PATH_READ_PERM);
    if (err || !f) {
        kiv::files::postRefusal(name);
        return err ? err : -1;
    }
    t_int64 size = 0;
    // Checked before any reading, so an oversized file is not loaded into memory. A file of
    // exactly the limit is accepted.
    if (sysfile_geteof(f, &size) == 0 && uint64_t(size) > kiv::files::kDocumentLimit) {
        sysfile_close(f);
        kiv_error("%s",
                  kiv::files::refusalText(name, kiv::files::Refusal::tooBig, kiv::files::kDocumentLimit).c_str());
        return -1;
    }
    TextHandle raw;
    raw.h = sysmem_newhandle(0);
    // The bytes as they are: the reader takes them as it takes any text.
    short readErr = raw.h ? sysfile_readtextfile(f, raw.h, 0, SYSFILE_TEXT_NOCONVERT) : short(-1);
    sysfile_close(f);
    std::string text;
    if (readErr == 0) {
        // Copied by handle size rather than up to the first zero, so zero bytes inside the file
        // survive for the parser to refuse.
        text.assign(*raw.h, sysmem_handlesize(raw.h));
        sysmem_freehandle(raw.h);
        raw.h = nullptr;
    }
    const char *why = readErr ? "the file could not be read" : nullptr;
    if (!why) {
        kiv::charset::ErrorSubject subject(name);
        if (!kiv::files::jsonFileText(text))
            why = "its byte-order mark says UTF-16, but its text is not";
    }
    if (why) {
        kiv::posting::cpostError("dictionary_read error in %s: %s\n", filename, why);
        // readErr is 0 when only the byte-order mark was at fault, hence the fallback to -1.
        return readErr ? readErr : -1;
    }
    t_jsonreader *reader = static_cast<t_jsonreader *>(object_new(sym<"nobox">(), sym<"jsonreader">()));
    if (!reader)
        return -1;
    t_atom result;
    // Gives the atom a defined value before the parse; if the parser stores nothing, the object
    // test below finds null and *dict stays null.
    atom_setobj(&result, nullptr);
    // The whole length and its terminator: a byte 0 in the file is refused,
    // not taken for the end of its text.
    t_atom_long r = jsonreader_parse_len(reader, text.c_str(), t_atom_long(text.size() + 1), &result);
    if (r != 0) {
        // The reader's text is as long as it needs to be.
        char *message = nullptr;
        jsonreader_errorstring(reader, text.c_str(), &message);
        kiv::posting::cpostError("dictionary_read error in %s: %s\n", filename, message ? message : "");
        sysmem_freeptr(message);
    } else if (atom_gettype(&result) == A_OBJ) {
        auto *o = static_cast<t_object *>(atom_getobj(&result));
        // Any other kind of object has no taker, so it is freed here instead of being returned
        // under the wrong type.
        if (o && object_classname(o) == sym<"dictionary">())
            *dict = reinterpret_cast<t_dictionary *>(o);
        else if (o)
            object_free(o);
    }
    // Must come after jsonreader_errorstring, which still needs the reader.
    object_free(reader);
    return r;
}

// Builds the whole text in memory first, then resolves the name, then replaces the file, so a
// dictionary that cannot be serialised leaves the disk alone.
t_atom_long dictionary_write(t_dictionary *d, const char *filename, short path)
{
    if (!d || !filename)
        return -1;
    t_jsonwriter *writer = static_cast<t_jsonwriter *>(object_new(sym<"nobox">(), sym<"jsonwriter">()));
    if (!writer)
        return -1;
    t_handle out = nullptr;
    std::string bytes;
    bool haveText = jsonwriter_writedictionary(writer, d) == 0 && jsonwriter_getoutput(writer, &out) == 0 && out;
    // The handle belongs to the writer, so its text is copied before the writer is freed.
    if (haveText)
        bytes = toLineFeeds(*out, sysmem_handlesize(out));
    object_free(writer); // frees its text
    if (!haveText)
        return -1;
    std::string target;
    if (!nativeName(filename, path, target)) {
        object_error(nullptr, "error %d writing %s", -1, filename);
        return -1;
    }
    bool writeFailed = false;
    short err = replaceFile(target, bytes, &writeFailed);
    // A failed write posts nothing here and shows only in the returned -1; other replaceFile
    // errors are also posted.
    if (err && !writeFailed)
        object_error(nullptr, "error %d writing %s", err, filename);
    return err;
}

t_atom_long dictionary_appendtpt(t_dictionary *d, symbol *key, const t_pt *pt)
{
    if (!pt)
        return -1;
    t_atom a[2];
    atom_setfloat(a, pt->x);
    atom_setfloat(a + 1, pt->y);
    return dictionary_appendatoms(d, key, 2, a);
}

// Stored as x, y, width, height, not as two corners; dictionary_gettrect reads the same order.
t_atom_long dictionary_appendtrect(t_dictionary *d, symbol *key, const t_rect *r)
{
    if (!r)
        return -1;
    t_atom a[4];
    atom_setfloat(a, r->x);
    atom_setfloat(a + 1, r->y);
    atom_setfloat(a + 2, r->width);
    atom_setfloat(a + 3, r->height);
    return dictionary_appendatoms(d, key, 4, a);
}

t_atom_long dictionary_appendjrgba(t_dictionary *d, symbol *key, const t_jrgba *c)
{
    if (!c)
        return -1;
    t_atom a[4];
    jrgbatoatoms(c, a);
    return dictionary_appendatoms(d, key, 4, a);
}

t_atom_long dictionary_gettpt(t_dictionary *d, symbol *key, t_pt *pt)
{
    long ac = 0;
    t_atom *av = nullptr;
    kernel_err err = dictionary_getatoms(d, key, &ac, &av);
    if (err != KERNEL_ERR_NONE)
        return err;
    // Extra atoms are ignored and a shorter list is refused, leaving *pt as it was. av is not
    // freed, since it still belongs to the dictionary.
    if (ac < 2 || !av || !pt)
        return -1;
    pt->x = atom_getfloat(av);
    pt->y = atom_getfloat(av + 1);
    return 0;
}

t_atom_long dictionary_gettrect(t_dictionary *d, symbol *key, t_rect *r)
{
    long ac = 0;
    t_atom *av = nullptr;
    kernel_err err = dictionary_getatoms(d, key, &ac, &av);
    if (err != KERNEL_ERR_NONE)
        return err;
    if (ac < 4 || !av || !r)
        return -1;
    r->x = atom_getfloat(av);
    r->y = atom_getfloat(av + 1);
    r->width = atom_getfloat(av + 2);
    r->height = atom_getfloat(av + 3);
    return 0;
}

// The lookup error is returned even when the default has been filled in, so a nonzero result does
// not mean *c is unset. The default serves only a failed lookup; a list that is too short is
// completed by atomstojrgba.
t_atom_long dictionary_getdefjrgba(t_dictionary *d, symbol *key, t_jrgba *c, const t_jrgba *def)
{
    if (!c)
        return -1;
    long ac = 0;
    t_atom *av = nullptr;
    kernel_err err = dictionary_getatoms(d, key, &ac, &av);
    if (err == KERNEL_ERR_NONE) {
        atomstojrgba(ac, av, c);
        return 0;
    }
    if (def)
        *c = *def;
    return err;
}

void jrgbatoatoms(const t_jrgba *c, t_atom *a)
{
    if (!c || !a)
        return;
    atom_setfloat(a, c->red);
    atom_setfloat(a + 1, c->green);
    atom_setfloat(a + 2, c->blue);
    atom_setfloat(a + 3, c->alpha);
}

// Missing colours become 0 and a missing alpha 1: the atoms 0.5 0.25 give red 0.5, green 0.25,
// blue 0, alpha 1. No atoms at all give opaque black.
void atomstojrgba(long count, const t_atom *a, t_jrgba *c)
{
    if (!c)
        return;
    if (!a)
        count = 0;
    c->red = count > 0 ? atom_getfloat(a) : 0;
    c->green = count > 1 ? atom_getfloat(a + 1) : 0;
    c->blue = count > 2 ? atom_getfloat(a + 2) : 0;
    c->alpha = count > 3 ? atom_getfloat(a + 3) : 1;
}

t_atom_long jrgba_attr_set(t_jrgba *c, long count, const t_atom *a)
{
    // Stricter than atomstojrgba: fewer than four atoms are refused and *c keeps its value, while
    // atoms past the fourth are ignored.
    if (!c || !a || count < 4)
        return -1;
    atomstojrgba(4, a, c);
    return 0;
}

t_atom_long jrgba_attr_get(const t_jrgba *c, long *count, t_atom **atoms)
{
    if (!c || !count || !atoms)
        return -1;
    char alloc = 0;
    kernel_err err = atom_alloc_array(4, count, atoms, &alloc);
    if (err != KERNEL_ERR_NONE)
        return err;
    *count = 4;
    jrgbatoatoms(c, *atoms);
    return 0;
}

long get_boxcolor_index_from_jrgba(const t_jrgba *c)
{
    return c ? boxcolor_rgb2index(c) : -1;
}

void set_jrgba_from_palette_index(long index, t_jrgba *c)
{
    if (!c)
        return;
    // Starts as black, so the result is defined even if the lookup stores nothing.
    t_kivrgbcolor rgb{0, 0, 0};
    palette_getcolor(nullptr, index, &rgb);
    // Palette channels are 16 bits wide: 65535 maps to 1.0 and 0 to 0.0.
    c->red = rgb.red * (1. / 65535.);
    c->green = rgb.green * (1. / 65535.);
    c->blue = rgb.blue * (1. / 65535.);
    c->alpha = 1;
}

// Returns 0 both for a clipboard with none of these kinds and when the clipboard object cannot be
// made.
long jclipboard_datatypes(void)
{
    clipboard_initclass();
    auto *clip = static_cast<t_object *>(object_new(sym<"nobox">(), sym<"clipboard">()));
    if (!clip)
        return 0;
    long bits = 0;
    // Each kind number is a distinct power of two and so serves as its own bit: kinds 2 and 8
    // present give 10.
    for (long kind : {2L, 4L, 16L, 8L, 1L})
        if (object_method(clip, sym<"hasdatatype">(), reinterpret_cast<void *>(kind)))
            bits |= kind;
    object_free(clip);
    return bits;
}

void jpatcher_registerfileformats(void)
{
    // The symbol's thing is null until an object is bound to it, so a call made before that
    // registers nothing.
    t_object *kiv = sym<"kiv">()->thing;
    if (!kiv)
        return;
    t_atom a[2];
    atom_setsym(a, sym<".json">());
    atom_setsym(a + 1, sym<"JSON">());
    object_method_typed(kiv, sym<"fileformat">(), 2, a, nullptr);
}

long jpatcher_get_currentfileversion(void) { return 1; }

void openhelp(const char *) {}
void openrefpage(const char *) {}
void openrefbar(void *) {}
void object_openquery(t_object *) {}

void classname_openquery(const char *name)
{
    t_object *kiv = sym<"kiv">()->thing;
    if (!name || !kiv)
        return;
    // The inner quotes keep the query together as one attribute value: button gives @default_query
    // "ezquery text contains button".
    std::string text = std::string("@default_query \"ezquery text contains ") + name + "\"";
    // A zero count and null pointer make atom_setparse allocate the array, which is why it is
    // freed after the call.
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, text.c_str()) == KERNEL_ERR_NONE) {
        object_method_typed(kiv, sym<"newfilebrowser">(), ac, av, nullptr);
        sysmem_freeptr(av);
    }
}

// No help files exist in this runtime: names resolve and nothing opens.
void object_getrefpagefilename(t_object *, char *) {}
void object_openrefpage(t_object *) {}
void object_openhelp(t_object *) {}
void classname_openrefpage(const char *) {}

void classname_openhelp(const char *name)
{
    if (!name)
        return;
    // The help name, else the file of a loaded class; nothing is opened.
    std::string help(NAMETAB_NAME_CHARS, '\0');
    if (!nametab_helpname(help.data(), S(name))) {
        t_class *c = class_getifloaded(sym<"box">(), S(name));
        // Falls back to the given name when the class is not loaded or records no file name.
        help = c && c->c_filename ? c->c_filename->name : name;
    }
}

} // extern "C"
