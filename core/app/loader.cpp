// The loader: documents become running objects here.
#include "kiv/loader.h"
#include "kiv/collective.h"
#include "kiv/pcontrol.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "core/app/loader_internal.h"
#include "core/app/quitsignal_internal.h"
#include "core/files/complaint_internal.h"
#include "core/files/regularfile_internal.h"
#include "core/kernel/obex_internal.h"
#include "core/kernel/binbuf_internal.h"
#include "jpatcherlib/model/jpatcher_consume.h"
#include "jpatcherlib/model/jpatcher_loadreport.h"
#include "kiv/abstraction.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/binfile.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/externals.h"
#include "kiv/filehandle.h"
#include "kiv/filekind.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/hashtab.h"
#include "kiv/jed.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/json.h"
#include "kiv/kivapplication.h"
#include "kiv/loadbang.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/recent.h"
#include "kiv/project.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/tokenizer.h"


extern "C" {
long g_loader_inlowload = 0;
int g_jpatcher_loaddepth = 0;
long g_kiv_hidethisobject = 0;
t_int64 g_kiv_dollzerocount = 1000;
}

namespace {

t_int64 s_suspendcount = 0;
// File names whose load is under way, outermost first. Each load adds its
// entry and removes exactly that entry when it ends, so an enclosing load's
// names are seen by every load nested in it.
std::vector<symbol *> s_recurse;
t_hashtab *s_jsoncache = nullptr;
t_fourcc s_usetype = 0;
short s_usepath = 0;
long s_disableoldread = 0;
// Files the loader handed to the text editor (a drop that opened one as
// text opened the file).
long s_textEditorOpens = 0;

constexpr size_t kNameMax = 512;
constexpr size_t kLongNameMax = 2048;

symbol *S(const char *s) { return gensym(s); }

void clearQueue()
{
    loadbang_clearqueue();
}

void runQueue()
{
    loadbang_dequeue();
}

void sendLoadbang(t_object *x)
{
    loadbang_patcher(x);
}

bool copyName(const char *name, size_t max, char *out)
{
    if (!name)
        return false;
    size_t n = strnlen(name, max);
    if (n >= max)
        return false;
    std::memcpy(out, name, n + 1);
    return true;
}

// The type of a file among the kinds the flags name (typelist_make), sniffing
// when the suffix does not tell. 0 when found.
short fileType(const char *name, short path, long flags, t_fourcc *type)
{
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, flags, &count);
    t_fourcc t = 0;
    if (!name || !fileformat_filetype(name, path, &t, types, count, 1) || !t)
        return -1;
    *type = t;
    return 0;
}

bool suffixIs(const char *name, const char *suffix)
{
    size_t n = std::strlen(name), s = std::strlen(suffix);
    return n >= s && strcasecmp(name + n - s, suffix) == 0;
}

t_object *kivObject() { return S("kiv")->thing; }

bool isReferencePage(const char *name)
{
    symbol *kind = nullptr;
    return filekind_getname_fromfilename(name, LOADER_TYPE_TEXT, &kind) == 0 && kind == S("reffile");
}

// Pd patches begin "#N canvas", which no file of the older text form does:
// read as one, every line would be an error.
bool isForeignPatch(void *buffer)
{
    long type = 0, value = 0;
    t_atom first, second;
    return binbuf_getatom(buffer, &type, &value, &first) == 0 && first.a_type == A_SYM &&
           first.a_w.w_sym == S("#N") && binbuf_getatom(buffer, &type, &value, &second) == 0 &&
           second.a_type == A_SYM && second.a_w.w_sym == S("canvas");
}

void recurseRemove(symbol *s)
{
    auto it = std::find(s_recurse.rbegin(), s_recurse.rend(), s);
    if (it != s_recurse.rend())
        s_recurse.erase(std::next(it).base());
}

void setVis(void *x)
{
    if (x && zgetfn(static_cast<t_object *>(x), S("vis")))
        object_method(x, S("vis"));
}

// A patcher file that could not be opened or read: sysfile error err.
void unreadable(const char *name, short err)
{
    const std::string code = std::to_string(err);
    kiv::files::complain(name, {"could not be read (error " + code + ")",
                                "can't load patcher: error " + code + " opening " + (name ? name : ""), ""});
}

// A JSON document without a patcher in it.
void missingPatcher(const char *name)
{
    kiv::files::complain(name,
                         {"not a patcher file", std::string("patcher file ") + (name ? name : "") + " missing patcher!", ""});
}

// The JSON cache frees the dictionaries it holds.
void freeCache()
{
    if (!s_jsoncache)
        return;
    t_hashtab *c = s_jsoncache;
    s_jsoncache = nullptr;
    object_free(c); // with the dictionaries stored in it
}

} // namespace

namespace kiv::loader {

bool isPatcherDocumentType(t_fourcc type)
{
    return type == LOADER_TYPE_JSON || type == LOADER_TYPE_TEXT || type == LOADER_TYPE_KIVB;
}

long recurseDepth() { return static_cast<long>(s_recurse.size()); }

DropResult drop(const char *name, short path)
{
    DropResult r;
    t_fourcc type = 0;
    if (!name || fileType(name, path, TYPELIST_KIVFILES | TYPELIST_EXTERNS | TYPELIST_COLLECTIVES, &type))
        return r;
    r.type = type;
    switch (type) {
    case LOADER_TYPE_OLDCOLLECTIVE:
    case LOADER_TYPE_COLLECTIVE:
        // Opened as a document: its patchers load (resource-fork
        // collectives are refused by the opener).
        r.handled = xpcoll_open(name, path, type, 1, path, nullptr) ? 1 : 0;
        recent_add(name, path, type);
        return r;
    case LOADER_TYPE_EXTERNAL:
    case LOADER_TYPE_EXTERNAL64: {
        symbol *classname = nullptr;
        nametab_objectname(S(name), &classname);
        r.handled = external_load(name, path, classname) == 0 ? 1 : 0;
        return r;
    }
    case LOADER_TYPE_JSON:
    case LOADER_TYPE_TEXT:
    case LOADER_TYPE_KIVB: {
        const long texts = s_textEditorOpens;
        r.object = fileload_unique(name, path, type, 0);
        r.asText = !r.object && s_textEditorOpens != texts;
        setVis(r.object);
        // A document that is no patcher is offered to the "opened" objects.
        if (r.object)
            recent_add(name, path, type);
        else
            opened_load(name, path, type);
        r.handled = 1;
        return r;
    }
    case LOADER_TYPE_PROJECT:
        r.handled = project_load(name, path) ? 1 : 0;
        recent_add(name, path, type);
        return r;
    case LOADER_TYPE_PROJECTZIP:
        project_unpack(name, path);
        r.handled = 1;
        return r;
    default:
        opened_load(name, path, type);
        return r;
    }
}

} // namespace kiv::loader

