// The "yaml" class over libyaml: a YAML file read into a dictionary and a
// dictionary written as YAML. Maps become dictionaries, sequences atom
// arrays, plain scalars numbers (YAML's core schema: integers, floats,
// .inf/.nan, true/false as 1/0, null as an empty atom) or strings, quoted
// scalars strings. Written strings that would read back as something else
// are quoted.
//
// The document is read into a tree first, where an alias is one more
// reference to the node it names; only when the tree with every alias spelled
// out stays within bounds of depth and size are the dictionaries made, so a
// file of nested aliases ("billion laughs") is refused before it costs
// anything.
#include "core/files/yaml_internal.h"

#include <yaml.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/files/fileops_internal.h"
#include "core/files/regularfile_internal.h"
#include "core/files/replacefile_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/filehandle.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace kiv::yaml {

namespace {

// The stop at void (*)() is a cast GCC's function type warning accepts. The argument types are
// lost here, so whoever calls the method must pass exactly what the function declares.
template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// ---- reading ----

struct Node {
    enum Kind { Scalar, Map, Seq } kind = Scalar;
    // Only scalars fill this; libyaml has already removed quotes and decoded escapes.
    std::string text;
    bool resolve = false; // a plain scalar without a tag: may be a number
    std::vector<std::shared_ptr<Node>> items; // a map's keys and values in turn
    // A list of two scalars counts 3, and a list holding ten aliases to it counts 1 + 10 * 3 = 31,
    // although only two list nodes exist in memory.
    size_t expanded = 1;  // nodes with every alias spelled out (saturating)
    // A scalar or an empty collection is 1; any other collection is one more than its tallest
    // child.
    int height = 1;
};
using NodeP = std::shared_ptr<Node>;

// Two counts of at most 2^60 add up to at most 2^61, which still fits 64 bits, so the sum cannot
// wrap before it is capped.
constexpr size_t kSaturated = size_t(1) << 60;

// The full form in which libyaml reports the shorthand "!!str".
const char kStrTag[] = "tag:yaml.org,2002:str";

// True when the range is non-empty and holds digits of the base only. Refusing the empty range is
// what keeps a lone "-" a string in resolvePlain.
bool isDigits(const char *s, const char *e, int base)
{
    if (s == e)
        return false;
    for (; s < e; s++) {
        const char c = *s;
        // The cast matters: isxdigit is undefined for negative values, which bytes of UTF-8 text
        // become where char is signed.
        const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                        : base == 8 ? c >= '0' && c <= '7'
                                    : c >= '0' && c <= '9';
        if (!ok)
            return false;
    }
    return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isFloat(const std::string &t)
{
    // The end comes from the size and not from the terminator, so a zero byte inside the text
    // makes the match fail instead of ending it early.
    const char *s = t.c_str(), *e = s + t.size();
    if (s < e && (*s == '-' || *s == '+'))
        s++;
    const char *digits = s;
    while (s < e && *s >= '0' && *s <= '9')
        s++;
    // Digits on one side of the point are enough: "1." and ".5" pass, "." and "-." do not.
    bool mantissa = s > digits;
    if (s < e && *s == '.') {
        s++;
        const char *frac = s;
        while (s < e && *s >= '0' && *s <= '9')
            s++;
        mantissa = mantissa || s > frac;
    }
    if (!mantissa)
        return false;
    if (s < e && (*s == 'e' || *s == 'E')) {
        s++;
        if (s < e && (*s == '-' || *s == '+'))
            s++;
        // The exponent must have digits and run to the end, so "1e", "1e+" and "1e5x" stay
        // strings.
        if (!isDigits(s, e, 10))
            return false;
        s = e;
    }
    // Anything left over refuses the text: for "1.2.3" the scan stops at the second point.
    return s == e;
}

bool oneOf(const std::string &t, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (t == w)
            return true;
    return false;
}

// What a plain scalar stands for; false when it is a string.
bool resolvePlain(const std::string &t, t_atom &a)
{
    // The order of the tests decides the type, from fixed words over integers to floats. The atom
    // is written only on the paths that return true, so after false the caller's atom is as it
    // was.
    if (oneOf(t, {"", "~", "null", "Null", "NULL"})) {
        a.a_type = A_NOTHING;
        a.a_w.w_long = 0;
        return true;
    }
    if (oneOf(t, {"true", "True", "TRUE"})) {
        atom_setlong(&a, 1);
        return true;
    }
    if (oneOf(t, {"false", "False", "FALSE"})) {
        atom_setlong(&a, 0);
        return true;
    }
    const char *s = t.c_str(), *e = s + t.size();
    // Skips one sign. The infinities are compared without it, so "-.inf" and "+.inf" are numbers,
    // while .nan is compared with the whole text and "-.nan" stays a string.
    const char *body = s + (*s == '-' || *s == '+');
    if (oneOf(std::string(body), {".inf", ".Inf", ".INF"})) {
        atom_setfloat(&a, *s == '-' ? -HUGE_VAL : HUGE_VAL);
        return true;
    }
    if (oneOf(t, {".nan", ".NaN", ".NAN"})) {
        atom_setfloat(&a, std::nan(""));
        return true;
    }
    // Leading zeros do not mean octal here: "010" is 10.
    if (isDigits(body, e, 10)) {
        // strtoll sets errno on overflow but does not clear it on success, so a stale value would
        // turn a good integer into a float.
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(s, &end, 10);
        if (errno == 0 && end == e) {
            atom_setlong(&a, v);
            return true;
        }
        // For example 9223372036854775808, one past the largest 64-bit integer, becomes a float
        // near 9.22e18.
        atom_setfloat(&a, std::strtod(s, nullptr)); // beyond 64 bits
        return true;
    }
    // "0x1F" gives 31 and "0o17" gives 15. The prefix has to come first, so a signed "-0x10" is
    // not taken here and ends up a string.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o')) {
        const int base = t[1] == 'x' ? 16 : 8;
        uint64_t v = 0;
        auto r = std::from_chars(s + 2, e, v, base);
        // A hexadecimal or octal value above INT64_MAX stays a string, unlike a decimal one, which
        // becomes a float.
        if (isDigits(s + 2, e, base) && r.ec == std::errc() && r.ptr == e && v <= uint64_t(INT64_MAX)) {
            atom_setlong(&a, t_atom_long(v));
            return true;
        }
        return false;
    }
    // Plain runs of digits have returned above, so what matches here has a point or an exponent.
    if (isFloat(t)) {
        atom_setfloat(&a, std::strtod(s, nullptr));
        return true;
    }
    return false;
}

// Releases what the atom owns, which is something only for objects, and resets the type so that a
// second call does nothing.
void freeAtom(t_atom &a)
{
    if (a.a_type == A_OBJ && a.a_w.w_obj)
        object_free(a.a_w.w_obj);
    a.a_type = A_NOTHING;
}

// The kernel's value of a node whose depth and size were checked.
bool toAtom(const Node &n, t_atom &out, std::string &error)
{
    // The recursion ends because parseTree bounds the height and registers an anchor only after
    // its node is closed, so the tree has no cycles. A node reached through several aliases is
    // converted once for each, so no two containers share an object.
    if (n.kind == Node::Scalar) {
        // When resolvePlain declines, the text falls through and becomes a string object like a
        // quoted one.
        if (n.resolve && resolvePlain(n.text, out))
            return true;
        t_object *s = string_new(n.text.c_str());
        if (!s) {
            error = "out of memory";
            return false;
        }
        atom_setobj(&out, s);
        return true;
    }
    if (n.kind == Node::Map) {
        t_dictionary *d = dictionary_new();
        if (!d) {
            error = "out of memory";
            return false;
        }
        // The dictionary goes into out at once so that the failure exits below can release it with
        // freeAtom.
        atom_setobj(&out, d);
        // Even positions are keys, odd ones values. Testing i + 1 also avoids subtracting from an
        // unsigned size of 0 for an empty map. Keys are taken by their text, so a key 1 is the
        // symbol "1".
        for (size_t i = 0; i + 1 < n.items.size(); i += 2) {
            t_atom v;
            // A failed toAtom leaves nothing to free in its result: a map releases its dictionary
            // first, a scalar or sequence has not set it. Hence v is not freed here.
            if (!toAtom(*n.items[i + 1], v, error)) {
                freeAtom(out);
                return false;
            }
            // A repeated key keeps its first place and its last value.
            if (dictionary_appendatom(d, gensym(n.items[i]->text.c_str()), &v) != KERNEL_ERR_NONE) {
                // The value did not get into the dictionary, so it is released separately.
                freeAtom(v);
                freeAtom(out);
                error = "out of memory";
                return false;
            }
        }
        return true;
    }
    // The children are gathered here first, so that if one fails those already made can be
    // released.
    std::vector<t_atom> atoms;
    atoms.reserve(n.items.size());
    for (const NodeP &item : n.items) {
        t_atom v;
        if (!toAtom(*item, v, error)) {
            for (t_atom &a : atoms)
                freeAtom(a);
            return false;
        }
        atoms.push_back(v);
    }
    t_atomarray *arr = atomarray_new(long(atoms.size()), atoms.data());
    // The size is compared as well, so an array object that came back without all its atoms counts
    // as a failure too.
    if (!arr || atomarray_getsize(arr) != t_atom_long(atoms.size())) {
        // At this point the array does not have the free-children flag, so the atoms are released
        // by the loop that follows and only once.
        if (arr)
            object_free(arr);
        for (t_atom &a : atoms)
            freeAtom(a);
        error = "out of memory";
        return false;
    }
    // From here the array owns the objects in it, which is why this waits until nothing can fail
    // any more.
    atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
    atom_setobj(&out, arr);
    return true;
}

// Joins the parser's problem, its context and the place.
std::string problemOf(const yaml_parser_t &p)
{
    std::string why = p.problem ? p.problem : "unreadable YAML";
    if (p.context) {
        why += " ";
        why += p.context;
    }
    char at[64];
    std::snprintf(at, sizeof at, " (line %zu, column %zu)", p.problem_mark.line + 1, p.problem_mark.column + 1);
    return why + at;
}

// Deletes the parser on each way out of parseTree. The flag is set only after a successful
// initialize, since p starts out as raw storage.
struct Parser {
    yaml_parser_t p;
    bool made = false;
    ~Parser()
    {
        if (made)
            yaml_parser_delete(&p);
    }
};

// Lives for one turn of the loop, so the event's strings are released at the end of that turn;
// whatever the tree needs is copied before.
struct Event {
    yaml_event_t e;
    bool made = false;
    ~Event()
    {
        if (made)
            yaml_event_delete(&e);
    }
};

// The first document of the text as a tree; null and why when it cannot be
// read or breaks a bound.
NodeP parseTree(const char *text, size_t size, std::string &error)
{
    Parser parser;
    if (!yaml_parser_initialize(&parser.p)) {
        error = "no YAML parser";
        return nullptr;
    }
    parser.made = true;
    // libyaml keeps the pointer instead of copying the text, so the text must outlive the parser.
    yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char *>(text), size);

