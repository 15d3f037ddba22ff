// The preferences folder, text preference files and the Extras menu model.
#include "kiv/prefsfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "core/files/regularfile_internal.h"
#include "core/files/replacefile_internal.h"
#include "core/files/textfile_internal.h"
#include "core/kernel/posting_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/fileformat.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/hashtab.h"
#include "kiv/jmenu.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/packages.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/tokenizer.h"

// A name must stay inside the folder it is looked up in.
bool kiv::prefs::safe_component(const char *name)
{
    // Null and empty names are refused first, so the comparisons below have real text to look at.
    if (!name || !*name)
        return false;
    // "." and ".." hold no slash, so the last test alone would let them through. With it, "a/b"
    // and "/etc" are refused as well, while a name such as "..x" passes, being an ordinary file
    // name.
    if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
        return false;
    return std::strchr(name, '/') == nullptr;
}

using kiv::prefs::safe_component;

namespace {

// A request for this folder name is answered with the current preferences folder; see
// preferences_path.
constexpr const char *kRetiredName = "Kiv 6 Preferences";
constexpr const char *kNoLongerSupported = "textprefernces_default: not longer supported";

// The real folder of a path ID, or "".
std::string folder_of(short path)
{
    // The empty string doubles as the failure value, so callers test empty() before they build a
    // path from it.
    t_fsref ref;
    if (path_tofsref(path, nullptr, &ref) != 0)
        return {};
    return ref.path;
}

// Atoms of a format and its arguments (s symbol, l int, f double, o object).
void atoms_from_format(std::vector<t_atom> &out, const char *format, va_list args)
{
    // The format must match the arguments exactly, since nothing else tells their types. A letter
    // outside the four is skipped without taking an argument, so "s l" reads the same two
    // arguments as "sl". The caller starts and ends the va_list.
    for (const char *p = format ? format : ""; *p; ++p) {
        t_atom a;
        switch (*p) {
        case 's':
            atom_setsym(&a, va_arg(args, symbol *));
            break;
        case 'l':
            // An int is taken here, so callers must pass an int and not a long.
            atom_setlong(&a, va_arg(args, int));
            break;
        case 'f':
            atom_setfloat(&a, va_arg(args, double));
            break;
        case 'o':
            atom_setobj(&a, va_arg(args, void *));
            break;
        default:
            continue;
        }
        out.push_back(a);
    }
}

// A null buffer or an empty message is dropped quietly, so the textpreferences_add functions need
// no check after a failed textpreferences_open.
void insert_message(void *buffer, std::vector<t_atom> &atoms)
{
    if (!buffer || atoms.empty())
        return;
    binbuf_insert(buffer, nullptr, static_cast<short>(atoms.size()), atoms.data());
}

// Runs the messages of a text file, each sent to the thing of its first
// symbol, as loading the file would.
// A preference script reaches only the receivers such files are written
// for: a file in the preferences folder must not drive any named object.
bool knownReceiver(const t_atom &a)
{
    if (a.a_type != A_SYM)
        return false;
    // gensym gives one symbol for each text, so comparing pointers is enough.
    const symbol *s = a.a_w.w_sym;
    return s == gensym("kiv") || s == gensym("#SM") || s == gensym("#MD");
}

// The messages of buf whose receiver is known, in a new buffer.
void *onlyKnownReceivers(void *buf)
{
    // The caller owns the returned buffer and frees it; buf is only read. Null means that no
    // buffer could be made.
    void *kept = binbuf_new();
    if (!kept)
        return nullptr;
    std::vector<t_atom> msg;
    // Ends the message gathered so far: it is copied when its first atom is a known receiver,
    // otherwise reported and dropped. msg is emptied in both cases, so a refused message cannot
    // leak atoms into the next one.
    auto flush = [&](bool semi) {
        if (!msg.empty() && knownReceiver(msg.front())) {
            // The separator was not stored in msg when it was read, so it is put back here to keep
            // the messages apart in the new buffer.
            if (semi) {
                t_atom end;
                end.a_type = A_SEMI;
                end.a_w.w_long = 0;
                msg.push_back(end);
            }
            // The count is passed as a short, so it is limited to SHRT_MAX (32767) before the
            // cast; a larger value would not fit.
            binbuf_insert(kept, nullptr, static_cast<short>(std::min<size_t>(msg.size(), SHRT_MAX)), msg.data());
        } else if (!msg.empty()) {
            kiv::posting::cpostWarning("preferences: ignored a message to %s\n",
                  msg.front().a_type == A_SYM ? msg.front().a_w.w_sym->name : "?");
        }
        msg.clear();
    };
    // Both offsets start at 0 and are moved on by binbuf_getatom, so they must keep their values
    // between calls.
    long ti = 0, vo = 0;
    t_atom a;
    while (binbuf_getatom(buf, &ti, &vo, &a) == 0) {
        if (a.a_type == A_SEMI)
            flush(true);
        else
            msg.push_back(a);
    }
    // The last message may lack a closing semicolon. It is still taken, but no separator is added
    // to it.
    flush(false);
    return kept;
}

// Reads the whole file into a handle, turns the text into atoms, filters them by receiver and only
// then evaluates them. Nothing is reported back to the caller: a missing file simply runs nothing.
void run_script(const char *name, short folder)
{
    t_sysfile *f = nullptr;
    if (path_opensysfile(name, folder, &f, PATH_READ_PERM) != 0 || !f)
        return;
    // The handle starts empty and sysfile_readtextfile fills it. If it cannot be made, err is set
    // without the file having been read, and the file is then left where it is.
    t_handle h = sysmem_newhandle(0);
    short err = h ? sysfile_readtextfile(f, h, 0, SYSFILE_TEXT_UNIX) : -1;
    sysfile_close(f);
    if (err) {
        if (h) {
            sysmem_freehandle(h);
            // Unreadable text: kept aside rather than written over at the next save.
            const std::string dir = folder_of(folder);
            if (!dir.empty())
                kiv::prefs::setAside(dir, name, "its settings are back to their defaults");
        }
        return;
    }
    void *buf = binbuf_new();
    long length = static_cast<long>(sysmem_handlesize(h));
    if (buf && binbuf_text(buf, h, length) == 0) {
        // The filtered copy is what gets evaluated, never buf itself, which still holds messages
        // to other receivers.
        if (void *kept = onlyKnownReceivers(buf)) {
            binbuf_eval(kept, 0, nullptr, nullptr);
            freeobject(static_cast<t_object *>(kept));
        }
    }
    if (buf)
        freeobject(static_cast<t_object *>(buf));
    sysmem_freehandle(h);
}

// ---- Extras ----

struct ExtrasItem {
    long itemid;
    // Empty for files directly in an extras folder, otherwise "enumeratepath_" followed by the
    // subfolder's name.
    std::string menu;
    // The file name without its suffix, as shown to the user.
    std::string text;
    std::string filename;
    short path;
    t_fourcc type;
};

// Shared by all the extras functions. The folder list is made once and kept, while the items are
// rebuilt at each extras_enumerate.
struct ExtrasState {
    bool made = false;        // the list of extras folders exists
    short appfolder = 0;      // the application's extras folder
    std::vector<short> folders;
    std::vector<ExtrasItem> items;
    // One counter runs through all folders and submenus, so ids do not repeat within an
    // enumeration.
    long nextid = 1;
    t_hashtab *menuTable = nullptr; // file records by menu id
};

ExtrasState &extras()
{
    // Made at first use, so it does not depend on the order in which static objects of the program
    // are built.
    static ExtrasState s;
    return s;
}

bool is_english()
{
    // The setting is read from the object bound to "kiv". Before that object exists there is
    // nothing to ask, and English is assumed.
    symbol *kiv = gensym("kiv");
    if (!kiv->thing)
        return true;
    symbol *t = object_attr_getsym(kiv->thing, gensym("translation"));
    // Without a translation setting the application speaks English.
    if (!t || !t->name || !*t->name)
        return true;
    return std::strstr(t->name, "(en)") != nullptr;
}

// An English application looks for "extras" inside the "patches" folder first. Other languages,
// and an English one without that folder, take the "extras" found by name. 0 means none was found.
short find_app_extras()
{
    short id = 0;
    if (is_english()) {
        short patches = 0;
        if (path_sysnameinpath("patches", &patches) == 0 && path_getpath(patches, "extras", &id) == 0)
            return id;
    }
    id = 0;
    if (nameinpath("extras", &id) == 0)
        return id;
    return 0;
}

std::vector<short> make_folder_list(short appfolder)
{
    // appfolder is handed on only when it is negative; otherwise 0 is passed in its place.
    std::vector<short> out;
    t_linklist *list = packages_createsubpathlist("extras", appfolder < 0 ? appfolder : 0);
    if (list) {
        t_atom_long n = linklist_getsize(list);
        // The list holds path IDs in its pointer slots, not pointers to them. The cast goes
        // through t_ptr_int first because a pointer cannot be narrowed to a short directly.
        for (t_atom_long i = 0; i < n; ++i)
            out.push_back(static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i))));
        object_free(list);
    }
    return out;
}

