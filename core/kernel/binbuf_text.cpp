// The text form of message buffers (both directions) and their files.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

#include "core/files/complaint_internal.h"
#include "core/files/fileops_internal.h"
#include "core/files/regularfile_internal.h"
#include "core/files/replacefile_internal.h"
#include "core/kernel/binbuf_internal.h"
#include "kiv/binfile.h"
#include "kiv/charset.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/path.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/tokenizer.h"

namespace kiv::binbuf {

namespace {

// Compared by hand, so the answer does not depend on the C locale as isspace would.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the tokenizer would read this unquoted text as a number.
bool reads_as_number(const std::string &t)
{
    size_t i = 0;
    bool sign = false;
    // Just a minus counts as a sign. A leading plus fails the digit test below, so "+5" stays a
    // symbol.
    if (i < t.size() && t[i] == '-') {
        sign = true;
        i++;
    }
    std::string rest = t.substr(i);
    // An empty text, "-", "." and "-." hold no digit and are not numbers.
    if (rest.empty() || rest == ".")
        return false;
    // The hex form is accepted without a sign only: "0x1F" is a number, while "-0x1F" is tested as
    // decimal and fails at the x.
    bool hex = !sign && rest.size() >= 2 && rest[0] == '0' && rest[1] == 'x';
    size_t from = hex ? 2 : 0;
    if (hex && rest.size() == 2)
        return false;
    int points = 0;
    for (size_t k = from; k < rest.size(); k++) {
        char c = rest[k];
        if (c == '.')
            points++;
        else if (!(hex ? is_hex(c) : is_digit(c)))
            return false;
    }
    // One point is allowed at any place, so "5." and ".5" are numbers and "1.2.3" is not.
    return points < 2;
}

// Longest text between the quotes, counted after escaping. With both quotes added, the result is
// at most 32767 bytes.
constexpr size_t kQuotedMax = 32765;

// The escaped text between double quotes, a backslash kept only in front of
// a double quote or a backslash.
void append_quoted(std::string &out, const std::string &escaped)
{
    // The input comes from escape, which also puts backslashes before separators. Inside quotes a
    // separator needs none, so the escaped text a b\;c ends up between the quotes as a b;c.
    std::string in;
    for (size_t i = 0; i < escaped.size(); i++) {
        char c = escaped[i];
        if (c == '\\' && i + 1 < escaped.size()) {
            char n = escaped[i + 1];
            if (n == '"' || n == '\\')
                in.push_back('\\');
            in.push_back(n);
            // The character after the backslash is already copied. Stepping over it keeps the
            // second half of an escaped backslash from being taken for the start of another pair.
            i++;
        } else if (c != '\\') {
            in.push_back(c);
        }
    }
    if (in.size() > kQuotedMax) {
        size_t cut = kQuotedMax;
        // Never end on half of an escape pair (it would escape the closing quote).
        size_t run = 0;
        // Counts the backslashes directly before the cut. An even run is made of whole pairs; an
        // odd one ends in a backslash whose partner was cut off, so of 3 backslashes the last is
        // dropped.
        while (run < cut && in[cut - 1 - run] == '\\')
            run++;
        if (run % 2)
            cut--;
        in.resize(cut);
    }
    out.push_back('"');
    out += in;
    out.push_back('"');
}

} // namespace

// Puts backslashes into a name so that the tokenizer takes it as one symbol. Null gives an empty
// text, and the two flags leave semicolons or commas as they are. Quoting for blanks, empty names
// and number-like names is added later by append_item.
std::string escape(const char *text, long flags)
{
    if (!text)
        return std::string();
    // "$0" too: the tokenizer reads "$" and any digit as an argument. Its
    // separators, quotes and backslashes are still escaped, or the symbol
    // would not read back whole.
    const bool dollar = text[0] == '$' && is_digit(text[1]);
    std::string out = dollar ? "\\" : "";
    // Shortcut for names with nothing to escape. It looks for all four characters whatever the
    // flags say; the loop below applies the flags.
    if (!std::strpbrk(text, ";,\"\\"))
        return out + text;
    auto special = [flags](char c) {
        return (c == ';' && !(flags & kTextSemiOrdinary)) || (c == ',' && !(flags & kTextCommaOrdinary)) ||
               c == '"' || c == '\\';
    };
    // With no flags set, the name $1,a starts out as a single backslash, then gains $1, an escaped
    // comma and the a, which gives \$1\,a.
    for (const char *p = text; *p; ++p) {
        if (special(*p))
            out.push_back('\\');
        out.push_back(*p);
    }
    return out;
}

// Writes a float with up to six decimals. Trailing zeros go but the point stays, so 3 becomes "3."
// and still differs from the text of a long. With g_kiv_floatcorrect set, digits that look like
// single-precision rounding noise are tidied as well.
std::string float_text(double value)
{
    // The largest double takes 309 digits in fixed form. With sign, point and six decimals that
    // makes 317 characters, which fits.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    std::string t = res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0.");
    size_t dot = t.find('.');
    if (dot == std::string::npos)
        return t; // inf, nan
    while (t.size() > dot + 1 && t.back() == '0')
        t.pop_back();
    // The bound keeps the cast below within the range of long long, which ends near 9.22e18; a
    // cast beyond it would be undefined.
    if (!g_kiv_floatcorrect || !std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return t;
    long long ip = static_cast<long long>(value);
    // Values between -2 and 2 keep their digits as printed.
    if (ip > -2 && ip < 2)
        return t;
    size_t frac = t.size() - dot - 1;
    // Fewer than five decimals left after the zeros were removed means there is no noise to tidy.
    // This also ensures that the four digits read next exist.
    if (frac < 5)
        return t;
    char d1 = t[dot + 1], d2 = t[dot + 2], d3 = t[dot + 3], d4 = t[dot + 4];
    if (d2 == '9' && d3 == '9') {
        // All three leading decimals are 9, so the value moves to the next whole number away from
        // zero: 5.99999 gives "6." and -5.99999 gives "-6.".
        if (d1 == '9')
            return std::to_string(ip < 0 ? ip - 1 : ip + 1) + ".";
        // The first decimal is below 9 here, so adding one still gives a digit. The float nearest
        // to 100.1 prints as 100.099998 and becomes 100.1.
        t[dot + 1] = static_cast<char>(d1 + 1);
        t.resize(dot + 2);
    } else if (d3 == '9' && (d4 == '8' || d4 == '9')) {
        // Rounds up at the second decimal: 12.34999 becomes 12.35. A second decimal of 9 went to
        // the branch above, so adding one cannot pass '9'.
        t[dot + 2] = static_cast<char>(d2 + 1);
        t.resize(dot + 3);
    } else if (d2 == '0' && d3 == '0') {
        // Zeros in the second and third decimals end the text early: 200.300003 becomes 200.3, and
        // 200.000015 becomes "200.".
        t.resize(d1 == '0' ? dot + 1 : dot + 2);
    } else if (d3 == '0' && d4 == '0') {
        // Here two decimals count: 12.250004 becomes 12.25.
        t.resize(dot + 3);
    }
    return t;
}

// Appends the text of a single atom. Spaces between atoms are left to the caller, because they
// depend on both neighbours; binbuf_totext adds them.
void append_item(std::string &out, const t_atom &a, long flags)
{
    char buf[64];
    switch (a.a_type) {
    case A_LONG:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.a_w.w_long));
        out += buf;
        break;
    case A_FLOAT:
        out += float_text(a.a_w.w_float);
        break;
    case A_SYM: {
        std::string e = escape(a.a_w.w_sym ? a.a_w.w_sym->name : "", flags);
        // Quoted when the tokenizer would otherwise split it, lose it (empty)
        // or read it as a number.
        bool quote = e.empty() || reads_as_number(e);
        for (char c : e)
            if (is_blank(c)) {
                quote = true;
                break;
            }
        // The symbol 12 is written in quotes, or it would come back as a long. The symbol a,b
        // needs no quotes, since its comma is escaped.
        if (quote)
            append_quoted(out, e);
        else
            out += e;
        break;
    }
    case A_OBJ: {
        // Only the class name of an object goes into the text, so reading that text back does not
        // restore the object.
        symbol *cn = a.a_w.w_obj ? object_classname(a.a_w.w_obj) : nullptr;
        out += "(";
        out += cn ? cn->name : "(null)";
        out += ")";
        break;
    }
    case A_SEMI:
        // The line end inside message text is a carriage return. binbuf_writefiletype passes the
        // text through native_lines, so files get a newline instead.
        out += ";\r";
        break;
    case A_COMMA:
        out += ",";
        break;
    case A_DOLLAR:
        std::snprintf(buf, sizeof buf, "$%lld", static_cast<long long>(a.a_w.w_long));
        out += buf;
        break;
    case A_DOLLSYM:
        // The dollar sign is added outside escape, which would put a backslash before a leading
        // "$1" and turn the argument into plain text.
        out += "$";
        out += escape(a.a_w.w_sym ? a.a_w.w_sym->name : "", flags);
        break;
    default:
        out += "???";
        break;
    }
}