    // A collection whose end event has not come yet, with the anchor it will be registered under.
    struct Open {
        NodeP node;
        std::string anchor;
    };
    // The stack of open collections replaces recursion; its last element is the parent of the next
    // node.
    std::vector<Open> open;
    std::map<std::string, NodeP> anchors;
    NodeP root;
    // Nodes written in the text so far; aliases are not counted, which makes this the base for the
    // alias limit.
    size_t spelled = 0;

    // Hangs a finished node into the innermost open collection, or makes it the root if none is
    // open. An even number of items in a map means a key is due, and an alias to a collection is
    // refused there just like a collection written out.
    auto add = [&](const NodeP &n) -> bool {
        if (open.empty()) {
            root = n;
            return true;
        }
        Node &parent = *open.back().node;
        // Keys name dictionary entries: only a scalar can.
        if (parent.kind == Node::Map && parent.items.size() % 2 == 0 && n->kind != Node::Scalar) {
            error = "a key that is not a scalar";
            return false;
        }
        parent.items.push_back(n);
        return true;
    };
    // No anchor becomes an empty text, which cannot clash because YAML anchors are not empty.
    auto anchorOf = [](const yaml_char_t *a) { return a ? std::string(reinterpret_cast<const char *>(a)) : ""; };

    for (;;) {
        Event ev;
        if (!yaml_parser_parse(&parser.p, &ev.e)) {
            error = problemOf(parser.p);
            return nullptr;
        }
        ev.made = true;
        switch (ev.e.type) {
        // The end of the first document stops the reading, so further documents are not looked at.
        // With no document at all, root is still null and error empty, which read turns into its
        // own message.
        case YAML_STREAM_END_EVENT:
        case YAML_DOCUMENT_END_EVENT:
            return root;
        case YAML_ALIAS_EVENT: {
            auto it = anchors.find(anchorOf(ev.e.data.alias.anchor));
            if (it == anchors.end()) {
                error = "an alias to no anchor: " + anchorOf(ev.e.data.alias.anchor);
                return nullptr;
            }
            // The alias shares the node and leaves spelled alone; its weight shows when the parent
            // closes and sums up its children.
            if (!add(it->second))
                return nullptr;
            break;
        }
        case YAML_SCALAR_EVENT: {
            auto n = std::make_shared<Node>();
            const auto &s = ev.e.data.scalar;
            // Assigned with its length because a quoted scalar may contain zero bytes.
            n->text.assign(reinterpret_cast<const char *>(s.value), s.length);
            const char *tag = reinterpret_cast<const char *>(s.tag);
            // "!!str" and the bare "!" make a plain scalar a string.
            n->resolve = s.style == YAML_PLAIN_SCALAR_STYLE && !(tag && (!std::strcmp(tag, kStrTag) || !std::strcmp(tag, "!")));
            spelled++;
            // A later anchor of the same name replaces the earlier one, so an alias means the
            // latest node before it.
            if (s.anchor)
                anchors[anchorOf(s.anchor)] = n;
            if (!add(n))
                return nullptr;
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            // Limits what is nested literally and with it the size of the stack; depth gained
            // through aliases is caught at the end event.
            if (open.size() >= size_t(kMaxDepth)) {
                error = "nested too deep";
                return nullptr;
            }
            auto n = std::make_shared<Node>();
            const bool map = ev.e.type == YAML_MAPPING_START_EVENT;
            n->kind = map ? Node::Map : Node::Seq;
            spelled++;
            // The anchor names the node once it is whole, so no alias can
            // reach into a node from inside it.
            open.push_back({n, anchorOf(map ? ev.e.data.mapping_start.anchor : ev.e.data.sequence_start.anchor)});
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
            // The collection must leave the stack before add runs, or it would be added to itself
            // instead of its parent. libyaml pairs start and end events, so the stack is not empty
            // here.
            Open o = std::move(open.back());
            open.pop_back();
            Node &n = *o.node;
            // The children are complete by now, so their counts are final and one pass is enough.
            for (const NodeP &c : n.items) {
                n.expanded = std::min(kSaturated, n.expanded + c->expanded);
                n.height = std::max(n.height, c->height + 1);
            }
            // Scalars count as a level: 255 nested lists around a scalar have height 256 and pass,
            // 256 of them have 257 and fail.
            if (n.height > kMaxDepth) {
                error = "nested too deep";
                return nullptr;
            }
            // A list of ten scalars weighs 11, a list of ten aliases to it 111, and the next
            // levels 1111, 11111 and 111111. The last exceeds the 100000 extra nodes although only
            // a few are spelled out.
            if (n.expanded > spelled + kMaxAliasNodes) {
                error = "aliases make the document too large";
                return nullptr;
            }
            // Registered after both checks, so an alias can only name a node within bounds.
            if (!o.anchor.empty())
                anchors[o.anchor] = o.node;
            if (!add(o.node))
                return nullptr;
            break;
        }
        default:
            break;
        }
    }
}