// One folder into the model, as the menu layer enumerates a folder: types of
// patcher documents, subfolders as submenus, suffixes removed.
void enumerate_folder(short folder, const std::string &menu, bool append, const t_fourcc *types, short count)
{
    ExtrasState &s = extras();
    // Without append, earlier entries of this menu are removed first; entries of other menus stay.
    if (!append) {
        std::erase_if(s.items, [&](const ExtrasItem &it) { return it.menu == menu; });
    }
    t_pathfolder *dir = path_openfolder(folder);
    if (!dir)
        return;
    char name[MAX_FILENAME_CHARS];
    t_fourcc type = 0;
    while (path_foldernextfile(dir, &type, name, 0)) {
        // Hidden files and the "." and ".." entries are skipped. Following ".." as a folder would
        // climb out of the extras folder.
        if (name[0] == '.')
            continue;
        if (!typelist_included(type, types, count)) {
            // A folder's type is not in the list of file types, so folders are sorted out here, on
            // the way to being skipped. Each becomes a menu of its own, filled by a recursive call
            // while this folder is still open.
            if (type == KIV_FOURCC('f', 'o', 'l', 'd')) {
                short sub = 0;
                if (path_getpath(folder, name, &sub) == 0)
                    enumerate_folder(sub, std::string("enumeratepath_") + name, false, types, count);
            }
            continue;
        }
        // Only patchers belong in the Extras menu.
        if (!std::strstr(name, ".kivpat"))
            continue;
        // fileformat_stripsuffix works in place, so it gets a copy with its closing zero. The name
        // itself must keep its suffix, as open_item loads the file by it.
        std::vector<char> text(name, name + std::strlen(name) + 1);
        fileformat_stripsuffix(text.data(), types, count);
        s.items.push_back({s.nextid++, menu, text.data(), name, folder, type});
    }
    path_closefolder(dir);
}