extern "C" {

// ---- arguments ----

void argpad(long argc, const t_atom *argv, long *count, t_atom *atoms)
{
    if (!atoms)
        return;
    atom_setlong(atoms, g_kiv_dollzerocount++);
    for (long i = 1; i < LOADER_ARGCOUNT; i++) {
        if (argv && i - 1 < argc)
            atoms[i] = argv[i - 1];
        else
            atom_setlong(atoms + i, 0);
    }
    if (count)
        *count = LOADER_ARGCOUNT;
}

void crosshatch(t_atom *atoms)
{
    if (!atoms)
        return;
    char text[3] = "#0";
    for (int i = 0; i < LOADER_ARGCOUNT; i++) {
        text[1] = static_cast<char>('0' + i);
        atom_setsym(atoms + i, S(text));
    }
}

// ---- self-load guard ----

void loader_startrecursecheck(void)
{
    // Inside a load the enclosing names must stay visible.
    if (!g_loader_inlowload)
        s_recurse.clear();
}

long loader_checkrecurse(const char *name)
{
    if (!name)
        return 0;
    symbol *s = S(name);
    if (std::find(s_recurse.begin(), s_recurse.end(), s) != s_recurse.end())
        return 1;
    s_recurse.push_back(s);
    return 0;
}

void loader_collapserecurse(const char *name)
{
    if (name)
        recurseRemove(S(name));
}

// ---- loadbang control ----

t_int64 loadbang_suspend(void)
{
    if (s_suspendcount == 0)
        clearQueue();
    return ++s_suspendcount;
}

t_int64 loadbang_resume(void)
{
    // An unbalanced resume must not drive the depth below zero.
    if (s_suspendcount <= 0)
        return s_suspendcount = 0;
    if (--s_suspendcount == 0 && !g_loader_inlowload)
        runQueue();
    return s_suspendcount;
}

long lowload_preload(short)
{
    g_kiv_hidethisobject = 0;
    if (g_loader_inlowload)
        return 1;
    if (s_suspendcount == 0)
        clearQueue();
    g_loader_inlowload = 1;
    return 0;
}

void lowload_postload(void *object, long nested)
{
    if (nested)
        return;
    g_loader_inlowload = 0;
    if (s_suspendcount > 0)
        return;
    auto *x = static_cast<t_object *>(object);
    eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_LOADBANG, nullptr, x);
    if (x)
        sendLoadbang(x);
    clearQueue();
    eventcontext_end();
}

// ---- JSON patcher front end ----

symbol *jpatcher_jsonhash_getkey(const char *name, short path)
{
    std::string key = std::string(name ? name : "") + "+" + std::to_string(path);
    return S(key.c_str());
}

namespace {

// ---- handing a file's boxes and cords over one at a time ----

// Where the "boxes" and "lines" arrays of a patcher file's top-level
// "patcher" object hold their elements, found by a strict scan of the text.
// The scan takes plain JSON only (ASCII, no \u escapes, nesting under 64
// levels, nothing after the top object): any other text is read whole, so
// that whatever the reader accepts or refuses stays as it was.
struct DocumentPlan {
    struct Span { // offsets into the text, which planDocument keeps under 4 GB
        uint32_t begin, end;
        // Where the object inside an element of one "box" or "patchline" key
        // lies: its distances from begin and from end; 0 when there is none.
        uint16_t innerFrom, innerTo;
    };
    std::vector<Span> boxes, lines;
    std::string skeleton; // the text with each of those elements replaced by 0
};

// The characters a string of the scan holds as they are: printable ASCII
// but the quote and the backslash.
constexpr auto kPlainInString = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; c++)
        t[size_t(c)] = c != '"' && c != '\\';
    return t;
}();

