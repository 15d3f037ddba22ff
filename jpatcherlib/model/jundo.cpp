// The undo stack: recorded messages, named groups of them, and the two lists
// undo and redo take from. Replaying a step sends its messages to the owner
// (the editing controller), which records the reverse; while an undo runs the
// redo list is swapped for a fresh group so those reverses land in it.
#include "kiv/jundo.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

// Each pointer stays null until its make function has registered the class. The constructors test
// it and return null when registration failed. A failed attempt still uses up its once flag, so it
// is not tried again.
t_class *s_undoClass = nullptr;
t_class *s_commandClass = nullptr;
t_class *s_groupClass = nullptr;
std::once_flag s_undoOnce, s_commandOnce, s_groupOnce;

// Returns a sysmem copy that freeText releases, or null for null text or when memory runs out. A
// name may therefore be null, and the dictionary dumps write an empty string in that case.
char *copyText(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    auto *out = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n)));
    if (out)
        std::memcpy(out, text, n);
    return out;
}

// Takes the pointer by reference so that the field itself becomes null and a second call does
// nothing.
void freeText(char *&text)
{
    if (text)
        sysmem_freeptr(text);
    text = nullptr;
}

// The objects held by object atoms belong to the command.
void freeHeldObjects(long argc, t_atom *argv)
{
    // Frees the objects only. The atoms still hold the old pointers afterwards, so the array must
    // be dropped or left unread. A null argv ends the loop at once, whatever argc says.
    for (long i = 0; argv && i < argc; ++i)
        if (atom_gettype(argv + i) == A_OBJ)
            if (void *o = atom_getobj(argv + i))
                object_free(o);
}

// Stack elements travel as plain t_object pointers, so these two tests come before a cast to the
// command or group type. Class names are symbols and are compared by pointer.
bool isCommand(t_object *o) { return o && object_classname(o) == sym<"jundo_command">(); }
bool isGroup(t_object *o) { return o && object_classname(o) == sym<"jundo_commandgroup">(); }