// Only patchers belong in the Extras menu.
long onlyPatchers(t_fourcc, const char *name, short) { return name && std::strstr(name, ".kivpat") ? 0 : 1; }

// The pointer leads into the items vector and is good only until the items are next changed.
const ExtrasItem *find_item(long itemid)
{
    for (const ExtrasItem &it : extras().items)
        if (it.itemid == itemid)
            return &it;
    return nullptr;
}

// Accepts null, so a failed find_item can be passed straight in and gives -1. The item is read but
// not kept, which lets extras_fromcmd pass a temporary one.
short open_item(const ExtrasItem *it)
{
    if (!it)
        return -1;
    void *p = onecopy_fileload(it->filename.c_str(), it->path);
    if (!p)
        return -1;
    // Only a patcher has a view to ask for. Its listwindow attribute is turned off, and a patcher
    // without a first view is left as it is.
    if (object_classname_compare(p, gensym("jpatcher"))) {
        void *view = object_method(p, gensym("getfirstview"));
        if (view)
            object_attr_setlong(view, gensym("listwindow"), 0);
    }
    return 0;
}

} // namespace

namespace {

// True when target is a regular file (not a link) holding exactly these bytes.
bool holdsExactly(const std::string &target, const char *bytes, size_t size)
{
    // With O_NOFOLLOW a symbolic link fails to open and counts as different, so replaceFile then
    // puts a regular file in its place.
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    // The size is compared before anything is read, so a file of another length costs no reading
    // and have is sized to match exactly.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == size;
    std::vector<char> have(same ? size : 0);
    size_t done = 0;
    while (same && done < size) {
        ssize_t n = ::read(fd, have.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes before the expected end means the file became shorter since fstat, so
        // it no longer matches.
        if (n <= 0)
            same = false;
        else
            done += static_cast<size_t>(n);
    }
    ::close(fd);
    return same && (size == 0 || std::memcmp(have.data(), bytes, size) == 0);
}

} // namespace

short kiv::prefs::replaceFile(const std::string &folder, const char *name, const char *bytes, size_t size,
                              bool unchangedIsDone)
{
    // Writes a temporary file beside the target and renames it over the target. A reader therefore
    // finds either the old contents or the new ones, and a failure part way leaves the old file
    // untouched. name must already be a plain file name, as it is joined to the folder unchecked.
    std::string target = folder + "/" + name;
    // Preferences are saved at every start-up and quit, mostly unchanged: a
    // file already holding these bytes is left as it is (no rewrite, no sync).
    if (unchangedIsDone && holdsExactly(target, bytes, size))
        return 0;
    // The temporary file is in the same folder because rename works only within one file system.
    // Its leading dot makes it a hidden file: "x.txt" gives ".x.txt.XXXXXX".
    std::string temp = folder + "/." + name + ".XXXXXX";
    // mkstemp writes the chosen letters into its argument, so it needs a writable, zero-ended
    // copy. That copy then holds the real name for rename and unlink.
    std::vector<char> tmpl(temp.begin(), temp.end());
    tmpl.push_back(0);
    int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return sysfile_errorfromerrno(errno);
    short err = 0;
    // Keeps the errno of the failure, because the close and unlink that follow can change errno.
    int cause = 0;
    size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than asked, so the loop goes on from done until all are
        // written.
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            cause = errno;
            err = sysfile_errorfromerrno(cause);
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename. Otherwise a power cut could leave the new
    // name on an empty or partial file.
    if (!err && ::fsync(fd) != 0)
        err = sysfile_errorfromerrno(cause = errno);
    // New files get the usual permissions, not mkstemp's 0600.
    if (!err) {
        struct stat st;
        mode_t mode = 0644;
        // An existing target passes its permission bits on to its replacement, so saving does not
        // change who may read the file.
        if (::stat(target.c_str(), &st) == 0)
            mode = st.st_mode & 07777;
        else {
            // The mask can be read only by setting it, so it is put back at once. With a mask of
            // 022 the new file gets 0666 & ~022 = 0644.
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd, mode);
    }
    // Closing can report a late write error. An earlier error is kept in preference to it.
    if (::close(fd) != 0 && !err)
        err = sysfile_errorfromerrno(cause = errno);
    if (!err && ::rename(tmpl.data(), target.c_str()) != 0)
        err = sysfile_errorfromerrno(cause = errno);
    if (err) {
        ::unlink(tmpl.data());
        // Callers can still look at errno for the real cause, whatever unlink did to it.
        errno = cause;
    }
    return err;
}

// Moves a file that could not be read to its name plus ".damaged", in the same folder. A copy set
// aside earlier under that name is replaced. outcome is the end of the message and tells the user
// what became of the settings. On false the file is still in its old place, so the caller must not
// write over it.
bool kiv::prefs::setAside(const std::string &folder, const char *name, const char *outcome)
{
    const std::string from = folder + "/" + name;
    const std::string to = from + ".damaged";
    if (::rename(from.c_str(), to.c_str()) != 0) {
        kiv_error("%s could not be read and could not be set aside (error %d): %s", name,
                  static_cast<int>(sysfile_errorfromerrno(errno)), outcome);
        return false;
    }
    kiv_error("%s could not be read: kept as %s.damaged, %s", name, name, outcome);
    return true;
}

// Finds the longest part of a cut JSON text that can be closed properly. For {"a":1,"b":[2,3 the
// last safe point is the comma after 2, and closing there gives {"a":1,"b":[2]}. The 3 is dropped
// because it might be the start of 35. Only brackets, strings and commas are followed, so the
// result still has to go through a real parser.
std::string kiv::prefs::closedPrefix(const std::string &text)
{
    std::string open; // the closers of the containers open, innermost last
    // Everything before this offset is complete. 0 can stand for "no safe point yet", because a
    // safe point lies inside an open container and so comes after at least one character.
    size_t good = 0;
    // The closers that fit the offset in good. They are stored together with it, since open goes
    // on changing afterwards.
    std::string goodClose;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Brackets and commas inside a string are plain text. An escaped quote must not end the
        // string, so the character after a backslash is passed over.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
            open += '}';
            break;
        case '[':
            open += ']';
            break;
        case '}':
        case ']':
            // A closer that does not match the innermost container means the text is wrong from
            // here on, so the last safe point before it is used.
            if (open.empty() || open.back() != c)
                return good ? text.substr(0, good) + goodClose : std::string();
            open.pop_back();
            // The outermost container is closed. Anything after it is left out.
            if (open.empty())
                return text.substr(0, i + 1); // whole
            // A container that has just closed is a complete value, so the cut may come right
            // after it. Closers are written innermost first, hence the reversed order.
            good = i + 1;
            goodClose.assign(open.rbegin(), open.rend());
            break;
        case ',':
            if (!open.empty()) {
                // The comma itself is left out, as a trailing comma before a closer is not valid
                // JSON.
                good = i;
                goodClose.assign(open.rbegin(), open.rend());
            }
            break;
        default:
            break;
        }
    }
    return good ? text.substr(0, good) + goodClose : std::string();
}