// A class with template members, in the file's C-linkage part.
extern "C++" {
class PlanScanner {
public:
    PlanScanner(const char *text, size_t len, DocumentPlan &plan) : b_(text), p_(text), e_(text + len), plan_(plan) {}

    bool run()
    {
        ws();
        if (!object(Role::Top))
            return false;
        ws();
        return p_ == e_;
    }

private:
    enum class Role { Plain, Top, Patcher, Boxes, Lines };

    void ws()
    {
        while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            p_++;
    }
    bool eat(char c)
    {
        if (p_ >= e_ || *p_ != c)
            return false;
        p_++;
        return true;
    }
    bool string(std::string *out)
    {
        const char *start = nullptr;
        if (!stringAt(&start))
            return false;
        if (out)
            out->assign(start, p_ - 1);
        return true;
    }
    // A string; *is says whether its text as written is k.
    bool key(const char *k, size_t n, bool *is)
    {
        const char *start = nullptr;
        if (!stringAt(&start))
            return false;
        *is = size_t(p_ - 1 - start) == n && std::memcmp(start, k, n) == 0;
        return true;
    }
    // A string; its text runs from *startOut to the quote before p_.
    bool stringAt(const char **startOut)
    {
        if (!eat('"'))
            return false;
        *startOut = p_;
        while (p_ < e_) {
            // Most of a file is plain string text: skip it by table.
            while (p_ < e_ && kPlainInString[static_cast<unsigned char>(*p_)])
                p_++;
            if (p_ >= e_)
                break;
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                p_++;
                return true;
            }
            if (c < 0x20 || c >= 0x80)
                return false;
            if (c == '\\') {
                if (p_ + 1 >= e_ || !std::strchr("\"\\/bfnrt", p_[1]) || !p_[1])
                    return false;
                p_ += 2;
                continue;
            }
            p_++;
        }
        return false;
    }
    bool digits()
    {
        const char *s = p_;
        while (p_ < e_ && *p_ >= '0' && *p_ <= '9')
            p_++;
        return p_ > s;
    }
    bool number()
    {
        eat('-');
        if (eat('0')) {
            if (p_ < e_ && *p_ >= '0' && *p_ <= '9')
                return false;
        } else if (!digits()) {
            return false;
        }
        if (eat('.') && !digits())
            return false;
        if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
            p_++;
            if (!eat('+'))
                eat('-');
            if (!digits())
                return false;
        }
        return true;
    }
    bool word(const char *w)
    {
        size_t n = std::strlen(w);
        if (size_t(e_ - p_) < n || std::memcmp(p_, w, n) != 0)
            return false;
        p_ += n;
        return true;
    }
    bool value(Role role)
    {
        if (role == Role::Plain)
            return plain();
        if (p_ >= e_)
            return false;
        switch (*p_) {
        case '{': return object(role == Role::Patcher ? Role::Patcher : Role::Plain);
        case '[': return array(role == Role::Boxes || role == Role::Lines ? role : Role::Plain);
        case '"': return string(nullptr);
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default: return number();
        }
    }
    // A value whose keys do not matter, read in one loop rather than a call
    // per item: the grammar and depth limit of value() with the other roles.
    // `kinds` holds a bit per container open in it (1: object), which the
    // depth limit keeps within 64.
    bool plain(const char *watch = nullptr, size_t watchLength = 0, bool *watched = nullptr)
    {
        uint64_t kinds = 0;
        int open = 0;
    value:
        if (p_ >= e_)
            return false;
        switch (*p_) {
        case '{':
        case '[': {
            const bool isObject = *p_ == '{';
            if (++depth_ > 64)
                return false;
            p_++;
            kinds = (kinds << 1) | (isObject ? 1 : 0);
            open++;
            ws();
            if (eat(isObject ? '}' : ']')) {
                depth_--;
                open--;
                kinds >>= 1;
                break;
            }
            if (isObject)
                goto key;
            goto value;
        }
        case '"':
            if (!string(nullptr))
                return false;
            break;
        case 't':
            if (!word("true"))
                return false;
            break;
        case 'f':
            if (!word("false"))
                return false;
            break;
        case 'n':
            if (!word("null"))
                return false;
            break;
        default:
            if (!number())
                return false;
            break;
        }
        // After a value: close what it ended, or go on to the next item.
        while (open > 0) {
            ws();
            const bool inObject = kinds & 1;
            if (eat(inObject ? '}' : ']')) {
                depth_--;
                open--;
                kinds >>= 1;
                continue;
            }
            if (!eat(','))
                return false;
            ws();
            if (inObject)
                goto key;
            goto value;
        }
        return true;
    key:
        if (watch && open == 1) {
            bool is = false;
            if (!key(watch, watchLength, &is))
                return false;
            *watched = *watched || is;
        } else if (!string(nullptr)) {
            return false;
        }
        ws();
        if (!eat(':'))
            return false;
        ws();
        goto value;
    }
    bool object(Role role)
    {
        if (++depth_ > 64 || !eat('{'))
            return false;
        ws();
        bool seenPatcher = false, seenBoxes = false, seenLines = false;
        if (!items('}', [&] {
                // Only the keys of the top two objects matter.
                std::string key;
                if (!string(role == Role::Plain ? nullptr : &key))
                    return false;
                ws();
                if (!eat(':'))
                    return false;
                ws();
                Role child = Role::Plain;
                if (role == Role::Top && key == "patcher") {
                    // Another "patcher" key: read whole, as the reader decides.
                    if (seenPatcher)
                        return false;
                    seenPatcher = true;
                    child = Role::Patcher;
                } else if (role == Role::Patcher) {
                    // A patcher inside the patcher is what pasting reads.
                    if (key == "patcher")
                        return false;
                    if (key == "boxes" || key == "lines") {
                        bool &seen = key == "boxes" ? seenBoxes : seenLines;
                        if (seen)
                            return false;
                        seen = true;
                        child = key == "boxes" ? Role::Boxes : Role::Lines;
                    }
                }
                return value(child);
            }))
            return false;
        depth_--;
        return true;
    }
    bool array(Role role)
    {
        if (++depth_ > 64 || !eat('['))
            return false;
        ws();
        if (!items(']', [&] {
                const char *begin = p_;
                if (role != Role::Boxes && role != Role::Lines)
                    return value(Role::Plain);
                const int depth = depth_;
                const char *innerBegin = begin, *innerEnd = nullptr;
                if (!wrapped(role, &innerBegin, &innerEnd)) {
                    // Read again as any value: the same text is taken or refused.
                    p_ = begin;
                    depth_ = depth;
                    innerEnd = nullptr;
                    if (!value(Role::Plain))
                        return false;
                }
                size_t from = 0, to = 0;
                if (innerEnd && innerBegin - begin <= UINT16_MAX && p_ - innerEnd <= UINT16_MAX) {
                    from = size_t(innerBegin - begin);
                    to = size_t(p_ - innerEnd);
                }
                (role == Role::Boxes ? plan_.boxes : plan_.lines)
                    .push_back({uint32_t(begin - b_), uint32_t(p_ - b_), uint16_t(from), uint16_t(to)});
                // A quit asked for meanwhile ends the scan (and the load).
                return !kiv::quitPending();
            }))
            return false;
        depth_--;
        return true;
    }
    // An element that is an object of the one key "box" (boxes) or
    // "patchline" (lines) whose value is an object, and for "box" one without
    // a "box" key of its own: true with that object's place. False for any
    // other element, valid or not, which is then read as a plain value.
    bool wrapped(Role role, const char **innerBegin, const char **innerEnd)
    {
        const int depth = depth_;
        if (p_ >= e_ || *p_ != '{' || depth + 2 > 64)
            return false;
        p_++;
        ws();
        bool named = false;
        if (role == Role::Boxes ? !key("box", 3, &named) : !key("patchline", 9, &named))
            return false;
        if (!named)
            return false;
        ws();
        if (!eat(':'))
            return false;
        ws();
        const char *ib = p_;
        if (p_ >= e_ || *p_ != '{')
            return false;
        depth_ = depth + 1;
        bool ownBox = false;
        if (!(role == Role::Boxes ? plain("box", 3, &ownBox) : plain()))
            return false;
        const char *ie = p_;
        ws();
        if (!eat('}') || (role == Role::Boxes && ownBox))
            return false;
        depth_ = depth;
        *innerBegin = ib;
        *innerEnd = ie;
        return true;
    }
    // The items of an object or array after its opening bracket: each read by
    // item, separated by commas, up to close; false on any other text.
    template <typename Item> bool items(char close, Item &&item)
    {
        if (eat(close))
            return true;
        for (;;) {
            if (!item())
                return false;
            ws();
            if (eat(close))
                return true;
            if (!eat(','))
                return false;
            ws();
        }
    }

    const char *b_, *p_, *e_;
    DocumentPlan &plan_;
    int depth_ = 0;
};
} // extern "C++"

// False when the text is not for handing over: read it whole.
bool planDocument(const char *text, size_t len, DocumentPlan &plan)
{
    if (len > UINT32_MAX)
        return false;
    try {
        if (!PlanScanner(text, len, plan).run() || (plan.boxes.empty() && plan.lines.empty()))
            return false;
        // Kept through the whole build: no room to spare.
        plan.boxes.shrink_to_fit();
        plan.lines.shrink_to_fit();
        // Each array's elements are in the text's order already.
        std::vector<DocumentPlan::Span> all;
        all.reserve(plan.boxes.size() + plan.lines.size());
        std::merge(plan.boxes.begin(), plan.boxes.end(), plan.lines.begin(), plan.lines.end(), std::back_inserter(all),
                   [](const auto &a, const auto &b) { return a.begin < b.begin; });
        plan.skeleton.reserve(len / 8);
        size_t at = 0;
        for (const auto &sp : all) {
            plan.skeleton.append(text + at, sp.begin - at);
            plan.skeleton += '0';
            at = sp.end;
        }
        plan.skeleton.append(text + at, len - at);
        return true;
    } catch (...) {
        return false;
    }
}

// A patcher file's text. A big one is read into pages of its own: the part
// a load has made its elements from goes back to the system as the load
// goes on, with nothing copied and no hole left in the heap. A small one (or
// one whose pages were refused) lies in an ordinary block, let go whole.
class FileText {
public:
    FileText() = default;
    FileText(const FileText &) = delete;
    FileText &operator=(const FileText &) = delete;
    ~FileText() { release(); }