// Turns a carriage return, alone or followed by a newline, into one newline and copies the rest.
// The result is never longer than the input, so one reserve is enough.
std::string native_lines(const char *p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '\r') {
            out.push_back('\n');
            // Takes the newline of a CR LF pair along with its CR, or one line end would become
            // two. The data has a length and no terminator, hence the bound check.
            if (i + 1 < n && p[i + 1] == '\n')
                i++;
        } else {
            out.push_back(p[i]);
        }
    }
    return out;
}

} // namespace kiv::binbuf

using namespace kiv::binbuf;

namespace {

// Atoms collected before one call to append, which limits both the number of calls and the size of
// the batch.
constexpr long kBatch = 4096;

// Whether bytes are UTF-8 once any NUL bytes among them are set aside: a
// NUL never belongs to a multi-byte sequence, so each run between NULs is
// judged alone.
bool utf8_with_nuls(const char *p, long n)
{
    long start = 0;
    // The loop runs one step past the data, so that the end closes the last run just as a NUL
    // would. p[n] itself is not read, as i < n is tested first.
    for (long i = 0; i <= n; ++i) {
        if (i < n && p[i] != 0)
            continue;
        if (i > start && !charset_isvalidutf8(p + start, i - start, nullptr))
            return false;
        start = i + 1;
    }
    return true;
}

// Parses text into the buffer; separators become symbols when asked.
short parse_text(t_binbuf *b, const char *text, long length, bool separatorsAsSymbols)
{
    g_binbuf_error = 0;
    // Declared outside the block because text and the cursor point into it until the last token is
    // read.
    std::string converted;
    // Text that is not valid UTF-8 as a whole is taken for MacRoman and converted before any token
    // is read.
    if (length > 0 && !charset_isvalidutf8(text, length, nullptr)) {
        long outlen = 0;
        char *u = charset_macromantoutf8(text, length, &outlen);
        if (!u) {
            make_empty(b);
            return 1;
        }
        converted.reserve(static_cast<size_t>(outlen));
        // Just converted text comes through here, so curly quotes in text that was valid UTF-8
        // from the start remain ordinary characters.
        for (long i = 0; i < outlen; i++) {
            // Curly single quotes were the old quoting marks.
            if (i + 2 < outlen && (unsigned char)u[i] == 0xE2 && (unsigned char)u[i + 1] == 0x80 &&
                ((unsigned char)u[i + 2] == 0x98 || (unsigned char)u[i + 2] == 0x99)) {
                converted.push_back('"');
                // The quote mark takes three bytes; the loop's own step passes the third.
                i += 2;
            } else {
                converted.push_back(u[i]);
            }
        }
        sysmem_freeptr(u);
        text = converted.data();
        length = static_cast<long>(converted.size());
    }
    // The reader ends each token it writes: no need to clear 32 KB per text.
    std::unique_ptr<char[]> token(new char[KIV_TOKEN_BUFSIZE]);
    std::vector<t_atom> batch;
    batch.reserve(kBatch);
    char *cursor = const_cast<char *>(text);
    t_atom_long pos = 0;
    t_atom a;
    symbol *semi = gensym(";"), *comma = gensym(",");
    for (;;) {
        bool more = length > 0 && readatom(token.get(), &cursor, &pos, length, &a) != 0;
        if (more) {
            if (separatorsAsSymbols && (a.a_type == A_SEMI || a.a_type == A_COMMA)) {
                // The symbol is chosen before the type is overwritten, because the choice depends
                // on the old type.
                a.a_w.w_sym = a.a_type == A_SEMI ? semi : comma;
                a.a_type = A_SYM;
            }
            batch.push_back(a);
        }
        // Flushes a full batch, or the rest at the end: 5000 atoms go in as 4096 and then 904.
        // After exactly 4096 the last pass finds an empty batch and appends nothing.
        if ((!more && !batch.empty()) || static_cast<long>(batch.size()) == kBatch) {
            // A failure empties the whole buffer. When called from binbuf_addtext, that includes
            // the atoms it held before.
            if (append(b, static_cast<long>(batch.size()), batch.data(), true, true) != 0 || g_binbuf_error) {
                make_empty(b);
                return 1;
            }
            batch.clear();
        }
        if (!more)
            break;
    }
    return 0;
}

// Appends the atoms of the open tool file read, a batch at a time, and
// closes the read; false when an append failed.
bool read_toolfile_atoms(t_binbuf *b, bool presized)
{
    std::vector<t_atom> batch;
    batch.reserve(kBatch);
    t_atom a;
    bool ok = true;
    for (;;) {
        // bf_getatom works on the shared read that bf_openfromtoolfile set up, so that call has to
        // come first. A nonzero result ends the loop, and the atoms before it are kept.
        bool more = bf_getatom(&a) == 0;
        if (more)
            batch.push_back(a);
        if ((!more && !batch.empty()) || static_cast<long>(batch.size()) == kBatch) {
            if (append(b, static_cast<long>(batch.size()), batch.data(), true, presized) != 0) {
                ok = false;
                break;
            }
            batch.clear();
        }
        if (!more)
            break;
    }
    // The loop is left by break even after a failed append, so the tool file is released either
    // way.
    bf_closeread();
    return ok;
}

// Reads a whole file into a new handle; 0, or a file error number.
int read_file(const char *name, short path, t_handle *out)
{
    // Done before anything is opened, since binbuf_read calls postRefusal when this function fails
    // and should not hear about an earlier file.
    kiv::files::clearRefusal();
    // A collective's entries have no path of their own on disk.
    if (path >= PATH_COLLECTIVE_FIRST) {
        t_sysfile *f = nullptr;
        if (short err = path_opensysfile(name, path, &f, PATH_READ_PERM))
            return err;
        // The result is kept until the file is closed, so a failed read closes it too.
        short err = sysfile_readtohandle(f, out);
        sysfile_close(f);
        return err;
    }
    std::string full;
    if (int err = kiv::fileops::file_system_path(name, path, full))
        return err;
    std::string data;
    if (short err = kiv::files::readRegular(full.c_str(), kiv::files::kDocumentLimit, data))
        return err;
    // Allocated after the file has been read, so the earlier error returns have no handle to free.
    // An empty file still gives a handle, of size 0.
    t_handle h = sysmem_newhandle(data.size());
    if (!h)
        return -108;
    if (!data.empty())
        std::memcpy(*h, data.data(), data.size());
    *out = h;
    return 0;
}

// Replaces the file whole (a failed write leaves the old file); 0, or a file
// error number.
int replace_file(const char *name, short path, const std::string &bytes)
{
    std::string full;
    if (int err = kiv::fileops::file_system_path(name, path, full))
        return err;
    // Splits at the last slash: "/a/b.txt" gives the folder "/a" and the name "b.txt".
    size_t slash = full.rfind('/');
    return kiv::prefs::replaceFile(full.substr(0, slash), full.c_str() + slash + 1, bytes.data(), bytes.size());
}

// A file binbuf_read gives up on: "NAME: WHY" on the console, unless its
// opener says it.
void fileComplaint(const char *filename, const char *why)
{
    kiv::files::complain(filename, {why, std::string(filename) + ": " + why, ""});
}

} // namespace