// Reads a dictionary and, when the file is damaged, rescues what it can: the damaged file is set
// aside, the readable part is written under the old name and returned with result 0. With any
// other result *d is null once the folder and name have been accepted. The caller owns the
// dictionary.
long kiv::prefs::readDictionary(const char *name, short path, t_dictionary **d)
{
    if (d)
        *d = nullptr;
    const std::string folder = folder_of(path);
    // Without a plain name and a real folder no full path can be built for the rescue, so the
    // ordinary read is all that is done.
    if (!d || !safe_component(name) || folder.empty())
        return dictionary_read(name, path, d);
    const std::string full = folder + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0)
        return sysfile_errorfromerrno(errno); // none yet: nothing to lose
    // Only a read that returns 0 and also gives a dictionary counts as good. An error code of 0
    // without a dictionary is reported as -1 below.
    t_atom_long err = dictionary_read(name, path, d);
    // Only a regular file is set aside: anything else is not this run's to move.
    if ((err != 0 || !*d) && !S_ISREG(st.st_mode))
        return err ? err : -1;
    if (err == 0 && *d)
        return 0;
    // A failed read may still have produced something; it is released before the rescue starts.
    if (*d) {
        object_free(*d);
        *d = nullptr;
    }
    // A file that could not be opened (no descriptor left, no permission) is
    // not damaged: it stays as it is. One too big to read is.
    std::string bytes;
    // Tells a file that is too big, which is set aside, from one that could not be read at this
    // moment, which stays.
    kiv::files::Refusal why = kiv::files::Refusal::none;
    if (kiv::files::readRegular(full.c_str(), kiv::files::kDocumentLimit, bytes, &why) != 0 &&
        why != kiv::files::Refusal::tooBig)
        return err ? err : -1;
    // Its text is taken as an intact file's is (its bytes as they are, a
    // UTF-8 byte-order mark taken off), so a key in it is the same key now
    // and when the kept file is read again. UTF-16 text is not pieced
    // together: the read said why it failed.
    if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)
        bytes.clear();
    kiv::files::jsonFileText(bytes);
    // Whatever was whole in it is kept, in the file itself, so the rest of
    // the run and the next save start from it.
    std::string kept = closedPrefix(bytes);
    t_dictionary *recovered = nullptr;
    // An empty text means that nothing could be saved; the file is then still set aside, but no
    // new one is written.
    if (!kept.empty()) {
        if (t_jsonreader *reader = jsonreader_new()) {
            t_atom result;
            atom_setobj(&result, nullptr);
            if (jsonreader_parse_len(reader, kept.c_str(), t_atom_long(kept.size()), &result) == 0 &&
                result.a_type == A_OBJ && result.a_w.w_obj) {
                auto *o = static_cast<t_object *>(atom_getobj(&result));
                // The parsed value may be another kind of object, such as the one for a top-level
                // array. Preferences need a dictionary, so others are freed.
                if (object_classname(o) == gensym("dictionary"))
                    recovered = reinterpret_cast<t_dictionary *>(o);
                else
                    object_free(o);
            }
            object_free(reader);
        }
    }
    // The damaged file must be moved before the rescued text is written, or the write would
    // replace the only full copy. If the move fails, the rescue is given up and the file stays as
    // it was.
    if (!setAside(folder, name,
                  recovered ? "what was readable is kept" : "its settings are back to their defaults")) {
        if (recovered)
            object_free(recovered);
        return err ? err : -1;
    }
    if (!recovered)
        return err ? err : -1;
    // The result is not checked: the dictionary in memory is usable even when this write fails.
    replaceFile(folder, name, kept.data(), kept.size());
    *d = recovered;
    return 0;
}