// ---- writing ----

struct Emitter {
    yaml_emitter_t e;
    bool made = false;
    // Must be set before the first event is emitted, because sink appends to it.
    std::string *out = nullptr;
    std::string error;
    ~Emitter()
    {
        if (made)
            yaml_emitter_delete(&e);
    }

    // Called by libyaml whenever it flushes its buffer; 1 reports success.
    static int sink(void *data, unsigned char *buffer, size_t size)
    {
        static_cast<Emitter *>(data)->out->append(reinterpret_cast<const char *>(buffer), size);
        return 1;
    }

    // Takes the event together with its initializer's result, so a call site can fill and send it
    // in one expression. The event is not deleted here: yaml_emitter_emit takes it over, even when
    // it fails. A reason already in error is kept over the general one.
    bool emit(yaml_event_t &ev, int initialized)
    {
        if (!initialized) {
            if (error.empty())
                error = "out of memory";
            return false;
        }
        if (!yaml_emitter_emit(&e, &ev)) {
            if (error.empty())
                error = e.problem ? e.problem : "the YAML emitter failed";
            return false;
        }
        return true;
    }

    bool scalar(const char *text, size_t n, bool plainOnly)
    {
        // libyaml takes the length as an int, so a longer text would be cut or turn negative in
        // the cast below.
        if (n > size_t(INT32_MAX)) {
            error = "a text too long";
            return false;
        }
        yaml_event_t ev;
        // A string is written plain only when it reads back as the same string.
        t_atom probe;
        // The string "12" or "true" would resolve to a number, so the plain style is forbidden and
        // the emitter quotes it. Values made by number skip the test, since they are meant to
        // resolve.
        const bool plainReadsBack = plainOnly || !resolvePlain(std::string(text, n), probe);
        // The quoted form may always go without a tag; libyaml refuses an untagged scalar for
        // which neither form is allowed.
        int ok = yaml_scalar_event_initialize(&ev, nullptr, nullptr, reinterpret_cast<const yaml_char_t *>(text),
                                              int(n), plainReadsBack ? 1 : 0, 1,
                                              plainOnly ? YAML_PLAIN_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE);
        if (!ok && error.empty())
            error = "a text that is not UTF-8";
        return emit(ev, ok);
    }