// Copies the element pointers, not the elements, which stay in the group's list. A null group or
// one without a list gives an empty vector.
std::vector<t_object *> elementsOf(t_jundo_commandgroup *x)
{
    std::vector<t_object *> out;
    if (!x || !x->commands)
        return out;
    t_atom_long n = linklist_getsize(x->commands);
    out.resize(size_t(n > 0 ? n : 0));
    // The return value is the number of pointers filled in. The second resize trims the vector to
    // it, so that callers do not walk over unfilled slots.
    n = linklist_makearray(x->commands, reinterpret_cast<void **>(out.data()), n);
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

// Chooses by class name. A group leads back here through jundo_commandgroup_execute, so nested
// groups run depth first. Null or an object of another class gives -1.
long executeElement(t_object *element, t_object *target)
{
    if (isCommand(element))
        return jundo_command_execute(reinterpret_cast<t_jundo_command *>(element), target);
    if (isGroup(element))
        return jundo_commandgroup_execute(reinterpret_cast<t_jundo_commandgroup *>(element), target);
    return -1;
}

long elementToDictionary(t_object *element, t_dictionary *d)
{
    if (isCommand(element))
        return jundo_command_appendtodictionary(reinterpret_cast<t_jundo_command *>(element), d);
    if (isGroup(element))
        return jundo_commandgroup_appendtodictionary(reinterpret_cast<t_jundo_commandgroup *>(element), d);
    return -1;
}

// ---- class methods ----

void commandFree(t_jundo_command *x)
{
    // The held objects must go before the array, because they are found by reading its atoms. This
    // also runs for a half-built command when jundo_command_new gives up.
    freeText(x->name);
    freeHeldObjects(long(x->argc), x->argv);
    if (x->argv)
        sysmem_freeptr(x->argv);
    x->argv = nullptr;
    x->argc = 0;
}

void groupFree(t_jundo_commandgroup *x)
{
    freeText(x->name);
    if (x->commands) {
        object_free(x->commands);
        x->commands = nullptr;
    }
}

// Either stack can be null here, because jundo_new frees the object when only one of the two
// groups could be made.
void undoFree(t_jundo *x)
{
    if (x->undostack)
        object_free(x->undostack);
    if (x->redostack)
        object_free(x->redostack);
    x->undostack = x->redostack = nullptr;
}

// Makes the field readable by name. jundo_topserialnumber asks for "serialnumber" this way, so
// both element classes need the attribute.
void addSerialAttr(t_class *c, size_t offset)
{
    class_addattr(c, attr_offset_new("serialnumber", sym<"long">(), 0, nullptr, nullptr, long(offset)));
}

void makeCommandClass()
{
    t_class *c = class_new("jundo_command", nullptr, as_method(commandFree), sizeof(t_jundo_command), nullptr, 0, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(jundo_command_execute), "execute", A_CANT, 0);
    class_addmethod(c, as_method(jundo_command_getname), "getname", A_CANT, 0);
    class_addmethod(c, as_method(jundo_command_appendtodictionary), "appendtodictionary", A_CANT, 0);
    addSerialAttr(c, offsetof(t_jundo_command, serialnumber));
    class_register(sym<"nobox">(), c);
    // Set last, so the constructor sees the class only once its methods, its attribute and its
    // registration are in place.
    s_commandClass = c;
}

void makeGroupClass()
{
    t_class *c = class_new("jundo_commandgroup", nullptr, as_method(groupFree), sizeof(t_jundo_commandgroup),
                           nullptr, 0, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(jundo_commandgroup_execute), "execute", A_CANT, 0);
    // jundo_topname reaches the name by sending "getname", so this method has to stay registered
    // under that name.
    class_addmethod(c, as_method(jundo_commandgroup_getname), "getname", A_CANT, 0);
    class_addmethod(c, as_method(jundo_commandgroup_appendtodictionary), "appendtodictionary", A_CANT, 0);
    addSerialAttr(c, offsetof(t_jundo_commandgroup, serialnumber));
    class_register(sym<"nobox">(), c);
    s_groupClass = c;
}

void makeUndoClass()
{
    t_class *c = class_new("jundo", nullptr, as_method(undoFree), sizeof(t_jundo), nullptr, 0, 0);
    if (!c)
        return;
    class_register(sym<"nobox">(), c);
    s_undoClass = c;
}

// Returns a reference to the field, 0 for undo and other values for redo. Callers check first that
// context is 0 or 1. During an undo or redo the field may hold the temporary group instead of the
// real list.
t_jundo_commandgroup *&listFor(t_jundo *x, long context)
{
    return context == 0 ? x->undostack : x->redostack;
}

} // namespace

extern "C" {

void jundo_command_initclass(void) { std::call_once(s_commandOnce, makeCommandClass); }
void jundo_commandgroup_initclass(void) { std::call_once(s_groupOnce, makeGroupClass); }

void jundo_initclass(void)
{
    std::call_once(s_undoOnce, makeUndoClass);
    jundo_command_initclass();
    jundo_commandgroup_initclass();
    sym<"jundo_command">();
    sym<"jundo_commandgroup">();
    sym<"serialnumber">();
}

// Takes over the objects inside argv, even on failure, when it frees them. The array and the name
// are copied and stay the caller's. Callers must not free the held objects after this call.
t_jundo_command *jundo_command_new(const char *name, symbol *message, long argc, t_atom *argv)
{
    jundo_command_initclass();
    auto *x = s_commandClass ? static_cast<t_jundo_command *>(object_alloc(s_commandClass)) : nullptr;
    if (!x) {
        freeHeldObjects(argc, argv);
        return nullptr;
    }
    x->name = copyText(name);
    x->message = message;
    if (argc > 0 && argv) {
        x->argv = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(sizeof(t_atom) * size_t(argc))));
        // x->argv is still null, so commandFree would not find the objects. They are released here
        // first, and freeing the command then cannot release them a second time.
        if (!x->argv) {
            freeHeldObjects(argc, argv);
            object_free(x);
            return nullptr;
        }
        // A flat copy: the object pointers move into the command, which frees them in commandFree.
        std::memcpy(x->argv, argv, sizeof(t_atom) * size_t(argc));
        x->argc = argc;
    }
    return x;
}