extern "C" {

// ---- Folders ----

short cocoa_utils_appsupportfolderpath(short *path)
{
    // The result is cleared first, so a caller that ignores the error sees 0 and not an old value.
    // The other folder functions here do the same.
    if (path)
        *path = 0;
    std::string dir;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    // The variable counts only when it is an absolute path. Otherwise ".config" in the home folder
    // is used, and HOME must be absolute too.
    if (xdg && xdg[0] == '/')
        dir = xdg;
    else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return SYSFILE_ERR_NOTFOUND;
        dir = std::string(home) + "/.config";
    }
    std::error_code ec;
    // The error code is not looked at, since realpath just below fails if the folder is still
    // missing.
    std::filesystem::create_directories(dir, ec);
    char real[PATH_MAX];
    // Links are resolved, so the path ID is made from the folder's real location.
    if (!::realpath(dir.c_str(), real))
        return sysfile_errorfromerrno(errno);
    t_fsref ref;
    const size_t len = std::strlen(real);
    if (len >= sizeof ref.path) // a cut name would be another folder
        return SYSFILE_ERR_NOTFOUND;
    std::memcpy(ref.path, real, len + 1);
    short id = path_fromfsref(&ref);
    if (!id)
        return SYSFILE_ERR_NOTFOLDER;
    if (path)
        *path = id;
    return 0;
}