    // Reads size bytes of f; false when they could not be had. The text
    // is followed by a 0 (readers of error messages look for the end).
    bool read(t_sysfile *f, size_t size, short *err)
    {
        release();
        const size_t want = size + 1;
        const size_t page = pageSize();
        const size_t pages = (want + page - 1) & ~(page - 1);
        void *m = size >= kMapFrom ? mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : MAP_FAILED;
        if (m != MAP_FAILED) {
            map_ = static_cast<char *>(m);
            mapped_ = pages;
        } else {
            try {
                plain_.resize(want);
            } catch (...) {
                *err = -1;
                return false;
            }
        }
        char *at = map_ ? map_ : plain_.data();
        t_ptr_size count = static_cast<t_ptr_size>(size);
        *err = size ? sysfile_read(f, &count, at) : 0;
        size_ = *err ? 0 : std::min<size_t>(size, count);
        at[size_] = 0;
        return !*err;
    }
    const char *data() const { return map_ ? map_ : plain_.data(); }
    size_t size() const { return size_; }

    // Gives back the whole pages before offset upto; the text from upto on
    // stays readable. False for a plain block, which is kept whole.
    bool dropBefore(size_t upto)
    {
        if (!map_)
            return false;
        const size_t end = std::min(upto & ~(pageSize() - 1), mapped_);
        if (end > dropped_ && munmap(map_ + dropped_, end - dropped_) == 0)
            dropped_ = end;
        return true;
    }
    // Lets go of all of it.
    void release()
    {
        if (map_ && mapped_ > dropped_)
            munmap(map_ + dropped_, mapped_ - dropped_);
        map_ = nullptr;
        mapped_ = dropped_ = size_ = 0;
        std::vector<char>().swap(plain_);
    }

private:
    static size_t pageSize()
    {
        static const size_t page = [] {
            const long p = sysconf(_SC_PAGESIZE);
            return p > 0 ? size_t(p) : size_t(4096);
        }();
        return page;
    }
    // Below this there is too little to give back to be worth the pages.
    static constexpr size_t kMapFrom = 256 * 1024;
    char *map_ = nullptr;
    size_t mapped_ = 0;  // bytes mapped at map_
    size_t dropped_ = 0; // bytes given back from map_ on
    size_t size_ = 0;
    std::vector<char> plain_;
};

// Makes each element from its text when pasting asks for it. Elements are
// read eight at a time, as the array they stand in, so that starting
// the reader is not paid per element and only those few are alive at once.
// (More at once saves nothing measurable and keeps more descriptions alive.)
// Pasting asks for each element once, in order: when the text is the file's
// own, the part before the first element still to come is let go as the
// patcher grows, so that the file's text and the patcher it describes are
// not both whole in memory at the end of a load.
class TextElements : public kiv::load::ElementSource {
public:
    TextElements(const char *text, const DocumentPlan &plan, FileText *file)
        : text_(text), plan_(plan), file_(file), handed_{std::vector<char>(plan.boxes.size()),
                                                         std::vector<char>(plan.lines.size())}
    {
        for (const auto *spans : {&plan.boxes, &plan.lines})
            if (!spans->empty())
                end_ = std::max<size_t>(end_, spans->back().end);
    }
    ~TextElements() override
    {
        dropBatch();
        if (reader_)
            object_free(reader_);
    }
    t_object *element(symbol *key, long i, bool *inner) override
    {
        static symbol *const s_boxes = S("boxes");
        const int kind = key == s_boxes ? 0 : 1;
        const auto &spans = kind == 0 ? plan_.boxes : plan_.lines;
        if (inner)
            *inner = false;
        if (i < 0 || size_t(i) >= spans.size())
            return nullptr;
        // A quit asked for meanwhile: the rest is not built, so the quit
        // is not held up behind it.
        if (kiv::quitPending())
            return nullptr;
        if (&spans != batchSpans_ || i < batchStart_ || i >= batchStart_ + batchCount_ ||
            batchInner_ != (inner != nullptr)) {
            // Asked again after its text went: a fault of the caller.
            if (spans[size_t(i)].begin < base_) {
                bug("loader: element %ld of %s asked for twice", i, key->name);
                return nullptr;
            }
            readBatch(spans, i, inner != nullptr);
        }
        markHanded(kind, size_t(i));
        if (!batch_ || i - batchStart_ >= batch_->ac)
            return nullptr;
        t_atom &a = batch_->av[i - batchStart_];
        if (a.a_type != A_OBJ)
            return nullptr;
        auto *o = static_cast<t_object *>(atom_getobj(&a));
        a.a_w.w_obj = nullptr; // the caller's now
        if (inner)
            *inner = spans[size_t(i)].innerFrom != 0;
        return o;
    }

private:
    static constexpr long kBatch = 8;
    // The text is let go in steps of at least this much.
    static constexpr size_t kMinDrop = 64 * 1024;

    // Marks element i of a kind handed over; lets go of the text before the
    // first element of either kind still to come, and of all of it once
    // every element is out.
    void markHanded(int kind, size_t i)
    {
        std::vector<char> &h = handed_[kind];
        h[i] = 1;
        while (next_[kind] < h.size() && h[next_[kind]])
            next_[kind]++;
        if (!file_ || !text_)
            return;
        size_t need = SIZE_MAX;
        if (next_[0] < plan_.boxes.size())
            need = plan_.boxes[next_[0]].begin;
        if (next_[1] < plan_.lines.size())
            need = std::min<size_t>(need, plan_.lines[next_[1]].begin);
        if (need == SIZE_MAX) {
            file_->release();
            text_ = nullptr;
            base_ = SIZE_MAX;
            return;
        }
        if (need - base_ >= kMinDrop && file_->dropBefore(need))
            base_ = need;
    }

    void dropBatch()
    {
        if (batch_)
            object_free(batch_);
        batch_ = nullptr;
        batchSpans_ = nullptr;
        batchStart_ = batchCount_ = 0;
    }
    // Elements i and on, each whole or (`inner`) as the object it wraps.
    void readBatch(const std::vector<DocumentPlan::Span> &spans, long i, bool inner)
    {
        dropBatch();
        if (!reader_ && !(reader_ = jsonreader_new()))
            return;
        long n = std::min<long>(kBatch, long(spans.size()) - i);
        size_t from = spans[size_t(i)].begin;
        if (!text_ || from < base_)
            return;
        text.assign(1, '[');
        for (long k = i; k < i + n; k++) {
            const DocumentPlan::Span &sp = spans[size_t(k)];
            if (k > i)
                text += ',';
            const bool in = inner && sp.innerFrom;
            const size_t b = sp.begin + (in ? sp.innerFrom : 0), e = sp.end - (in ? sp.innerTo : 0);
            text.append(text_ + b, e - b);
        }
        text += ']';
        t_atom result;
        atom_setobj(&result, nullptr);
        batchSpans_ = &spans;
        batchStart_ = i;
        batchCount_ = n;
        batchInner_ = inner;
        if (jsonreader_parse_len(reader_, text.c_str(), t_atom_long(text.size()), &result) != 0 ||
            result.a_type != A_OBJ || !result.a_w.w_obj)
            return;
        auto *o = static_cast<t_object *>(atom_getobj(&result));
        static symbol *const s_atomarray = S("atomarray");
        if (object_classname(o) != s_atomarray) {
            object_free(o);
            return;
        }
        batch_ = reinterpret_cast<t_atomarray *>(o);
    }