    // A null text is written as an empty string, which comes out quoted because an empty plain
    // scalar would read back as null.
    bool text(const char *s) { return scalar(s ? s : "", s ? std::strlen(s) : 0, false); }

    // std::to_chars gives the shortest digits that read back as the same double, whatever the
    // locale.
    bool number(const t_atom &a)
    {
        char buf[64];
        std::to_chars_result r;
        if (a.a_type == A_LONG) {
            r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(a.a_w.w_long));
        } else {
            const double f = a.a_w.w_float;
            // to_chars would write "nan" and "inf", which resolvePlain takes for strings.
            if (std::isnan(f))
                return scalar(".nan", 4, true);
            if (std::isinf(f))
                return f < 0 ? scalar("-.inf", 5, true) : scalar(".inf", 4, true);
            // Three bytes are held back for the ".0" below: 5 becomes "5.0", while 1e+22 already
            // has its exponent.
            r = std::to_chars(buf, buf + sizeof buf - 3, f);
            // A float keeps a point or an exponent, so it reads back a float.
            if (!std::memchr(buf, '.', size_t(r.ptr - buf)) && !std::memchr(buf, 'e', size_t(r.ptr - buf))) {
                *r.ptr++ = '.';
                *r.ptr++ = '0';
            }
        }
        return scalar(buf, size_t(r.ptr - buf), true);
    }

    bool value(const t_atom &a, int depth);

    bool dictionary(t_dictionary *d, int depth)
    {
        yaml_event_t ev;
        if (!emit(ev, yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE)))
            return false;
        // The callback is a plain function pointer and cannot capture, so its state travels
        // through this struct.
        struct Walk {
            Emitter *self;
            int depth;
            bool ok;
        } walk{this, depth, true};
        dictionary_funall(d, as_method(+[](t_dictionary_entry *entry, Walk *w) {
                              // After a failure the remaining entries are passed over, which
                              // leaves the first error in place.
                              if (!w->ok)
                                  return;
                              symbol *key = dictionary_entry_getkey(entry);
                              t_atom v;
                              dictionary_entry_getvalue(entry, &v);
                              w->ok = w->self->text(key ? key->name : "") && w->self->value(v, w->depth);
                          }),
                          &walk);
        // The closing event is built only when all entries were written.
        return walk.ok && emit(ev, yaml_mapping_end_event_initialize(&ev));
    }

    bool sequence(t_atomarray *arr, int depth)
    {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(arr, &ac, &av);
        // An array without objects goes on one line, as in [1, 2, 3], and an empty one does too.
        // String objects count as objects, so a list of strings read from YAML is written in block
        // style.
        bool flat = true;
        for (long i = 0; i < ac; i++)
            flat = flat && av[i].a_type != A_OBJ;
        yaml_event_t ev;
        if (!emit(ev, yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1,
                                                           flat ? YAML_FLOW_SEQUENCE_STYLE
                                                                : YAML_BLOCK_SEQUENCE_STYLE)))
            return false;
        for (long i = 0; i < ac; i++)
            if (!value(av[i], depth))
                return false;
        return emit(ev, yaml_sequence_end_event_initialize(&ev));
    }
};