// Finds, and with create also makes, a folder inside the application support folder. A null or
// empty name means the standard preferences folder.
short preferences_path(const char *name, short create, short *path)
{
    if (path)
        *path = 0;
    short support = 0;
    short err = cocoa_utils_appsupportfolderpath(&support);
    if (err)
        return err;
    // No legacy resources here: the folder's name is the maker's.
    const char *want = (name && *name) ? name : PREFERENCES_FOLDER_NAME;
    if (!std::strcmp(want, kRetiredName))
        want = PREFERENCES_FOLDER_NAME;
    if (!safe_component(want))
        return -1;
    short id = 0;
    err = path_getpath(support, want, &id);
    if (err == 0) {
        if (path)
            *path = id;
        return 0;
    }
    // Without create the lookup error goes back to the caller and nothing is made on disk.
    if (!create)
        return err;
    err = path_createfolder(support, want, &id);
    // If a folder asked for by another name cannot be made, the standard one is used or made
    // instead. Success therefore does not mean that the folder has the name asked for.
    if (err && std::strcmp(want, PREFERENCES_FOLDER_NAME) != 0) {
        if (path_getpath(support, PREFERENCES_FOLDER_NAME, &id) == 0)
            err = 0;
        else
            err = path_createfolder(support, PREFERENCES_FOLDER_NAME, &id);
    }
    if (err)
        return err;
    if (path)
        *path = id;
    return 0;
}

short preferences_subpath(const char *name, short path, short create, short *subpath)
{
    if (subpath)
        *subpath = 0;
    // Only one level is handled per call: a name with a slash is refused. For deeper folders, pass
    // the returned subpath to the next call.
    if (!safe_component(name))
        return -1;
    short id = 0;
    if (path_getpath(path, name, &id) == 0) {
        if (subpath)
            *subpath = id;
        return 0;
    }
    if (!create)
        return -1;
    short err = path_createfolder(path, name, &id);
    if (err)
        return err;
    if (subpath)
        *subpath = id;
    return 0;
}

// ---- Text preference files ----

void *textpreferences_open(void) { return binbuf_new(); }

// Adds one message with "kiv" in front as its receiver, which is one of those that
// textpreferences_read lets through. For example, format "sl" gives the message kiv, a symbol and
// a number.
void textpreferences_add(void *buffer, const char *format, ...)
{
    std::vector<t_atom> atoms(1);
    atom_setsym(&atoms[0], gensym("kiv"));
    va_list args;
    va_start(args, format);
    atoms_from_format(atoms, format, args);
    va_end(args);
    insert_message(buffer, atoms);
}