extern "C" {

// Writes the whole buffer as text into the caller's handle. The text gets no terminating NUL, so
// callers depend on *size. On failure the handle is cut to one byte, *size is 0 and the result is
// 1.
short binbuf_totext(void *x, t_handle h, t_ptr_size *size)
{
    if (!x || !h)
        return 1;
    t_binbuf *b = static_cast<t_binbuf *>(x);
    std::string text;
    // Growing the string can throw, and an exception must not pass through the C interface; it
    // becomes result 1.
    try {
        long ti = 0, vo = 0;
        t_atom a;
        // -1 stands for no atom yet, which keeps a space from being put in front of the first one.
        int prev = -1;
        while (binbuf_getatom(b, &ti, &vo, &a) == 0) {
            if (prev != -1 && spaced(prev, a.a_type))
                text.push_back(' ');
            append_item(text, a, 0);
            prev = a.a_type;
        }
    } catch (...) {
        text.clear();
        sysmem_resizehandle(h, 1);
        if (size)
            *size = 0;
        return 1;
    }
    if (sysmem_resizehandle(h, text.size()) != 0) {
        sysmem_resizehandle(h, 1);
        if (size)
            *size = 0;
        return 1;
    }
    if (!text.empty())
        std::memcpy(*h, text.data(), text.size());
    if (size)
        *size = text.size();
    return 0;
}

// Replaces the contents. The buffer is emptied before the input is checked, so a null handle or a
// length of 0 leaves it empty and counts as success.
short binbuf_text(void *x, t_handle h, long length)
{
    if (!x)
        return 1;
    make_empty(static_cast<t_binbuf *>(x));
    if (!h || length <= 0)
        return 0;
    try {
        return parse_text(static_cast<t_binbuf *>(x), *h, length, false);
    } catch (...) {
        make_empty(static_cast<t_binbuf *>(x));
        return 1;
    }
}

// Adds to the contents. Unlike in binbuf_text, semicolons and commas become ordinary symbols, and
// empty input leaves the buffer as it was.
short binbuf_addtext(void *x, t_handle h, long length)
{
    if (!x)
        return 1;
    g_binbuf_error = 0;
    if (!h || length <= 0)
        return 0;
    try {
        return parse_text(static_cast<t_binbuf *>(x), *h, length, true);
    } catch (...) {
        make_empty(static_cast<t_binbuf *>(x));
        return 1;
    }
}

// Replaces the contents with a file's. The buffer is emptied first, so a failed read does not
// leave the old atoms behind. Binary files go through the shared reader of atoms; text files are
// loaded whole and passed to binbuf_text.
short binbuf_read(void *x, const char *filename, short path, short binary)
{
    if (!x || !filename)
        return 1;
    t_binbuf *b = static_cast<t_binbuf *>(x);
    make_empty(b);
    g_binbuf_error = 0;
    if (binary) {
        short newformat = 1;
        t_toolfile *tf = bf_chktype(filename, path, &newformat);
        if (!tf)
            return 1; // the open or read error is posted
        if (!newformat) {
            fileComplaint(filename, "can't read old format files");
            freeobject(tf);
            return 1;
        }
        // After success the shared reader holds tf, and bf_closeread frees it. Until then it
        // belongs to this function, so both error branches free it.
        if (bf_openfromtoolfile(tf, 1) != 0) {
            fileComplaint(filename, "bad magic number");
            freeobject(tf);
            return -1;
        }
        sysmem_resizehandle(b->b_storage, 4096);
        if (!read_toolfile_atoms(b, true)) {
            make_empty(b);
            return 1;
        }
        return 0;
    }
    t_handle h = nullptr;
    int err = read_file(filename, path, &h);
    if (err) {
        // The general message with the error number appears just when postRefusal reports that it
        // had nothing to post.
        if (!kiv::files::postRefusal(filename))
            kiv::files::complain(filename, {"could not be read (error " + std::to_string(err) + ")",
                                            std::string(filename) + ": can't load, error " + std::to_string(err), ""});
        return -1;
    }
    short r = binbuf_text(x, h, static_cast<long>(sysmem_handlesize(h)));
    // Freed before the result is looked at, so success and failure both release it.
    sysmem_freehandle(h);
    if (r) {
        fileComplaint(filename, "can't load, out of memory");
        return -1;
    }
    return 0;
}

// Both forms build the new file in full before it takes the target's place. The last parameter, a
// type code, is unused.
short binbuf_writefiletype(void *x, const char *filename, short path, short binary, t_fourcc)
{
    if (!x || !filename)
        return 1;
    if (binary) {
        if (bf_opentowrite(filename, path, 1) != 0)
            return 1; // "error creating file" is posted
        long ti = 0, vo = 0, pos = 0;
        t_atom a;
        // bf_putatom returns nothing and ignores pos. Write errors show up in the result of
        // bf_closewrite.
        while (binbuf_getatom(x, &ti, &vo, &a) == 0)
            bf_putatom(&a, &pos);
        if (bf_closewrite() != 0) {
            kiv_error("%s: error %d writing file", filename, static_cast<int>(g_kiv_file_error));
            return 1;
        }
        return 0;
    }
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    if (!h || binbuf_totext(x, h, &size) != 0) {
        if (h)
            sysmem_freehandle(h);
        kiv_error("%s: out of memory before writing file", filename);
        return 1;
    }
    std::string lines = native_lines(*h, size);
    sysmem_freehandle(h);
    int err = replace_file(filename, path, lines);
    if (err) {
        kiv_error("%s: error %d creating file", filename, err);
        return 1;
    }
    return 0;
}

short binbuf_write(void *x, const char *filename, short path, short binary)
{
    return binbuf_writefiletype(x, filename, path, binary, binary ? 0x6B697662 /* 'kivb' */ : 0x54455854 /* 'TEXT' */);
}

// Appends binary atoms from memory to what the buffer already holds, without emptying it first. A
// bad header leaves the buffer unchanged, while a failed append empties it. The handle is not
// freed here.
short binbuf_newread(void *x, const char *filename, t_handle h, long length)
{
    if (!x || !h)
        return 1;
    const char *name = filename ? filename : "";
    t_toolfile *tf = toolfile_fromhandle(h, length);
    if (!tf || bf_openfromtoolfile(tf, 1) != 0) {
        if (tf)
            freeobject(tf);
        kiv_error("%s: error reading file", name);
        return 1;
    }
    t_binbuf *b = static_cast<t_binbuf *>(x);
    g_binbuf_error = 0;
    if (!read_toolfile_atoms(b, false)) {
        make_empty(b);
        kiv_error("%s: error reading file", name);
        return 1;
    }
    return 0;
}

short binbuf_binread(void *, const char *filename)
{
    kiv_error("%s: can't read old format files", filename ? filename : "");
    return 1;
}

// Loads a text file as UTF-8 with newline line ends. *h and *size are set on success only, and the
// new handle then belongs to the caller.
short readtohandle(const char *filename, short path, t_handle *h, long *size)
{
    if (!filename || !h)
        return 1;
    t_handle raw = nullptr;
    int err = read_file(filename, path, &raw);
    // read_file returns this number when it cannot allocate the handle, so memory trouble gets its
    // own message.
    if (err == -108) {
        ouchstring("Not enough memory to open %s", filename);
        return 1;
    }
    if (err) {
        kiv_error("%s: can't open", filename);
        return 1;
    }
    std::string text;
    const char *bytes = *raw;
    long rawsize = static_cast<long>(sysmem_handlesize(raw));
    // The mark says UTF-8 whatever follows: it goes before the rest is
    // judged, else one bad byte after it makes the mark itself MacRoman.
    if (rawsize >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
        // The mark is dropped from the result: EF BB BF 48 69 leaves 48 69, and the size goes from
        // 5 to 2.
        bytes += 3;
        rawsize -= 3;
    }
    // NUL bytes do not count against UTF-8 here, whereas parse_text judges its text in one piece.
    if (rawsize > 0 && !utf8_with_nuls(bytes, rawsize)) {
        long outlen = 0;
        char *u = charset_macromantoutf8(bytes, rawsize, &outlen);
        if (!u) {
            sysmem_freehandle(raw);
            kiv_error("%s: read failed", filename);
            return 1;
        }
        text = native_lines(u, static_cast<size_t>(outlen));
        sysmem_freeptr(u);
    } else {
        text = native_lines(bytes, static_cast<size_t>(rawsize));
    }
    // Freed only after text is built, because bytes points into this handle.
    sysmem_freehandle(raw);
    t_handle out = sysmem_newhandle(text.size());
    if (!out) {
        ouchstring("Not enough memory to open %s", filename);
        return 1;
    }
    if (!text.empty())
        std::memcpy(*out, text.data(), text.size());
    *h = out;
    if (size)
        *size = static_cast<long>(text.size());
    return 0;
}

} // extern "C"