    const char *text_;
    const DocumentPlan &plan_;
    FileText *file_;          // the file's text when it is ours to let go, else null
    size_t base_ = 0;         // the text before this offset may be gone
    size_t end_ = 0;          // the end of the last element
    std::vector<char> handed_[2];
    size_t next_[2] = {0, 0}; // the first element of each kind not handed over
    t_jsonreader *reader_ = nullptr;
    std::string text;
    t_atomarray *batch_ = nullptr;
    const std::vector<DocumentPlan::Span> *batchSpans_ = nullptr;
    long batchStart_ = 0, batchCount_ = 0;
    bool batchInner_ = false;
};

// `consume`: the caller frees `d` right after, so building may free each box
// and cord description as it goes; `source` makes them when the document
// holds placeholders.
void *loadFromDictionary(const char *name, short path, t_dictionary *d, long argc, t_atom *argv, symbol *name_space,
                         bool consume, kiv::load::ElementSource *source = nullptr)
{
    if (!d)
        return nullptr;
    t_object *pdo = nullptr;
    if (dictionary_getdictionary(d, S("patcher"), &pdo) != KERNEL_ERR_NONE || !pdo) {
        missingPatcher(name);
        return nullptr;
    }
    auto *pd = reinterpret_cast<t_dictionary *>(pdo);
    dictionary_deleteentry(pd, S("arguments"));
    if (argc > 0 && argv)
        dictionary_appendatoms(pd, S("arguments"), argc, argv);
    if (name && path) {
        dictionary_deleteentry(pd, S("filename"));
        dictionary_deleteentry(pd, S("vol"));
        dictionary_appendsym(pd, S("filename"), S(name));
        dictionary_appendlong(pd, S("vol"), path);
    }
    if (!name_space || !name_space->name[0])
        name_space = CLASS_BOX;
    dictionary_deleteentry(pd, S("classnamespace"));
    dictionary_appendsym(pd, S("classnamespace"), name_space);
    t_atom a;
    atom_setobj(&a, pd);
    kiv::load::ConsumableDocument doc(consume ? pd : nullptr, consume ? source : nullptr);
    return object_new_typed(CLASS_NOBOX, S("jpatcher"), 1, &a);
}

// `outermost`: this load made the document cache and empties it when done,
// so a document parsed here is never looked up again.
// `file`, when given, holds the text: it is let go once parsed, before the
// patcher is built.
void *loadFromBuffer(const char *name, short path, const char *text, long len, long argc, t_atom *argv,
                     symbol *name_space, bool outermost, FileText *file = nullptr);

} // namespace

void *jpatcher_load_fromdictionary_namespace(const char *name, short path, t_dictionary *d, long argc, t_atom *argv,
                                             symbol *name_space)
{
    return loadFromDictionary(name, path, d, argc, argv, name_space, false);
}

void *jpatcher_load_fromdictionary(const char *name, short path, t_dictionary *d, long argc, t_atom *argv)
{
    return jpatcher_load_fromdictionary_namespace(name, path, d, argc, argv, CLASS_BOX);
}

void *jpatcher_load_frombuffer_namespace(const char *name, short path, const char *text, long len, long argc,
                                         t_atom *argv, symbol *name_space)
{
    return loadFromBuffer(name, path, text, len, argc, argv, name_space, false);
}

namespace {

void *loadFromBuffer(const char *name, short path, const char *text, long len, long argc, t_atom *argv,
                     symbol *name_space, bool outermost, FileText *file)
{
    jsonreader_initclass();
    // A byte-order mark some editors put before UTF-8 text is not JSON.
    if (text && len >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        len -= 3;
    }
    t_jsonreader *reader = jsonreader_new();
    if (!reader)
        return nullptr;
    t_atom result;
    atom_setobj(&result, nullptr);
    void *made = nullptr;
    const bool parsed = text && len > 0;
    // A document kept in the cache serves later loads of the same file; any
    // other is freed as soon as its patcher is built, and a plain one is read
    // without its boxes and cords, each made when its turn comes.
    const bool keep = s_jsoncache && name && !outermost;
    DocumentPlan plan;
    bool handOver = parsed && !keep && planDocument(text, size_t(len), plan);
    // A quit asked for during the read or the scan: nothing more is built.
    if (kiv::quitPending()) {
        object_free(reader);
        return nullptr;
    }
    if (handOver && jsonreader_parse_len(reader, plan.skeleton.c_str(), long(plan.skeleton.size()), &result) != 0) {
        // Not what the scan took it for: the whole text says why.
        handOver = false;
        atom_setobj(&result, nullptr);
    }
    std::string().swap(plan.skeleton); // read, or not to be
    if (!parsed || (!handOver && jsonreader_parse_len(reader, text, len, &result) != 0)) {
        char *why = nullptr;
        if (parsed)
            jsonreader_errorstring(reader, text, &why);
        kiv::files::Complaint c{"error parsing patcher file",
                                std::string("error parsing patcher file ") + (name ? name : ""), why ? why : ""};
        if (why) {
            c.reason += ": " + c.detail;
            sysmem_freeptr(why);
        }
        kiv::files::complain(name, std::move(c));
    } else {
        auto *obj = static_cast<t_object *>(atom_getobj(&result));
        auto *d = (obj && object_classname(obj) == S("dictionary")) ? reinterpret_cast<t_dictionary *>(obj) : nullptr;
        // The reader is done with, and so is the text unless elements are
        // still to be made from it: neither is kept through the build.
        object_free(reader);
        reader = nullptr;
        if (file && !handOver) {
            text = nullptr;
            file->release();
        }
        if (d) {
            TextElements elements(text, plan, handOver ? file : nullptr);
            made = loadFromDictionary(name, path, d, argc, argv, name_space, !keep, handOver ? &elements : nullptr);
            if (keep)
                hashtab_store(s_jsoncache, jpatcher_jsonhash_getkey(name, path), obj);
            else
                object_free(obj);
        } else {
            // Valid JSON that is not an object holds no patcher.
            missingPatcher(name);
            if (obj && result.a_type == A_OBJ)
                object_free(obj);
        }
    }
    if (reader)
        object_free(reader);
    return made;
}

} // namespace

void *jpatcher_load_frombuffer(const char *name, short path, const char *text, long len, long argc, t_atom *argv)
{
    if (text && len)
        return jpatcher_load_frombuffer_namespace(name, path, text, len, argc, argv, CLASS_BOX);
    return object_new_typed(CLASS_NOBOX, S("jpatcher"), 0, nullptr);
}