// The same, with "setoption" as the message name, so the format describes only the option and its
// values.
void textpreferences_addoption(void *buffer, const char *format, ...)
{
    std::vector<t_atom> atoms(2);
    atom_setsym(&atoms[0], gensym("kiv"));
    atom_setsym(&atoms[1], gensym("setoption"));
    va_list args;
    va_start(args, format);
    atoms_from_format(atoms, format, args);
    va_end(args);
    insert_message(buffer, atoms);
}

void textpreferences_addrect(void *buffer, symbol *name, long a, long b, long c, long d)
{
    std::vector<t_atom> atoms(6);
    // The layout is fixed: receiver, name, then the four numbers in the order given. A null name
    // becomes the empty symbol so that the numbers keep their places.
    atom_setsym(&atoms[0], gensym("kiv"));
    atom_setsym(&atoms[1], name ? name : gensym(""));
    atom_setlong(&atoms[2], a);
    atom_setlong(&atoms[3], b);
    atom_setlong(&atoms[4], c);
    atom_setlong(&atoms[5], d);
    insert_message(buffer, atoms);
}

void textpreferences_addraw(void *buffer, const char *format, ...)
{
    // No receiver is put in front here, so the first argument has to be one. If it is not "kiv",
    // "#SM" or "#MD", the message is written to the file but ignored when the file is read. An
    // empty format adds nothing.
    std::vector<t_atom> atoms;
    va_list args;
    va_start(args, format);
    atoms_from_format(atoms, format, args);
    va_end(args);
    insert_message(buffer, atoms);
}

// Turns the buffer into text and saves it. The buffer is freed whether or not the save succeeds,
// so it must not be used or closed again.
short textpreferences_close(void *buffer, const char *filename, short path)
{
    if (!buffer)
        return -1;
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    short failed = h ? binbuf_totext(buffer, h, &size) : 1;
    // The text is in the handle by now, so the buffer can go before the first early return.
    freeobject(static_cast<t_object *>(buffer));
    if (failed) {
        if (h)
            sysmem_freehandle(h);
        return -1;
    }
    short err = 0;
    std::string folder = folder_of(path);
    if (!safe_component(filename))
        err = -1;
    else if (folder.empty())
        err = SYSFILE_ERR_NOTFOUND;
    else
        err = kiv::prefs::replaceFile(folder, filename, size ? *h : "", size, true);
    sysmem_freehandle(h);
    if (!err) {
        t_pathfileinfo info = {};
        info.type = KIV_FOURCC('T', 'E', 'X', 'T');
        // The type is a hint kept beside the file; the suffix decides otherwise.
        path_setfileinfo(filename, path, &info);
    }
    return err;
}

// Runs a file from the standard preferences folder, making the folder if need be. Once the file is
// found the result is 0, even if its text then proves unreadable, because run_script reports
// nothing back. With skip nothing is touched and 0 is returned.
short textpreferences_read(const char *filename, short skip, short warn)
{
    if (skip)
        return 0;
    short folder = 0;
    short err = preferences_path(nullptr, 1, &folder);
    char name[256];
    if (!err) {
        std::snprintf(name, sizeof name, "%s", filename ? filename : "");
        t_pathfileinfo info;
        // The name must be plain, and it must belong to an existing file that is not a folder.
        if (!safe_component(name) || path_fileinfo(name, folder, &info) != 0 ||
            (info.flags & PATH_FILEINFO_FOLDER))
            err = -1;
    }
    if (err) {
        if (warn) {
            bug("%s", kNoLongerSupported);
            return -1;
        }
        return err;
    }
    // Messages in the file may change the default folder, and the word-reading rules are a global
    // setting. Both are saved before the script runs and put back after it.
    short olddefault = path_getdefault();
    short oldrecursive = path_getdefaultrecursive();
    long oldrules = cmdlex_setoldreadatom(0);
    run_script(name, folder);
    cmdlex_setoldreadatom(oldrules);
    // The old default is restored only if it was a negative path ID and the script has changed it.
    if (olddefault < 0 && path_getdefault() != olddefault)
        path_setdefault(olddefault, oldrecursive);
    return 0;
}

short textpreferences_default(const char *filename, ...)
{
    (void)filename;
    bug("%s", kNoLongerSupported);
    return -1;
}