// Mutually recursive with dictionary and sequence; depth is the number of containers around the
// atom, with the top dictionary counted as 1.
bool Emitter::value(const t_atom &a, int depth)
{
    switch (a.a_type) {
    case A_LONG:
    case A_FLOAT:
        return number(a);
    case A_SYM:
    case A_DOLLSYM: {
        // The symbol is stored without its dollar sign, so a name of "1-foo" is written as
        // "$1-foo".
        std::string t = a.a_type == A_DOLLSYM ? "$" : "";
        t += a.a_w.w_sym ? a.a_w.w_sym->name : "";
        return text(t.c_str());
    }
    case A_SEMI:
        return text(";");
    case A_COMMA:
        return text(",");
    case A_DOLLAR:
        return text(("$" + std::to_string(static_cast<long long>(a.a_w.w_long))).c_str());
    case A_OBJ: {
        t_object *o = a.a_w.w_obj;
        symbol *cls = o ? object_classname(o) : nullptr;
        // Symbols are unique for their text, so comparing pointers compares names.
        if (cls == gensym("dictionary") || cls == gensym("atomarray")) {
            // Also what stops a dictionary that holds itself.
            if (depth + 1 > kMaxDepth) {
                error = "nested too deep";
                return false;
            }
            return cls == gensym("dictionary") ? dictionary(reinterpret_cast<t_dictionary *>(o), depth + 1)
                                               : sequence(reinterpret_cast<t_atomarray *>(o), depth + 1);
        }
        if (cls == gensym("string"))
            return text(string_getptr(o));
        // Any other object: its class name, as the JSON writer has it.
        return text(cls ? cls->name : "");
    }
    default:
        // Written as plain on purpose: the test in scalar would see that "~" resolves to null and
        // have it quoted, and the empty atom would come back as a string.
        return scalar("~", 1, true);
    }
}