void *jpatcher_load_namespace(const char *name, short path, long argc, t_atom *argv, symbol *name_space)
{
    if (!name)
        return nullptr;
    g_jpatcher_loaddepth += 1;
    bool owner = false;
    if (!s_jsoncache) {
        s_jsoncache = hashtab_new(0);
        owner = s_jsoncache != nullptr;
    }
    void *made = nullptr;
    t_object *cached = nullptr;
    if (s_jsoncache && hashtab_lookup(s_jsoncache, jpatcher_jsonhash_getkey(name, path), &cached) == KERNEL_ERR_NONE &&
        cached) {
        made = jpatcher_load_fromdictionary_namespace(name, path, reinterpret_cast<t_dictionary *>(cached), argc, argv,
                                                      name_space);
    } else {
        t_sysfile *f = nullptr;
        short err = path_opensysfile(name, path, &f, PATH_READ_PERM);
        if (err || !f) {
            if (!kiv::files::postRefusal(name))
                unreadable(name, err ? err : -1);
        } else {
            t_int64 size = 0;
            err = sysfile_geteof(f, &size);
            if (!err && uint64_t(size) > kiv::files::kDocumentLimit) {
                sysfile_close(f);
                constexpr auto tooBig = kiv::files::Refusal::tooBig;
                kiv::files::complain(name, {kiv::files::refusalReason(tooBig, kiv::files::kDocumentLimit),
                                            kiv::files::refusalText(name, tooBig, kiv::files::kDocumentLimit), ""});
            } else {
                FileText text;
                if (!err)
                    text.read(f, static_cast<size_t>(size > 0 ? size : 0), &err);
                sysfile_close(f);
                if (err)
                    unreadable(name, err);
                else
                    made = loadFromBuffer(name, path, text.data(), static_cast<long>(text.size()), argc, argv,
                                          name_space, owner, &text);
            }
        }
    }
    if (owner)
        freeCache();
    g_jpatcher_loaddepth -= 1;
    return made;
}

void *jpatcher_load(const char *name, short path, long argc, t_atom *argv)
{
    return jpatcher_load_namespace(name, path, argc, argv, CLASS_BOX);
}

// ---- the reader dispatch ----

void *lowload_type(const char *name, short path, t_fourcc type, long argc, t_atom *argv, long editor)
{
    char fname[kNameMax];
    if (!copyName(name, kNameMax, fname))
        return nullptr;
    char suffix[kNameMax] = "";
    fileformat_suffix(fname, suffix);

    enum { NONE, JSONREADER, MESSAGE } reader = NONE;
    bool mayEdit = true;
    if (type == LOADER_TYPE_ZUNX || type == LOADER_TYPE_KIVB) {
        reader = MESSAGE;
    } else if (type == LOADER_TYPE_JSON) {
        reader = JSONREADER;
    } else if (type == LOADER_TYPE_TEXT) {
        reader = MESSAGE;
        if (suffix[0] && fileformat_suffixtotype(S(suffix)) == LOADER_TYPE_JSON) {
            reader = JSONREADER;
        } else if (strncasecmp(suffix, ".xml", 4) == 0) {
            mayEdit = false;
            if (t_object *kiv = kivObject()) {
                char full[kNameMax * 2];
                if (path_topathname(path, fname, full) == 0) {
                    t_atom a;
                    atom_setsym(&a, S(full));
                    typedmess(kiv, S("showdoc"), 1, &a);
                }
            }
        }
    }
    if (reader == NONE)
        return nullptr;

    if (loader_checkrecurse(fname)) {
        kiv_error("patcher attempting to load itself: %s", fname);
        kiv_error("perhaps you have mistakenly named a patcher file the same name as an object it contains. "
                  "this is not permitted.");
        return nullptr;
    }
    const long nested = lowload_preload(path);

    void *made = nullptr;
    long kind = 0;
    void *buffer = nullptr;
    if (reader == JSONREADER) {
        made = jpatcher_load_namespace(fname, path, argc, argv, CLASS_BOX);
    } else {
        bool go = true;
        if (type == LOADER_TYPE_KIVB) {
            short newformat = 0;
            if (bf_newformat(fname, path, &newformat) != 0) {
                go = false;
            } else if (newformat) {
                made = bf_fastload(fname, path, 1, static_cast<short>(argc), argv);
                if (made && !kiv::obex::is_object(made))
                    made = nullptr;
                kind = 2;
                go = false;
            }
        }
        if (go && (buffer = binbuf_new()) != nullptr) {
            long old = 0;
            if (!s_disableoldread)
                old = cmdlex_setoldreadatom(1);
            short err = binbuf_read(buffer, fname, path, type == LOADER_TYPE_KIVB ? 1 : 0);
            if (!s_disableoldread)
                cmdlex_setoldreadatom(old);
            if (err) {
                // The read reported its own error.
            } else if (!binbuf_chkload(buffer) || isForeignPatch(buffer)) {
                // Text that is no patcher opens in the text editor; without
                // a display there is none: say so instead of failing silently.
                if (editor && mayEdit) {
                    if (kivapp_headless() || !class_findbyname(CLASS_NOBOX, S("jed")))
                        kiv::files::complain(fname,
                                             {"not a patcher file", std::string(fname) + ": not a patcher file", ""});
                    else if (type == LOADER_TYPE_KIVB) {
                        jed_binbuf(buffer);
                        ++s_textEditorOpens;
                    } else {
                        jed_openfile(fname, path);
                        ++s_textEditorOpens;
                    }
                }
            } else if (kiv::binbuf::patcher_depth(buffer, kiv::load::kMaxPatcherNesting) >
                       kiv::load::kMaxPatcherNesting) {
                const std::string why =
                    "patcher nesting too deep (more than " + std::to_string(kiv::load::kMaxPatcherNesting) + " levels)";
                kiv::files::complain(fname, {why, std::string(fname) + ": " + why, ""});
            } else {
                g_kiv_memislow = 0;
                made = binbuf_loadeval(buffer, static_cast<short>(argc), argv, nullptr);
                // The evaluation answers what its last message answered,
                // which need not be an object at all, nor point anywhere (a
                // number): only an object the registry knows (a patcher), or
                // the table a table file makes, is looked into.
                const bool known = binbuf_issym(buffer, S("table")) ||
                                   object_findregisteredbyptr(nullptr, nullptr, made) == KERNEL_ERR_NONE;
                if (made && (!known || !kiv::obex::is_object(made)))
                    made = nullptr;
                kind = type == LOADER_TYPE_KIVB ? 1 : 0;
            }
        }
    }

    if (g_kiv_memislow && made) {
        if (g_kiv_memislow == 1)
            kiv::files::complain(fname, {"out of memory", std::string(fname) + ": can't load, out of memory", ""});
        freeobject(made);
        made = nullptr;
    } else if (made && zgetfn(static_cast<t_object *>(made), S("filename"))) {
        object_method(made, S("filename"), S(fname), static_cast<t_atom_long>(path), kind);
    }
    if (buffer)
        freeobject(buffer);
    loader_collapserecurse(fname);
    lowload_postload(made, nested);
    return made;
}