// ---- Extras ----

void extras_enumerate(void *menu, void *owner)
{
    (void)menu;
    (void)owner;
    ExtrasState &s = extras();
    // The folder search is done once. Later calls reuse the list until extras_update rebuilds it
    // or extras_reset forgets it.
    if (!s.made) {
        s.appfolder = find_app_extras();
        s.folders = make_folder_list(s.appfolder);
        s.made = true;
    }
    if (s.folders.empty())
        return;
    // The model is rebuilt from nothing, so ids start at 1 again and ids from an earlier
    // enumeration no longer apply.
    s.items.clear();
    s.nextid = 1;
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, TYPELIST_KIVFILES, &count);
    bool first = true;
    for (short folder : s.folders) {
        // Only the first folder may clear the top-level menu. The others append, or each would
        // remove the files of the one before.
        enumerate_folder(folder, "", !first, types, count);
        first = false;
    }
    auto *m = static_cast<t_jmenu *>(menu);
    auto *c = static_cast<t_jcommand *>(owner);
    // The model is complete at this point, so callers that want only the items can pass null for
    // both arguments.
    if (!m || !c)
        return;
    // The menu's items, with the file behind each menu id.
    if (s.menuTable)
        object_free(s.menuTable);
    // One table serves all the folders, so extras_fromcmd needs a single lookup to get from a menu
    // id to its file.
    s.menuTable = hashtab_new(0);
    first = true;
    for (short folder : s.folders) {
        jmenu_enumerate_path(m, c, folder, first ? 3 : 11, onlyPatchers, TYPELIST_KIVFILES, s.menuTable);
        first = false;
    }
}

short extras_fromcmd(long itemid)
{
    // A menu id of the last menu enumeration, else an item of the model.
    ExtrasState &s = extras();
    symbol *name = nullptr;
    short path = 0;
    t_fourcc type = 0;
    // The table is tried first because a real menu numbers its entries separately from the model.
    // An id it does not know falls through to find_item.
    if (s.menuTable && jmenu_enumerate_getfile(s.menuTable, itemid, &type, &name, &path, nullptr) == 0 && name) {
        ExtrasItem it{itemid, "", name->name, name->name, path, type};
        return open_item(&it);
    }
    return open_item(find_item(itemid));
}

short extras_fromname(symbol *name)
{
    if (!name || !name->name)
        return -1;
    // Matches the full file name or the text without suffix. The first match wins, so folders
    // earlier in the list take precedence. The model must have been filled by extras_enumerate.
    for (const ExtrasItem &it : extras().items)
        if (it.filename == name->name || it.text == name->name)
            return open_item(&it);
    return -1;
}

void extras_update(void)
{
    ExtrasState &s = extras();
    if (!s.made) {
        s.appfolder = find_app_extras();
        s.made = true;
    }
    // Only the folder list is renewed here. The items stay as they were until the next
    // extras_enumerate.
    s.folders = make_folder_list(s.appfolder);
    symbol *kiv = gensym("kiv");
    symbol *refresh = gensym("refreshmenu");
    // The method is looked up before it is sent, as the object bound to "kiv" may be absent or may
    // not know this message.
    if (kiv->thing && zgetfn(kiv->thing, refresh))
        object_method(kiv->thing, refresh, gensym("extra"));
}

long extras_getitemcount(void) { return static_cast<long>(extras().items.size()); }

short extras_getitem(long index, extras_item *out)
{
    const std::vector<ExtrasItem> &items = extras().items;
    if (index < 0 || index >= static_cast<long>(items.size()) || !out)
        return -1;
    // The strings handed out belong to the model. They are good until the items next change, so a
    // caller that keeps them must copy them.
    const ExtrasItem &it = items[static_cast<size_t>(index)];
    out->itemid = it.itemid;
    out->menu = it.menu.c_str();
    out->text = it.text.c_str();
    out->filename = it.filename.c_str();
    out->path = it.path;
    out->type = it.type;
    return 0;
}

void extras_reset(void)
{
    ExtrasState &s = extras();
    // Clearing made is what sends the next extras_enumerate or extras_update to search for the
    // application's extras folder again.
    s.made = false;
    s.appfolder = 0;
    s.folders.clear();
    s.items.clear();
    s.nextid = 1;
}

} // extern "C"