t_jundo_commandgroup *jundo_commandgroup_new(const char *name)
{
    jundo_commandgroup_initclass();
    auto *x = s_groupClass ? static_cast<t_jundo_commandgroup *>(object_alloc(s_groupClass)) : nullptr;
    if (!x)
        return nullptr;
    x->name = copyText(name);
    x->commands = linklist_new();
    if (!x->commands) {
        object_free(x);
        return nullptr;
    }
    return x;
}

t_jundo *jundo_new(t_object *owner)
{
    jundo_initclass();
    auto *x = s_undoClass ? static_cast<t_jundo *>(object_alloc(s_undoClass)) : nullptr;
    if (!x)
        return nullptr;
    // The owner receives the messages of each replayed step. It is only stored here and is not
    // released by undoFree.
    x->owner = owner;
    x->undostack = jundo_commandgroup_new("undostack");
    x->redostack = jundo_commandgroup_new("redostack");
    // Serials start at 1, which leaves 0 free for jundo_topserialnumber to mean that there is no
    // step.
    x->nextserial = 1;
    if (!x->undostack || !x->redostack) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void jundo_free(t_jundo *x)
{
    if (x)
        object_free(x);
}

// ---- commands ----

long jundo_command_execute(t_jundo_command *x, t_object *target)
{
    if (!x || !target || !x->message)
        return -1;
    t_atom rv;
    // The result atom is dropped and only the method's return value goes back.
    // jundo_commandgroup_execute ignores that too, so a failing message does not stop the rest of
    // a step.
    return long(object_method_typed(target, x->message, long(x->argc), x->argv, &rv));
}

const char *jundo_command_getname(t_jundo_command *x) { return x ? x->name : nullptr; }

void jundo_command_setname(t_jundo_command *x, const char *name)
{
    if (!x)
        return;
    freeText(x->name);
    x->name = copyText(name);
}

symbol *jundo_command_getmessage(t_jundo_command *x) { return x ? x->message : nullptr; }

// Hands out the command's own array, not a copy. It stays valid until the command is freed, and
// the caller must not free it.
long jundo_command_getargs(t_jundo_command *x, long *argc, t_atom **argv)
{
    if (!x || !argc || !argv)
        return -1;
    *argc = long(x->argc);
    *argv = x->argv;
    return 0;
}

long jundo_command_appendtodictionary(t_jundo_command *x, t_dictionary *d)
{
    if (!x || !d)
        return -1;
    t_dictionary *c = dictionary_new();
    if (!c)
        return -1;
    dictionary_appendstring(c, sym<"name">(), x->name ? x->name : "");
    dictionary_appendsym(c, sym<"message">(), x->message ? x->message : sym<"">());
    // The dump must not share the command's objects: dictionaries go in as
    // copies, anything else by its class name.
    std::vector<t_atom> av(size_t(x->argc > 0 ? x->argc : 0));
    // Each atom is copied and then replaced if it holds an object. For example 5, a dictionary and
    // a linklist become 5, a clone of that dictionary and the symbol linklist. A null object
    // becomes the empty symbol.
    for (size_t i = 0; i < av.size(); ++i) {
        av[i] = x->argv[i];
        if (atom_gettype(&av[i]) != A_OBJ)
            continue;
        auto *o = static_cast<t_object *>(atom_getobj(&av[i]));
        if (o && object_classname(o) == sym<"dictionary">())
            atom_setobj(&av[i], dictionary_clone(reinterpret_cast<t_dictionary *>(o)));
        else
            atom_setsym(&av[i], o ? object_classname(o) : sym<"">());
    }
    dictionary_appendatoms(c, sym<"argv">(), long(av.size()), av.data());
    // From here the new dictionary belongs to d, which is why it is not freed here.
    dictionary_appenddictionary(d, sym<"command">(), &c->d_obj);
    return 0;
}

// ---- groups ----

long jundo_commandgroup_execute(t_jundo_commandgroup *x, t_object *target)
{
    // Runs from index 0 to the end. Elements added with push sit newest first: after pushing A, B
    // and C the order is C, B, A, which is the order that takes changes back. The result is 0 even
    // if an element returned -1.
    if (!x)
        return -1;
    // A snapshot: the list must not change under the walk, and it is owned
    // by this group for as long as it runs.
    for (t_object *e : elementsOf(x))
        executeElement(e, target);
    return 0;
}

const char *jundo_commandgroup_getname(t_jundo_commandgroup *x) { return x ? x->name : nullptr; }

void jundo_commandgroup_setname(t_jundo_commandgroup *x, const char *name)
{
    if (!x)
        return;
    freeText(x->name);
    x->name = copyText(name);
}

// Index 0 is the top, the place pop and jundo_topcommand read. On -1 the element was not taken and
// still belongs to the caller.
long jundo_commandgroup_push(t_jundo_commandgroup *x, t_object *element)
{
    if (!x || !x->commands || !element)
        return -1;
    return linklist_insertindex(x->commands, element, 0) < 0 ? -1 : 0;
}

// Adds at the far end from push, so the element runs last. Ownership follows the same rule as for
// push.
long jundo_commandgroup_append(t_jundo_commandgroup *x, t_object *element)
{
    if (!x || !x->commands || !element)
        return -1;
    return linklist_append(x->commands, element) < 0 ? -1 : 0;
}

long jundo_commandgroup_pop(t_jundo_commandgroup *x, t_object **element)
{
    if (element)
        *element = nullptr;
    if (!x || !x->commands || linklist_getsize(x->commands) <= 0)
        return -1;
    auto *head = static_cast<t_object *>(linklist_getindex(x->commands, 0));
    // Unlinks the head without freeing it, so ownership passes to the caller through element. The
    // head has to be fetched first, because index 0 names the next element afterwards.
    linklist_chuckindex(x->commands, 0);
    if (element)
        *element = head;
    return 0;
}

long jundo_commandgroup_getsize(t_jundo_commandgroup *x)
{
    return x && x->commands ? long(linklist_getsize(x->commands)) : 0;
}

long jundo_commandgroup_numcommands(t_jundo_commandgroup *x) { return jundo_commandgroup_getsize(x); }

// The element is only lent and stays in the list. Valid indices run from 0 to size - 1, so index 3
// in a list of three gives -1 and a null element.
long jundo_commandgroup_getindex(t_jundo_commandgroup *x, long index, t_object **element)
{
    if (element)
        *element = nullptr;
    if (!x || !x->commands || index < 0 || index >= linklist_getsize(x->commands))
        return -1;
    auto *o = static_cast<t_object *>(linklist_getindex(x->commands, index));
    if (element)
        *element = o;
    return o ? 0 : -1;
}

long jundo_commandgroup_getcommand(t_jundo_commandgroup *x, long index, t_object **element)
{
    return jundo_commandgroup_getindex(x, index, element);
}

long jundo_commandgroup_getargsiftopmatches(t_jundo_commandgroup *x, symbol *message, long *argc, t_atom **argv)
{
    if (!x || !x->commands || !argc || !argv)
        return -1;
    void *tail = nullptr;
    // Looks at the tail, where append adds, and not at index 0, where push adds. The call matches
    // only if that last element is a command with this very message symbol. The arguments returned
    // are the command's own.
    linklist_last(x->commands, &tail);
    auto *c = static_cast<t_object *>(tail);
    if (!isCommand(c))
        return -1;
    auto *cmd = reinterpret_cast<t_jundo_command *>(c);
    if (cmd->message != message)
        return -1;
    return jundo_command_getargs(cmd, argc, argv);
}

// Visits the commands depth first and stops as soon as fn returns non-zero. A 1 from a nested
// group is passed up, so it ends the walk at every level. A full walk, a null group or a null fn
// gives 0.
long jundo_commandgroup_funall_break(t_jundo_commandgroup *x, long (*fn)(t_jundo_command *, void *), void *data)
{
    if (!x || !fn)
        return 0;
    for (t_object *e : elementsOf(x)) {
        if (isCommand(e)) {
            if (fn(reinterpret_cast<t_jundo_command *>(e), data))
                return 1;
        } else if (isGroup(e)) {
            if (jundo_commandgroup_funall_break(reinterpret_cast<t_jundo_commandgroup *>(e), fn, data))
                return 1;
        }
    }
    return 0;
}

long jundo_commandgroup_appendtodictionary(t_jundo_commandgroup *x, t_dictionary *d)
{
    if (!x || !d)
        return -1;
    t_dictionary *g = dictionary_new();
    if (!g)
        return -1;
    dictionary_appendstring(g, sym<"name">(), x->name ? x->name : "");
    std::vector<t_atom> av;
    for (t_object *e : elementsOf(x)) {
        t_dictionary *ed = dictionary_new();
        if (!ed)
            continue;
        // Each element gets a dictionary of its own, holding one key that tells its kind:
        // "command" or "commandgroup". Without the wrapper, elements of one kind would compete for
        // the same key.
        elementToDictionary(e, ed);
        t_atom a;
        atom_setobj(&a, ed);
        av.push_back(a);
    }
    // An empty array still needs its key: an atom array with no atoms.
    if (av.empty()) {
        if (t_object *arr = reinterpret_cast<t_object *>(atomarray_new(0, nullptr)))
            dictionary_appendatomarray(g, sym<"commands">(), arr);
    } else {
        dictionary_appendatoms(g, sym<"commands">(), long(av.size()), av.data());
    }
    dictionary_appenddictionary(d, sym<"commandgroup">(), &g->d_obj);
    return 0;
}

// ---- the stack ----

long jundo_pushcommand(t_jundo *x, long context, t_jundo_commandgroup *group)
{
    if (!x || !group || (context != 0 && context != 1))
        return -1;
    // A redo entry keeps the serial number it came with. jundo_undo has already copied it from the
    // undone step.
    if (context == 1)
        return jundo_commandgroup_push(x->redostack, &group->ob);
    // A new edit makes the undone steps unreachable, so the redo list is emptied and the step gets
    // a fresh serial. With steps 1, 2 and 3 and two undos, redo holds 2 and 3; the next edit drops
    // both and becomes 4. During a redo both actions are skipped, so the remaining redo steps and
    // the old serial survive.
    if (!x->insideredo) {
        if (x->redostack && x->redostack->commands)
            linklist_clear(x->redostack->commands);
        group->serialnumber = x->nextserial++;
    }
    return jundo_commandgroup_push(x->undostack, &group->ob);
}

long jundo_popcommand(t_jundo *x, long context, t_jundo_commandgroup **group)
{
    if (group)
        *group = nullptr;
    if (!x || (context != 0 && context != 1))
        return -1;
    // Popped into a local variable, so the step can be freed when the caller passes no group.
    // Otherwise the caller owns it from here on.
    t_object *e = nullptr;
    if (jundo_commandgroup_pop(listFor(x, context), &e) != 0 || !e)
        return -1;
    if (group)
        *group = reinterpret_cast<t_jundo_commandgroup *>(e);
    else
        object_free(e);
    return 0;
}

long jundo_undo(t_jundo *x)
{
    t_jundo_commandgroup *step = nullptr;
    if (!x || jundo_popcommand(x, 0, &step) != 0 || !step)
        return -1;
    t_jundo_commandgroup *reverse = jundo_commandgroup_new(step->name);
    // Nothing has been replayed yet, so the step can go back on top and the undo list is as it
    // was.
    if (!reverse) {
        jundo_commandgroup_push(x->undostack, &step->ob);
        return -1;
    }
    // The reverse keeps the serial, so a step has the same number whether it waits in the undo or
    // the redo list.
    reverse->serialnumber = step->serialnumber;
    t_jundo_commandgroup *saved = x->redostack;
    x->redostack = reverse;
    // Context 1 tells the owner, through jundo_getcurrentcontext, to record on the redo side. That
    // side is the empty reverse group while the step runs.
    x->context = 1;
    x->insideundo = 1;
    executeElement(&step->ob, x->owner);
    object_free(step);
    x->insideundo = 0;
    x->context = 0;
    // The real redo list must be back before the push. Otherwise the reverse would be inserted
    // into itself.
    x->redostack = saved;
    return jundo_pushcommand(x, 1, reverse);
}

long jundo_redo(t_jundo *x)
{
    t_jundo_commandgroup *step = nullptr;
    if (!x || jundo_popcommand(x, 1, &step) != 0 || !step)
        return -1;
    t_jundo_commandgroup *reverse = jundo_commandgroup_new(step->name);
    if (!reverse) {
        jundo_commandgroup_push(x->redostack, &step->ob);
        return -1;
    }
    reverse->serialnumber = step->serialnumber;
    t_jundo_commandgroup *saved = x->undostack;
    // Mirrors jundo_undo with the lists exchanged. Context is left alone, so recording goes to the
    // undo side, which is the reverse group for now.
    x->undostack = reverse;
    x->insideredo = 1;
    executeElement(&step->ob, x->owner);
    object_free(step);
    x->undostack = saved;
    // insideredo must still be set here. If it were cleared first, jundo_pushcommand would empty
    // the remaining redo steps and give this one a new serial.
    long r = jundo_pushcommand(x, 0, reverse);
    x->insideredo = 0;
    return r;
}

long jundo_canundo(t_jundo *x) { return x && jundo_commandgroup_getsize(x->undostack) > 0 ? 1 : 0; }
long jundo_canredo(t_jundo *x) { return x && jundo_commandgroup_getsize(x->redostack) > 0 ? 1 : 0; }

t_jundo_commandgroup *jundo_topcommand(t_jundo *x, long context)
{
    if (!x || (context != 0 && context != 1))
        return nullptr;
    t_object *e = nullptr;
    // The return code can be ignored, because e is null whenever there is no element at index 0.
    // The group returned is lent and stays on its stack.
    jundo_commandgroup_getindex(listFor(x, context), 0, &e);
    return reinterpret_cast<t_jundo_commandgroup *>(e);
}

// The text belongs to the group and is valid until that is renamed or freed. An empty list gives
// null.
const char *jundo_topname(t_jundo *x, long context)
{
    t_jundo_commandgroup *g = jundo_topcommand(x, context);
    if (!g)
        return nullptr;
    return static_cast<const char *>(object_method(g, sym<"getname">()));
}

t_atom_long jundo_topserialnumber(t_jundo *x, long context)
{
    t_jundo_commandgroup *g = jundo_topcommand(x, context);
    return g ? object_attr_getlong(g, sym<"serialnumber">()) : 0;
}

// While an undo runs, context 1 gives the temporary reverse group, and during a redo context 0
// does. Do not keep the pointer beyond the step, since the field is swapped back.
t_jundo_commandgroup *jundo_getundostack(t_jundo *x, long context)
{
    if (!x || (context != 0 && context != 1))
        return nullptr;
    return listFor(x, context);
}

// A null undo object reads as 0, the same answer as normal recording.
long jundo_getcurrentcontext(t_jundo *x) { return x ? x->context : 0; }
long jundo_insideundo(t_jundo *x) { return x ? long(x->insideundo) : 0; }
long jundo_insideredo(t_jundo *x) { return x ? long(x->insideredo) : 0; }

long jundo_appendtodictionary(t_jundo *x, t_dictionary *d)
{
    if (!x || !d)
        return -1;
    t_dictionary *u = dictionary_new();
    t_dictionary *us = dictionary_new();
    t_dictionary *rs = dictionary_new();
    if (!u || !us || !rs) {
        // Nothing has been handed over yet, so the dictionaries that were made are freed one by
        // one. After the append calls below, d owns the whole tree.
        for (t_dictionary *o : {u, us, rs})
            if (o)
                object_free(o);
        return -1;
    }
    jundo_commandgroup_appendtodictionary(x->undostack, us);
    jundo_commandgroup_appendtodictionary(x->redostack, rs);
    dictionary_appenddictionary(u, sym<"undostack">(), &us->d_obj);
    dictionary_appenddictionary(u, sym<"redostack">(), &rs->d_obj);
    dictionary_appenddictionary(d, sym<"undo">(), &u->d_obj);
    return 0;
}

} // extern "C"