void *lowload(const char *name, short path, long argc, t_atom *argv, long editor)
{
    t_fourcc type = 0;
    if (getfiletype(name, path, &type))
        return nullptr;
    return lowload_type(name, path, type, argc, argv, editor);
}

void *intload_type(const char *name, short path, t_fourcc type, symbol *, long argc, t_atom *argv, long editor)
{
    if (g_kiv_memislow)
        return nullptr;
    t_atom padded[LOADER_ARGCOUNT];
    long n = 0;
    argpad(argc, argv, &n, padded);
    return lowload_type(name, path, type, n, padded, editor);
}

void *intload(const char *name, short path, symbol *, long argc, t_atom *argv, long editor)
{
    if (g_kiv_memislow)
        return nullptr;
    t_fourcc type = 0;
    if (fileType(name, path, TYPELIST_KIVFILES, &type))
        return nullptr;
    return intload_type(name, path, type, nullptr, argc, argv, editor);
}

void *primload_type(const char *name, short path, t_fourcc type)
{
    path_setdefault(path, 0);
    t_atom av[LOADER_ARGCOUNT];
    crosshatch(av);
    return lowload_type(name, path, type, LOADER_ARGCOUNT, av, 0);
}

void *primload(const char *name, short path)
{
    t_fourcc type = 0;
    if (fileType(name, path, TYPELIST_KIVFILES, &type))
        return nullptr;
    return primload_type(name, path, type);
}

// ---- opening files ----

void *fileload_extended(const char *name, short path, t_fourcc type, long argc, t_atom *argv, long *err)
{
    path_setdefault(path, 0);
    if (!type && fileType(name, path, TYPELIST_KIVFILES, &type))
        type = 0;
    loader_startrecursecheck();
    void *made = lowload_type(name, path, type, argc, argv, 1);
    if (err)
        *err = 0;
    return made;
}

void *fileload_unique(const char *name, short path, t_fourcc type, long unique)
{
    if (unique)
        if (void *p = loader_findtoplevelwindow(name, path))
            return p;
    t_atom av[LOADER_ARGCOUNT];
    crosshatch(av);
    long err = 0;
    return fileload_extended(name, path, type, LOADER_ARGCOUNT, av, &err);
}

void *fileload(const char *name, short path) { return fileload_unique(name, path, 0, 0); }

void *fileload_type(const char *name, short path, t_fourcc type) { return fileload_unique(name, path, type, 0); }

void *stringload_unique(const char *name, long unique)
{
    char buf[kLongNameMax];
    if (!copyName(name, kLongNameMax, buf) || std::strlen(buf) >= kNameMax)
        return nullptr;
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, TYPELIST_KIVFILES, &count);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(buf, &path, &type, types, count))
        return nullptr;
    void *made = unique ? loader_findtoplevelwindow(buf, path) : nullptr;
    if (!made)
        made = fileload_unique(buf, path, type, 0);
    setVis(made);
    return made;
}

void *stringload(const char *name) { return stringload_unique(name, 0); }

void *stringload_path_unique(const char *name, short path, long unique)
{
    void *made = fileload_unique(name, path, 0, unique);
    setVis(made);
    return made;
}

void *onecopy_fileload(const char *name, short path) { return stringload_path_unique(name, path, 1); }

void *nameload_unique_internal(const char *name, short path, t_fourcc type, long argc, t_atom *argv, long vis,
                               long unique)
{
    if (unique) {
        if (void *p = loader_findtoplevelwindow(name, path)) {
            if (vis && zgetfn(static_cast<t_object *>(p), S("front")))
                object_method(p, S("front"));
            return p;
        }
    }
    if (kiv::loader::isPatcherDocumentType(type)) {
        loader_startrecursecheck();
        void *made = intload_type(name, path, type, nullptr, argc, argv, 0);
        if (made && vis) {
            if (suffixIs(name, ".kivhelp"))
                object_attr_setlong(made, S("ishelpfile"), 1);
            setVis(made);
        }
        return made;
    }
    // Collectives are not built in this edition.
    return nullptr;
}

void *nameload_unique(const char *name, long argc, t_atom *argv, long vis, long unique)
{
    char buf[kLongNameMax];
    if (!copyName(name, kLongNameMax, buf) || std::strlen(buf) >= kNameMax)
        return nullptr;
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, TYPELIST_KIVFILES | TYPELIST_COLLECTIVES, &count);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(buf, &path, &type, types, count))
        return nullptr;
    return nameload_unique_internal(buf, path, type, argc, argv, vis != 0, unique);
}

void *nameload(const char *name, long argc, t_atom *argv, long vis)
{
    return nameload_unique(name, argc, argv, vis != 0, 0);
}

short dropload(const char *name, short path) { return kiv::loader::drop(name, path).handled; }

void menuload(void)
{
    // The open dialog needs a display; open_dialog answers cancelled without one.
    char name[kNameMax] = "";
    short path = 0;
    t_fourcc type = 0;
    t_fourcc types[TYPELIST_MAX];
    short count = 0;
    typelist_make(types, TYPELIST_KIVFILES | TYPELIST_COLLECTIVES, &count);
    dialog_setkey(KIV_FOURCC('m', 'o', 'p', 'n'));
    if (open_dialog(name, &path, &type, types, count))
        return;
    if (fileType(name, path, TYPELIST_KIVFILES | TYPELIST_COLLECTIVES, &type))
        type = 0;
    if (kiv::loader::isPatcherDocumentType(type) || type == LOADER_TYPE_ZUNX)
        setVis(fileload_unique(name, path, type, 0));
    else if (type == LOADER_TYPE_PROJECT)
        project_load(name, path);
    else if (type == LOADER_TYPE_PROJECTZIP)
        project_unpack(name, path);
    // An archive is unpacked once: opened again it would only be refused.
    if (type != LOADER_TYPE_PROJECTZIP)
        recent_add(name, path, type);
}

short startupfile(const char *name, short path, t_fourcc type)
{
    symbol *slashes = S("//");
    t_object *saved = slashes->thing;
    slashes->thing = kivObject();
    void *made = primload_type(name, path, type);
    slashes->thing = saved;
    if (!made)
        return 0;
    if (zgetfn(static_cast<t_object *>(made), S("front")))
        object_method(made, S("front"));
    return 1;
}

void *memload(t_handle h, long size, short argc, t_atom *argv)
{
    if (!h)
        return nullptr;
    const bool outer = !g_loader_inlowload;
    if (outer) {
        clearQueue();
        g_loader_inlowload = 1;
    }
    void *made = bf_singlefast(h, size, argc, argv);
    if (outer) {
        g_loader_inlowload = 0;
        runQueue();
    }
    return made;
}