// ---- the class ----

t_class *s_class = nullptr;

// Objects of the class carry no data of their own, only methods; the arguments are ignored.
void *yaml_new(symbol *, long, t_atom *)
{
    return object_alloc(s_class);
}

// Gives true only for an error code of 0. A refusal is also posted, naming just the last part of
// the path: for "/a/b.yaml" the text after the slash at index 2.
bool readFile(const std::string &path, std::string &data, short &err)
{
    kiv::files::Refusal why = kiv::files::Refusal::none;
    err = kiv::files::readRegular(path.c_str(), kiv::files::kDocumentLimit, data, &why);
    if (why != kiv::files::Refusal::none) {
        const size_t slash = path.rfind('/');
        kiv_error("%s", kiv::files::refusalText(path.c_str() + (slash == std::string::npos ? 0 : slash + 1), why,
                                                kiv::files::kDocumentLimit).c_str());
    }
    return err == 0;
}

// Returns 0, the error code of the path or file step, or -1. The result is nulled before anything
// can fail, and on success the new dictionary is the caller's.
t_atom_long yaml_dictionary_read(t_object *x, const char *filename, t_atom_long path, t_dictionary **d)
{
    if (!d)
        return -1;
    *d = nullptr;
    if (!filename)
        return -1;
    std::string full, data;
    if (short bad = kiv::fileops::file_system_path(filename, short(path), full))
        return bad;
    short err = 0;
    if (!readFile(full, data, err))
        return err ? err : -1;
    std::string why;
    long r = read(data.data(), data.size(), d, why);
    if (r != 0)
        object_error(x, "%s: %s", filename, why.c_str());
    return r;
}