void *memload_type(t_handle h, long size, const char *name, t_fourcc type, short argc, t_atom *argv)
{
    void *made = nullptr;
    if (!h)
        return nullptr;
    if (type == LOADER_TYPE_TEXT) {
        void *buffer = binbuf_new();
        if (!buffer)
            return nullptr;
        if (binbuf_text(buffer, reinterpret_cast<char **>(h), size) == 0)
            made = binbuf_binload(buffer, name, argc, argv); // frees the buffer
        else
            freeobject(buffer);
    } else if (type == LOADER_TYPE_KIVB) {
        g_kiv_hidethisobject = 0;
        made = bf_singlefast(h, size, argc, argv);
    } else {
        return nullptr;
    }
    if (made && !kiv::obex::is_object(made))
        made = nullptr; // what the last message answered, not a patcher
    if (made && zgetfn(static_cast<t_object *>(made), S("filename")))
        object_method(made, S("filename"), S(name ? name : ""), static_cast<t_atom_long>(0), static_cast<t_atom_long>(1));
    return made;
}

void *lowload_jpatcher_frombuffer(const char *text, long len)
{
    const long nested = lowload_preload(1);
    void *made = jpatcher_load_frombuffer(nullptr, 0, text, len, 0, nullptr);
    lowload_postload(made, nested);
    return made;
}

void *lowload_jpatcher_frombuffer_withobexprototype(const char *text, long len, t_object *prototype)
{
    jpatcher_setobexprototype(prototype);
    void *made = lowload_jpatcher_frombuffer(text, len);
    // A prototype no patcher took (the text did not load) would otherwise go
    // to whatever patcher is made next.
    if (S("##nextobexprototype##")->thing == prototype)
        jpatcher_setobexprototype(nullptr);
    return made;
}

namespace {

struct OpenFile {
    symbol *file;
};

// Called for each window's owner (a view): its patcher when it shows the file.
void *windowShowsFile(t_object *owner, OpenFile *want, t_object *)
{
    if (!owner || object_attr_getsym(owner, S("filepath")) != want->file)
        return nullptr;
    return object_attr_getobj(owner, S("patcher"));
}

} // namespace

void *loader_findtoplevelwindow(const char *name, short path)
{
    if (!name || !*name)
        return nullptr;
    // Headless there is no window class, so no window shows any file.
    t_class *jwind = class_findbyname(CLASS_NOBOX, S("jwind"));
    method iterate = jwind ? class_method(jwind, S("iterate")) : nullptr;
    if (!iterate)
        return nullptr;
    char full[MAX_PATH_CHARS];
    OpenFile want{gensym(path < 0 && path_topathname(path, name, full) == 0 ? full : name)};
    using Iterate = void *(*)(void *, void *(*)(t_object *, OpenFile *, t_object *), OpenFile *);
    return reinterpret_cast<Iterate>(iterate)(nullptr, windowShowsFile, &want);
}

// ---- objects by class name ----

void loader_setpath(t_fourcc type, short path)
{
    s_usetype = type;
    s_usepath = path;
}

long loader_setdisablesetoldreadatom(long flag)
{
    long old = s_disableoldread;
    s_disableoldread = flag;
    return old;
}

void *extload(const char *name, short path, symbol *classname, long argc, t_atom *argv, long)
{
    if (g_kiv_memislow || !name)
        return nullptr;
    if (external_load(name, path, classname))
        return nullptr;
    long found = 0;
    void *made = nullptr;
    if (classname)
        made = auxtable_search(&found, classname, static_cast<short>(argc), argv);
    if (!found && classname && std::strcmp(name, classname->name) != 0) {
        char base[kNameMax];
        if (copyName(name, kNameMax, base)) {
            t_fourcc types[TYPELIST_MAX];
            short count = 0;
            typelist_make(types, TYPELIST_EXTERNS, &count);
            fileformat_stripsuffix(base, types, count);
            made = auxtable_search(&found, S(base), static_cast<short>(argc), argv);
        }
    }
    return made;
}

void *newload_internal(symbol *classname, long argc, t_atom *argv, long setclass)
{
    if (!classname)
        return nullptr;
    static symbol *const poundP = S("#P"); // every object a box text makes passes here
    t_object *savedP = poundP->thing;
    void *made = nullptr;

    // A loaded class, without regard to case.
    auto lookup = [&](bool &found) -> void * {
        long f = 0;
        void *o = auxtable_search(&f, classname, static_cast<short>(argc), argv);
        found = f != 0;
        return o;
    };
    bool found = false;
    made = lookup(found);
    if (!found && class_load(classname) == 0)
        made = lookup(found);
    if (found) {
        poundP->thing = savedP;
        return made;
    }

    char filename[kNameMax] = "";
    const bool mapped = nametab_filename(filename, classname) != 0;
    if (mapped && g_kiv_qnewobj) {
        // An older class that the new-object table makes under its file name.
        method m = zgetfn(g_kiv_qnewobj, S(filename));
        if (m && m != reinterpret_cast<method>(reinterpret_cast<void *>(newload))) {
            made = typedmess(g_kiv_qnewobj, S(filename), argc, argv);
            poundP->thing = savedP;
            return made;
        }
    }

    short path = 0;
    t_fourcc type = 0;
    bool have = false;
    if (s_usepath || s_usetype) {
        path = s_usepath;
        type = s_usetype;
        s_usepath = 0;
        s_usetype = 0;
        have = true;
    } else {
        t_fourcc types[TYPELIST_MAX];
        short count = 0;
        typelist_make(types, TYPELIST_KIVFILES | TYPELIST_EXTERNS, &count);
        if (filename[0] && locatefile_extended(filename, &path, &type, types, count) == 0) {
            have = true;
            const bool external = type == LOADER_TYPE_EXTERNAL || type == LOADER_TYPE_EXTERNAL64;
            if (!mapped && external) {
                if (void *o = auxtable_checkname(S(filename), static_cast<short>(argc), argv)) {
                    poundP->thing = savedP;
                    return o;
                }
            }
        }
    }

    if (have) {
        if (type == LOADER_TYPE_EXTERNAL || type == LOADER_TYPE_EXTERNAL64) {
            made = extload(filename, path, classname, argc, argv, mapped);
        } else if (type == LOADER_TYPE_TEXT && isReferencePage(filename)) {
            // Reference pages are no abstractions.
        } else {
            made = intload_type(filename, path, type, classname, argc, argv, 0);
            if (made && setclass && object_classname(made) == S("jpatcher")) {
                if (zgetfn(static_cast<t_object *>(made), S("setclass")))
                    object_method(made, S("setclass"));
                else
                    abstraction_mark(static_cast<t_object *>(made));
            }
        }
    }

    if (!made) {
        t_object *box = S("#B")->thing;
        using kiv::files::Refusal;
        if (kiv::files::namesNonRegular(classname->name))
            object_error(box, "%s", kiv::files::refusalText(classname->name, Refusal::notRegular, 0).c_str());
        else
            object_error(box, "%s: %s", classname->name, "No such object");
    }
    poundP->thing = savedP;
    return made;
}

void *newload(symbol *classname, long argc, t_atom *argv)
{
    void *made = newload_internal(classname, argc, argv, 1);
    s_usepath = 0;
    s_usetype = 0;
    return made;
}

} // extern "C"