t_atom_long yaml_dictionary_write(t_object *x, t_dictionary *d, const char *filename, t_atom_long path)
{
    if (!d || !filename)
        return -1;
    std::string text, why;
    // The whole text is made in memory before any path is touched, so a dictionary that cannot be
    // written leaves an existing file as it was.
    if (write(d, text, why) != 0) {
        object_error(x, "%s: %s", filename, why.c_str());
        return -1;
    }
    std::string full;
    if (short err = kiv::fileops::file_system_path(filename, short(path), full))
        return err;
    // replaceFile wants folder and name apart: "/a/b.yaml" becomes "/a" and "b.yaml".
    const size_t slash = full.rfind('/');
    if (slash == std::string::npos)
        return -1;
    return kiv::prefs::replaceFile(full.substr(0, slash), full.c_str() + slash + 1, text.data(), text.size());
}

void makeClass()
{
    // Reading makes objects of these three classes, so they have to exist before the first
    // document is read.
    dictionary_initclass();
    atomarray_initclass();
    string_initclass();
    t_class *c = class_new("yaml", as_method(yaml_new), nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(yaml_dictionary_read), "dictionary_yamlread", A_CANT, 0);
    class_addmethod(c, as_method(yaml_dictionary_write), "dictionary_yamlwrite", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Set last, so yaml_new finds the registered class.
    s_class = c;
}

} // namespace

void initclass()
{
    static std::once_flag once;
    // Callers arriving at the same time wait until makeClass has finished, and it runs once.
    std::call_once(once, makeClass);
}

long read(const char *text, size_t size, t_dictionary **d, std::string &error)
{
    if (!d)
        return -1;
    *d = nullptr;
    // The tree comes first and touches no kernel object, so a broken or oversized text fails
    // before anything needs freeing.
    NodeP root = parseTree(text ? text : "", text ? size : 0, error);
    if (!root) {
        if (error.empty())
            error = "no document";
        return -1;
    }
    // This check is also what makes the cast below valid, because toAtom turns a map node into a
    // dictionary.
    if (root->kind != Node::Map) {
        error = "the document is not a mapping";
        return -1;
    }
    t_atom a;
    if (!toAtom(*root, a, error))
        return -1;
    *d = reinterpret_cast<t_dictionary *>(a.a_w.w_obj);
    return 0;
}

long write(t_dictionary *d, std::string &out, std::string &error)
{
    out.clear();
    if (!d) {
        error = "no dictionary";
        return -1;
    }
    Emitter em;
    if (!yaml_emitter_initialize(&em.e)) {
        error = "no YAML emitter";
        return -1;
    }
    em.made = true;
    em.out = &out;
    // The emitter stores the address of em, which therefore must neither move nor end before the
    // last event is sent.
    yaml_emitter_set_output(&em.e, &Emitter::sink, &em);
    // Without this libyaml would escape characters outside ASCII.
    yaml_emitter_set_unicode(&em.e, 1);
    yaml_emitter_set_width(&em.e, -1); // no folded lines
    yaml_event_t ev;
    // Each step runs only if the one before succeeded. The 1 passed for the document's start and
    // end makes them implicit, so no "---" is written.
    bool ok = em.emit(ev, yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING)) &&
              em.emit(ev, yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1)) &&
              em.dictionary(d, 1) && em.emit(ev, yaml_document_end_event_initialize(&ev, 1)) &&
              em.emit(ev, yaml_stream_end_event_initialize(&ev));
    if (!ok) {
        error = em.error;
        // The sink may already have appended part of the text, and a caller must not take that for
        // a document.
        out.clear();
        return -1;
    }
    return 0;
}

} // namespace kiv::yaml
