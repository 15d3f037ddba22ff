// The hub's saved forms: the patcher's "parameters" entry (names and order
// by box path), device states (dictionary, JSON, blob), the restore that
// applies a state to every parameter at once, file references and remotes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/json.h"
#include "kiv/attr.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "parameter/param_hub_internal.h"
#include "core/kernel/posting_internal.h"

using kiv::objsys::as_method;

namespace kiv::paramhub {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Methods here return a void pointer that really carries a status number. The cast goes through a
// pointer-sized integer so that -1 keeps its sign, and blobtest turns it back the same way to test
// for 0.
void *result(long v) { return reinterpret_cast<void *>(t_ptr_int(v)); }

// Values are atom arrays owned by the table; sized for the hub's records.
t_hashtab *newAtomTable(t_param_hub *x)
{
    // The size follows the record count, held between 59 and 65536: 10 records give 59, 200 give
    // 200 and 100000 give 65536. A hub without data or a list counts as 0 records and also gets
    // 59.
    t_param_hub_data *d = current(x);
    t_atom_long n = d && d->list ? linklist_getsize(d->list) : 0;
    return hashtab_new(long(std::min<t_atom_long>(std::max<t_atom_long>(n, 59), 1 << 16)));
}

void storeAtoms(t_hashtab *table, symbol *key, long ac, const t_atom *av)
{
    if (table && key)
        hashtab_store(table, key, reinterpret_cast<t_object *>(atomarray_new(ac, av)));
}

// On success *av points at the atoms held by the stored array, not at a copy. Callers must not
// free it and must be done with it before the table is freed. A missing key, a null table and an
// empty slot all give false.
bool lookupAtoms(t_hashtab *table, symbol *key, long *ac, t_atom **av)
{
    t_object *o = nullptr;
    if (!table || hashtab_lookup(table, key, &o) != KERNEL_ERR_NONE || !o)
        return false;
    return atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), ac, av) == KERNEL_ERR_NONE;
}

void setValueof(t_param_object *r, long ac, t_atom *av)
{
    if (r->owner)
        object_attr_setvalueof(r->owner, S("valueof"), ac, av);
}

// The record's value written again with its setting counter raised (so no
// automation goes back to the host from this write).
void setLinear(t_param_object *r, double v)
{
    // The automation fields are set before the write, so they already match the new value while
    // param_object_parameter_setlval runs. The mark is a counter and not a flag, so that when two
    // such writes overlap, the end of one does not clear the mark of the other.
    r->automation_value = v;
    r->automation_step = 0;
    __atomic_add_fetch(&r->setting_count, 1, __ATOMIC_ACQ_REL);
    param_object_parameter_setlval(r, v);
    __atomic_sub_fetch(&r->setting_count, 1, __ATOMIC_ACQ_REL);
}

// Blob ints round half away from zero after narrowing to 32 bits, saturating.
t_atom_long blobInt(double v)
{
    // The narrowing can change large values before the rounding sees them: 16777217 has no exact
    // 32-bit float and becomes 16777216.
    float f = float(v);
    return param_round(double(f));
}

// ---- "parameters" entry ----

symbol *valuePath(t_param_object *r)
{
    // Finds the key under which a record's names are saved. A non-empty parameter_path on the
    // owner's valueof attribute wins, and the record's box path is the fallback. An empty path
    // counts as none, so callers need only test for null.
    if (!r->owner)
        return nullptr;
    auto *attr = static_cast<t_object *>(object_attr_get(r->owner, S("valueof")));
    if (!attr)
        return nullptr;
    symbol *path = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(attr, S("parameter_path"), &ac, &av) == KERNEL_ERR_NONE && ac > 0 &&
        atom_gettype(av) == A_SYM)
        path = atom_getsym(av);
    // The atoms were allocated for this call and are freed here. The symbol read from them stays
    // usable, since symbols are interned and do not live in the atom array.
    if (av)
        sysmem_freeptr(av);
    if (!path || !path->name[0])
        path = param_object_get_boxpath(r);
    return path && path->name[0] ? path : nullptr;
}

// Writes one entry per registered record, keyed by valuePath, with three atoms: long name, short
// name, order. getnamesforboxpath hands back atoms in this same order, so the two must change
// together. Records without a path are left out.
void *appendtodictionary(t_param_hub *x, t_dictionary *patcherdict)
{
    t_hashtab *reg = registry(x);
    if (reg && patcherdict && hashtab_getsize(reg) > 0) {
        t_dictionary *d = dictionary_new();
        long n = 0;
        symbol **keys = nullptr;
        if (hashtab_getkeys(reg, &n, &keys) == KERNEL_ERR_NONE) {
            for (long i = 0; i < n; i++) {
                t_object *o = nullptr;
                if (hashtab_lookup(reg, keys[i], &o) != KERNEL_ERR_NONE || !o)
                    continue;
                t_param_object *r = P(o);
                symbol *path = valuePath(r);
                if (!path)
                    continue;
                t_atom a[3];
                atom_setsym(a, r->longname);
                atom_setsym(a + 1, r->shortname);
                atom_setlong(a + 2, r->order);
                dictionary_appendatoms(d, path, 3, a);
                // Being written to the patcher clears the dirty mark, but only for records that
                // hold an index. The others keep theirs.
                if (r->index >= 0)
                    r->dirty = 0;
            }
            sysmem_freeptr(keys);
        }
        // A filled dictionary passes to patcherdict, which then owns it, so it is not freed here.
        // An empty one is freed instead, and the patcher gets no "parameters" entry at all.
        if (dictionary_getentrycount(d) > 0)
            dictionary_appenddictionary(patcherdict, S("parameters"), &d->d_obj);
        else
            object_free(d);
    }
    if (!x->plugdevice)
        collect(x);
    return result(0);
}

void *restorefromdictionary(t_param_hub *x, t_dictionary *d)
{
    // The old table is freed before the new one is cloned, so d must not be the hub's own
    // namestable. The hub keeps a clone, which leaves d with the caller, and a null d just clears
    // the saved names.
    if (x->namestable)
        object_free(x->namestable);
    x->namestable = d ? dictionary_clone(d) : nullptr;
    return result(0);
}

// Looks first in the saved table, then among the indexed records that still remember this box
// path. The result is a new atom array for the caller, or null when neither source knows the path.
void *getnamesforboxpath(t_param_hub *x, symbol *path)
{
    if (!path)
        return nullptr;
    if (x->namestable && dictionary_hasentry(x->namestable, path)) {
        long ac = 0;
        t_atom *av = nullptr;
        t_atomarray *out = nullptr;
        if (dictionary_getatoms(x->namestable, path, &ac, &av) == KERNEL_ERR_NONE && ac > 0)
            out = atomarray_new(ac, av);
        if (out) {
            // A saved entry is handed out once: a second request for the same path goes on to the
            // index below. The array has to be built before this delete, because av points at
            // atoms that belong to the entry.
            dictionary_deleteentry(x->namestable, path);
            return out;
        }
    }
    if (x->listindex) {
        ListIndex &ix = listIndex(x);
        auto it = ix.bogusByPath.find(path);
        // The path map holds plain record pointers, so byRecord must confirm that the record is
        // still indexed before it is dereferenced. The state and saved_boxpath tests below then
        // reject a record that has since moved on from this path.
        if (it != ix.bogusByPath.end() && ix.byRecord.count(it->second)) {
            t_param_object *r = P(it->second);
            if (r->state >= 2 && r->saved_boxpath == path) {
                t_atom a[3];
                atom_setsym(a, r->longname);
                atom_setsym(a + 1, r->shortname);
                atom_setlong(a + 2, r->order);
                return atomarray_new(3, a);
            }
        }
    }
    return nullptr;
}

// ---- Restore ----

void *beginrestore(t_param_hub *x, t_dictionary *)
{
    {
        // The lock covers only the exchange of the tables. Filling the new one below happens
        // outside it, because that part calls into the boxes to fetch their values.
        Lock lock(x);
        if (x->restoretable) {
            // A begin inside an open restore is reported but not refused. The earlier table is
            // dropped with what it had gathered, and the new restore starts afresh.
            kiv::posting::cpostError("param hub restore -- recursive restore: THIS IS BAD\n");
            object_free(x->restoretable);
        }
        if (x->inrestoretable) {
            kiv::posting::cpostError("param hub restore -- recursive restore (inrestore): THIS IS BAD\n");
            object_free(x->inrestoretable);
        }
        x->restoretable = newAtomTable(x);
        x->inrestoretable = nullptr;
    }
    t_param_hub_data *d = current(x);
    for (t_object *o : listRecords(d ? d->list : nullptr)) {
        t_param_object *r = P(o);
        // Cleared for every listed record here and set again in endrestore as it visits records
        // that have an owner.
        r->restored = 0;
        if (!isBlobStored(r))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        // Blob-stored records get a starting entry, so one that the incoming state does not
        // mention still has a value at endrestore. The record's initial value serves the first
        // time only; later restores take the owner's present value. A blob that does name the
        // record replaces this entry.
        if (r->initial_enable && !r->initial_used && r->initial_value &&
            atomarray_getatoms(r->initial_value, &ac, &av) == KERNEL_ERR_NONE) {
            // The initial value is spent even if it holds no atoms, and in that case nothing is
            // stored. Here av belongs to initial_value and must not be freed, unlike the atoms
            // fetched from the owner below.
            r->initial_used = 1;
            if (ac > 0)
                storeAtoms(x->restoretable, r->longname, ac, av);
        } else if (r->owner) {
            if (object_attr_getvalueof(r->owner, S("valueof"), &ac, &av) == KERNEL_ERR_NONE && ac > 0)
                storeAtoms(x->restoretable, r->longname, ac, av);
            if (av)
                sysmem_freeptr(av);
        }
    }
    return result(0);
}

void *endrestore(t_param_hub *x)
{
    t_hashtab *table = nullptr;
    {
        Lock lock(x);
        if (!x->restoretable) {
            kiv::posting::cpostError("param hub restore -- end restore called without begin: THIS IS BAD\n");
            return result(0);
        }
        // Moving the table out of restoretable closes the gathering phase before any value is
        // applied. A setFileref call made while boxes react therefore writes straight to its box,
        // instead of adding to a table that is being read.
        x->inrestoretable = table = x->restoretable;
        x->restoretable = nullptr;
    }
    bool blobApplied = false;
    t_param_hub_data *d = current(x);
    if (hashtab_getsize(table) > 0 && d && d->list) {
        for (t_object *o : listRecords(d->list)) {
            t_param_object *r = P(o);
            if (!r->owner)
                continue;
            r->restored = 1;
            long ac = 0;
            t_atom *av = nullptr;
            if (lookupAtoms(table, r->longname, &ac, &av) && ac > 0) {
                // A stored entry is applied in one of three ways: visible linear records with an
                // index take the first atom as a number, file records take it as a symbol, and the
                // rest receive the whole atom list and count as a blob change.
                if (r->type <= 2 && r->index >= 0 && r->invisible == 0) {
                    setLinear(r, atom_getfloat(av));
                } else if (r->type == PARAMETER_TYPE_FILE) {
                    t_atom s;
                    atom_setsym(&s, atom_getsym(av));
                    setValueof(r, 1, &s);
                } else {
                    setValueof(r, ac, av);
                    blobApplied = true;
                }
            } else if (r->type <= 2 && r->invisible != 2) {
                // No entry was stored, so the record's own current value is written again. This is
                // how values already set by restoreparamsfromdictionary reach the box during the
                // common pass.
                setLinear(r, r->lval);
            } else if (r->type == PARAMETER_TYPE_FILE) {
                t_atom s;
                // A file record without an entry gets its present path again, or the empty symbol
                // if it has none, so its box is told in either case.
                atom_setsym(&s, r->fileref_path ? r->fileref_path : S(""));
                setValueof(r, 1, &s);
            }
        }
    }
    {
        Lock lock(x);
        // The table can go only now, because the atoms passed to the boxes above were pointers
        // into its arrays.
        object_free(table);
        x->inrestoretable = nullptr;
    }
    // The device hears of blob changes once per restore, however many records changed, and not at
    // all while it is in its preset state.
    if (blobApplied && x->plugdevice && !inPresetState(x->plugdevice))
        sendTyped(x->plugdevice, S("blob_changed"), 0, nullptr);
    // The raw blob copy lives only as long as the restore, so from here on getblob builds its text
    // from the records again.
    sysmem_freeptr(x->restoreblob);
    x->restoreblob = nullptr;
    x->restoreblobsize = 0;
    return result(0);
}

void *endrestorepreset(t_param_hub *x)
{
    // The context is opened for x->plugdevice, the same object that endrestore and
    // is_in_endrestorepreset pass to inPresetState. It has to enclose the whole of endrestore,
    // because boxes are written and the device is messaged in there.
    eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, PARAM_SETTING_STATE_ENDRESTORE, nullptr, x->plugdevice);
    endrestore(x);
    eventcontext_end();
    return result(0);
}

// Abandons an open restore: the gathered values and the raw blob are dropped and no box is
// written. Without an open restore it does nothing.
void *endrestorepreset_invalid(t_param_hub *x)
{
    Lock lock(x);
    if (x->restoretable) {
        object_free(x->restoretable);
        x->restoretable = nullptr;
        x->inrestoretable = nullptr;
        sysmem_freeptr(x->restoreblob);
        x->restoreblob = nullptr;
        x->restoreblobsize = 0;
    }
    return result(0);
}

void *is_in_endrestorepreset(t_param_hub *x) { return result(x->plugdevice && inPresetState(x->plugdevice) ? 1 : 0); }

// ---- Blobs ----

t_dictionary *blobDictionary(t_param_hub *x)
{
    // Returns a new dictionary that the caller must free or hand on, or null when no record had
    // anything to save. It is created at the first record that qualifies, so callers can take null
    // to mean there is no blob.
    t_param_hub_data *d = current(x);
    t_dictionary *out = nullptr;
    for (t_object *o : listRecords(d ? d->list : nullptr)) {
        t_param_object *r = P(o);
        if (!isBlobStored(r) || r->state != 0)
            continue;
        // A record that has no blob value yet is filled from its owner first, so a box whose value
        // was never stored still ends up in the saved state.
        if ((!r->blob_value || atomarray_getsize(r->blob_value) == 0) && r->owner) {
            long ac = 0;
            t_atom *av = nullptr;
            if (object_getvalueof_ext(r->owner, &ac, &av, r) == KERNEL_ERR_NONE)
                param_object_parameter_setblobval(r, ac, av);
            if (av)
                sysmem_freeptr(av);
        }
        long ac = 0;
        t_atom *av = nullptr;
        if (!r->blob_value || atomarray_getatoms(r->blob_value, &ac, &av) != KERNEL_ERR_NONE)
            continue;
        // The atoms are converted into a copy and the copy is saved. The clamp to 0 keeps a
        // negative count from turning into a huge size.
        std::vector<t_atom> copy(size_t(std::max(ac, 0L)));
        for (long i = 0; i < ac; i++)
            parameter_atom_fix_objects(av + i, &copy[size_t(i)], 0);
        if (!out)
            out = dictionary_new();
        dictionary_appendatoms(out, r->longname, long(copy.size()), copy.data());
    }
    return out;
}

// Applies the blob dictionary: into the restore table during a restore,
// else straight to the boxes.
void setBlobDictionary(t_param_hub *x, t_dictionary *blob)
{
    t_hashtab *target = x->restoretable ? x->restoretable : newAtomTable(x);
    t_param_hub_data *d = current(x);
    std::vector<t_object *> recs = listRecords(d ? d->list : nullptr);
    for (t_object *o : recs) {
        t_param_object *r = P(o);
        if (!isBlobStored(r) || !r->longname || !dictionary_hasentry(blob, r->longname))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(blob, r->longname, &ac, &av) != KERNEL_ERR_NONE || ac <= 0)
            continue;
        // Works on a copy because av still belongs to the dictionary, which the caller may go on
        // using.
        std::vector<t_atom> atoms(av, av + ac);
        for (t_atom &a : atoms) {
            // Int and enum records get whole numbers even when the dictionary holds floats, so 2.6
            // arrives as 3. Other types keep their floats.
            if ((r->type == PARAMETER_TYPE_INT || r->type == PARAMETER_TYPE_ENUM) && atom_gettype(&a) == A_FLOAT)
                atom_setlong(&a, blobInt(atom_getfloat(&a)));
            t_atom fixed;
            parameter_atom_fix_objects(&a, &fixed, 0);
            a = fixed;
        }
        storeAtoms(target, r->longname, long(atoms.size()), atoms.data());
    }
    // During a restore the values stay in the table until endrestore applies them along with
    // everything else.
    if (target == x->restoretable)
        return;
    // Boxes are written only after all values have been copied out of the dictionary, so a box
    // that reacts to its new value cannot disturb what the later ones receive.
    for (t_object *o : recs) {
        t_param_object *r = P(o);
        long ac = 0;
        t_atom *av = nullptr;
        if (isBlobStored(r) && r->owner && lookupAtoms(target, r->longname, &ac, &av))
            setValueof(r, ac, av);
    }
    object_free(target);
}

// Returns 0 with a block the hub keeps, or -1 when there is nothing to give. The caller must not
// free the block, and it is valid only until the next getblob, which frees it before doing
// anything else.
void *getblob(t_param_hub *x, char **data, long *length)
{
    sysmem_freeptr(x->blobbuffer);
    x->blobbuffer = nullptr;
    x->blobbufferlen = 0;
    if (!data || !length)
        return result(-1);
    *data = nullptr;
    *length = 0;
    // Between setblob and endrestore the records do not yet hold the new values, so the bytes that
    // were handed in are returned unchanged.
    if (x->restoretable && x->restoreblob) {
        x->blobbuffer = static_cast<char *>(sysmem_newptr(x->restoreblobsize));
        if (!x->blobbuffer)
            return result(-1);
        std::memcpy(x->blobbuffer, x->restoreblob, size_t(x->restoreblobsize));
        x->blobbufferlen = x->restoreblobsize;
    } else {
        t_dictionary *blob = blobDictionary(x);
        if (!blob)
            return result(-1);
        char **text = nullptr;
        if (dictionary_serializeblob(blob, &text) == KERNEL_ERR_NONE && text && *text) {
            // The length counts the closing zero: a text of 10 characters is reported as 11.
            long n = long(std::strlen(*text)) + 1;
            x->blobbuffer = static_cast<char *>(sysmem_newptr(n));
            if (x->blobbuffer) {
                std::memcpy(x->blobbuffer, *text, size_t(n));
                x->blobbufferlen = n;
            }
        }
        if (text)
            sysmem_freehandle(text);
        object_free(blob);
        if (!x->blobbuffer)
            return result(-1);
    }
    *data = x->blobbuffer;
    *length = x->blobbufferlen;
    return result(0);
}

void *setblob(t_param_hub *x, char *data, long length)
{
    if (!data || length <= 0)
        return result(0);
    // Keeps the bytes as they came so that getblob can return them while the restore is open. If
    // the allocation fails the size is 0 and getblob falls back to the records.
    if (x->restoretable) {
        sysmem_freeptr(x->restoreblob);
        x->restoreblob = static_cast<char *>(sysmem_newptr(length));
        x->restoreblobsize = x->restoreblob ? length : 0;
        if (x->restoreblob)
            std::memcpy(x->restoreblob, data, size_t(length));
    }
    // The bytes need not end in a zero: the reader gets a terminated copy.
    std::vector<char> text(data, data + length);
    text.push_back(0);
    t_dictionary *d = dictionary_new();
    // The mark stays up through both the parse and the writes to the boxes. A blob that does not
    // parse changes no record, and the method returns 0 all the same.
    x->insetblob = 1;
    if (dictionary_deserializeblob(d, length, text.data()) == KERNEL_ERR_NONE)
        setBlobDictionary(x, d);
    object_free(d);
    x->insetblob = 0;
    return result(0);
}

void *blobtest(t_param_hub *x)
{
    // Runs a full save and restore on the live records. As long as no earlier restore was open
    // there is no raw blob yet, so getblob has to serialize the records and does not just echo old
    // bytes.
    beginrestore(x, nullptr);
    char *data = nullptr;
    long length = 0;
    if (reinterpret_cast<t_ptr_int>(getblob(x, &data, &length)) == 0 && data) {
        // setblob may not keep the hub's own block: hand it a copy.
        std::vector<char> copy(data, data + length);
        setblob(x, copy.data(), length);
    }
    endrestore(x);
    return result(0);
}

// ---- File references ----

t_param_object *fileRecord(t_param_hub *x, const char *name)
{
    t_param_hub_data *d = current(x);
    if (!name || !d || !d->filerefs)
        return nullptr;
    t_object *o = nullptr;
    if (hashtab_lookup(d->filerefs, S(name), &o) != KERNEL_ERR_NONE || !o)
        return nullptr;
    t_param_object *r = P(o);
    // Symbols are unique per name, so comparing pointers is enough. The test rejects an entry
    // whose record now carries another long name, and records without an owner are refused because
    // callers write to it.
    return r->longname == S(name) && r->owner ? r : nullptr;
}

void *getfilerefcount(t_param_hub *x, long *count)
{
    t_param_hub_data *d = current(x);
    // A count of -1 means the file references have not been gathered, so collect runs first. The
    // data pointer is then read again, since collect may have changed it.
    if (!d || d->filerefcount == -1)
        collect(x);
    d = current(x);
    if (count)
        *count = d && d->filerefcount > 0 ? long(d->filerefcount) : 0;
    return result(count ? (d && d->filerefcount > 0 ? long(d->filerefcount) : 0) : 0);
}

void *getfilerefname(t_param_hub *x, long index, char **name)
{
    if (!name)
        return result(0);
    *name = const_cast<char *>("");
    // This does not gather anything itself. While the count is still -1 no index passes the test
    // and the name stays empty, so getfilerefcount should be called first. The text belongs to the
    // symbol and must not be freed.
    t_param_hub_data *d = current(x);
    if (d && d->filereflist && index >= 0 && index < d->filerefcount)
        if (auto *r = static_cast<t_param_object *>(linklist_getindex(d->filereflist, index)))
            *name = r->longname->name;
    return result(0);
}

void setFileref(t_param_hub *x, t_param_object *r, symbol *path, symbol *displayname, symbol *displaypath)
{
    // The record takes the path and both display names at once, even during a restore. Only the
    // write to the box is put off: the path goes into the table and endrestore delivers it.
    // Outside a restore the box is written here, inside a file reference context.
    r->fileref_path = path;
    r->fileref_displayname = displayname;
    r->fileref_displaypath = displaypath;
    t_atom a;
    atom_setsym(&a, path);
    if (x->restoretable) {
        storeAtoms(x->restoretable, r->longname, 1, &a);
        return;
    }
    eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, PARAM_SETTING_STATE_FILEREF, nullptr, O(r));
    setValueof(r, 1, &a);
    eventcontext_end();
}

symbol *symOrEmpty(const char *s) { return S(s ? s : ""); }

void *openfileref(t_param_hub *x, char *name, char *displayname, char *displaypath, char *path)
{
    if (t_param_object *r = fileRecord(x, name))
        setFileref(x, r, symOrEmpty(path), symOrEmpty(displayname), symOrEmpty(displaypath));
    return result(0);
}

void *clearfileref(t_param_hub *x, char *name)
{
    if (t_param_object *r = fileRecord(x, name))
        setFileref(x, r, S(""), S(""), S(""));
    return result(0);
}

void *filerefprogress(t_param_hub *x, char *name, long progress)
{
    if (t_param_object *r = fileRecord(x, name))
        object_attr_setlong(r->owner, S("filerefprogress"), progress);
    return result(0);
}

void *filerefdecodemode(t_param_hub *x, char *name, long *mode)
{
    if (!mode)
        return result(0);
    // With an unknown name *mode is left as it was, so the caller should set a default before the
    // call.
    if (t_param_object *r = fileRecord(x, name))
        *mode = long(object_attr_getlong(r->owner, S("decodemode")));
    return result(0);
}

// ---- Device state ----

void *saveparamstodictionary(t_param_hub *x, t_dictionary *out)
{
    // Linear values go in at the top level under their long names, while blob values and file
    // paths get sub-dictionaries of their own, for example Gain: 0.5 beside "blob" and "fileref".
    // Each sub-dictionary is added only if it has entries, and then belongs to out.
    if (!x || !out)
        return result(-1);
    t_param_hub_data *d = current(x);
    for (t_atom_long i = 0; d && d->table && i < d->count; i++) {
        t_param_object *r = d->table[i] ? P(d->table[i]) : nullptr;
        if (!r || !r->longname || !r->longname->name[0])
            continue;
        dictionary_appendfloat(out, r->longname, r->owner ? r->automation_value : 0);
    }
    if (t_dictionary *blob = blobDictionary(x))
        dictionary_appenddictionary(out, S("blob"), &blob->d_obj);
    t_dictionary *files = nullptr;
    for (t_object *o : listRecords(d ? d->list : nullptr)) {
        t_param_object *r = P(o);
        if (r->type != PARAMETER_TYPE_FILE)
            continue;
        if (!files)
            files = dictionary_new();
        dictionary_appendsym(files, r->longname, r->fileref_path ? r->fileref_path : S(""));
    }
    if (files)
        dictionary_appenddictionary(out, S("fileref"), &files->d_obj);
    return result(0);
}

void restoreFilerefs(t_param_hub *x, t_dictionary *files)
{
    // File paths can only be queued, so this needs an open restore. Records that the dictionary
    // does not name get no entry, and endrestore gives them their present path.
    if (!x->restoretable)
        return;
    t_param_hub_data *d = current(x);
    for (t_object *o : listRecords(d ? d->list : nullptr)) {
        t_param_object *r = P(o);
        t_atom a;
        if (r->type == PARAMETER_TYPE_FILE && dictionary_getatom(files, r->longname, &a) == KERNEL_ERR_NONE)
            storeAtoms(x->restoretable, r->longname, 1, &a);
    }
}

void *restoreparamsfromdictionary(t_param_hub *x, t_dictionary *in)
{
    if (!x || !in)
        return result(-1);
    t_param_hub_data *d = current(x);
    t_atom_long count = d ? d->count : 0;
    // The restore must be open before the values are read: blobs and file paths wait in its table,
    // while indexed numbers are set on their records straight away. endrestore then brings all of
    // them to the boxes in one pass.
    beginrestore(x, nullptr);
    for (t_atom_long i = 0; i < count; i++) {
        t_param_object *r = nullptr;
        if (!validIndex(x, i, &r) || !r->longname)
            continue;
        t_atom a;
        // A value that is missing or not a number leaves that parameter as it is, so a partial
        // dictionary is accepted.
        if (dictionary_getatom(in, r->longname, &a) != KERNEL_ERR_NONE ||
            (atom_gettype(&a) != A_FLOAT && atom_gettype(&a) != A_LONG))
            continue;
        param_hub_set_automation_value(&x->ob, i, atom_getfloat(&a), 0, 0, 0);
    }
    t_object *sub = nullptr;
    if (dictionary_getdictionary(in, S("blob"), &sub) == KERNEL_ERR_NONE && sub)
        setBlobDictionary(x, reinterpret_cast<t_dictionary *>(sub));
    sub = nullptr;
    if (dictionary_getdictionary(in, S("fileref"), &sub) == KERNEL_ERR_NONE && sub)
        restoreFilerefs(x, reinterpret_cast<t_dictionary *>(sub));
    endrestore(x);
    return result(0);
}

// The JSON writer's text of a dictionary, handed to *out (which must be null).
long toJson(t_dictionary *d, char ***out)
{
    char **text = nullptr;
    kernel_err e = dictionary_serializeblob(d, &text);
    // The dictionary is used up whether or not the text could be made, so callers must not free or
    // read it afterwards.
    object_free(d);
    if (e != KERNEL_ERR_NONE || !text)
        return -1;
    *out = text;
    return 0;
}

t_dictionary *fromJson(const char *text)
{
    if (!text)
        return nullptr;
    t_atom a;
    atom_setlong(&a, 0);
    t_jsonreader *reader = jsonreader_new();
    if (!reader)
        return nullptr;
    t_atom_long e = jsonreader_parse(reader, text, &a);
    object_free(reader);
    if (e != 0 || atom_gettype(&a) != A_OBJ)
        return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(&a));
    // The text may parse to some other object, such as a top-level array. That object is freed
    // here and the caller sees null, as with a parse failure.
    if (object_classname(o) != S("dictionary")) {
        object_free(o);
        return nullptr;
    }
    return reinterpret_cast<t_dictionary *>(o);
}

void *saveparamstojson(t_param_hub *x, char ***out)
{
    // A handle already in *out is refused with -1, because overwriting it would lose the caller's
    // only way to free it.
    if (!out || *out)
        return result(-1);
    t_dictionary *d = dictionary_new();
    saveparamstodictionary(x, d);
    return result(toJson(d, out));
}

void *restoreparamsfromjson(t_param_hub *x, const char *text)
{
    t_dictionary *d = fromJson(text);
    if (!d)
        return result(-1);
    restoreparamsfromdictionary(x, d);
    object_free(d);
    return result(0);
}

// ---- Remotes ----

void *saveremotestodictionary(t_param_hub *x, t_dictionary *out)
{
    if (!x || !out)
        return result(-1);
    t_param_hub_data *d = current(x);
    for (t_atom_long i = 0; d && d->remotes && i < d->remotecount; i++) {
        t_object *remote = d->remotes[i];
        t_object *box = nullptr;
        // Remotes are saved by the path of their box, so one without a box or a path cannot be
        // written and is skipped.
        if (!remote || object_obex_lookup(remote, S("#B"), &box) != KERNEL_ERR_NONE || !box)
            continue;
        if (symbol *path = jbox_get_boxpath(box))
            dictionary_appendlong(out, path, object_attr_getlong(remote, S("lastindex")));
    }
    return result(0);
}

void *restoreremotesfromdictionary(t_param_hub *x, t_dictionary *in)
{
    if (!x || !in)
        return result(-1);
    t_object *regobj = nullptr;
    if (x->owner && object_obex_lookup(x->owner, S("_remote_hash"), &regobj) == KERNEL_ERR_NONE && regobj) {
        auto *reg = reinterpret_cast<t_hashtab *>(regobj);
        long n = 0;
        symbol **keys = nullptr;
        // All registered remotes are set to -1 first. One that the dictionary does not mention
        // then does not keep an index from before the restore.
        if (hashtab_getkeys(reg, &n, &keys) == KERNEL_ERR_NONE) {
            for (long i = 0; i < n; i++) {
                t_object *o = nullptr;
                if (hashtab_lookup(reg, keys[i], &o) == KERNEL_ERR_NONE && o)
                    object_method(o, S("index"), reinterpret_cast<void *>(t_ptr_int(-1)));
            }
            sysmem_freeptr(keys);
        }
    }
    long n = 0;
    symbol **keys = nullptr;
    if (x->owner && dictionary_getkeys(in, &n, &keys) == KERNEL_ERR_NONE) {
        for (long i = 0; i < n; i++) {
            t_atom_long v = 0;
            if (dictionary_getlong(in, keys[i], &v) != KERNEL_ERR_NONE)
                continue;
            // A path that no longer leads to an object in this patcher is passed over, and its
            // saved index is dropped.
            if (t_object *o = jpatcher_resolveobj_boxpath(x->owner, keys[i]))
                object_method(o, S("index"), reinterpret_cast<void *>(t_ptr_int(v)));
        }
        // Keys from a dictionary go back through dictionary_freekeys, whereas those from a hashtab
        // are a plain block for sysmem_freeptr.
        dictionary_freekeys(in, n, keys);
    }
    t_param_hub_data *d = current(x);
    if (d && d->remotes && d->remotecount > 0) {
        std::vector<t_object *> left;
        for (t_atom_long i = 0; i < d->remotecount; i++)
            if (d->remotes[i])
                left.push_back(d->remotes[i]);
        // The sort is stable, so remotes with equal lastindex keep their present order.
        std::stable_sort(left.begin(), left.end(), [](t_object *a, t_object *b) {
            return object_attr_getlong(a, S("lastindex")) < object_attr_getlong(b, S("lastindex"));
        });
        // Closes gaps by renumbering from 0: remotes with lastindex 5, 2, 2 get 2, 0, 1. The walk
        // runs over the copy in left, and remotecount shrinks to match once empty slots have been
        // squeezed out.
        for (size_t i = 0; i < left.size(); i++) {
            d->remotes[i] = left[i];
            object_method(left[i], S("index"), reinterpret_cast<void *>(t_ptr_int(i)));
        }
        d->remotecount = t_atom_long(left.size());
    }
    return result(0);
}

void *saveremotestojson(t_param_hub *x, char ***out)
{
    if (!out || *out)
        return result(-1);
    t_dictionary *d = dictionary_new();
    saveremotestodictionary(x, d);
    return result(toJson(d, out));
}

void *restoreremotesfromjson(t_param_hub *x, const char *text)
{
    t_dictionary *d = fromJson(text);
    if (!d)
        return result(-1);
    restoreremotesfromdictionary(x, d);
    object_free(d);
    return result(0);
}

} // namespace

void restoreFree(t_param_hub *x)
{
    Lock lock(x);
    if (x->restoretable)
        object_free(x->restoretable);
    // The comparison keeps a table that both fields point to from being freed twice.
    if (x->inrestoretable && x->inrestoretable != x->restoretable)
        object_free(x->inrestoretable);
    x->restoretable = x->inrestoretable = nullptr;
    sysmem_freeptr(x->restoreblob);
    x->restoreblob = nullptr;
    x->restoreblobsize = 0;
}

void addSavedMethods(t_class *c)
{
    struct {
        method m;
        const char *name;
    } const table[] = {
        {as_method(appendtodictionary), "appendtodictionary"},
        {as_method(restorefromdictionary), "restorefromdictionary"},
        {as_method(getnamesforboxpath), "getnamesforboxpath"},
        {as_method(beginrestore), "beginrestore"},
        {as_method(endrestore), "endrestore"},
        {as_method(endrestorepreset), "endrestorepreset"},
        {as_method(endrestorepreset_invalid), "endrestorepreset_invalid"},
        {as_method(is_in_endrestorepreset), "is_in_endrestorepreset"},
        {as_method(saveparamstodictionary), "saveparamstodictionary"},
        {as_method(saveparamstojson), "saveparamstojson"},
        {as_method(restoreparamsfromdictionary), "restoreparamsfromdictionary"},
        {as_method(restoreparamsfromjson), "restoreparamsfromjson"},
        {as_method(saveremotestodictionary), "saveremotestodictionary"},
        {as_method(saveremotestojson), "saveremotestojson"},
        {as_method(restoreremotesfromdictionary), "restoreremotesfromdictionary"},
        {as_method(restoreremotesfromjson), "restoreremotesfromjson"},
        {as_method(getblob), "getblob"},
        {as_method(setblob), "setblob"},
        {as_method(blobtest), "blobtest"},
        {as_method(getfilerefcount), "getfilerefcount"},
        {as_method(getfilerefname), "getfilerefname"},
        {as_method(openfileref), "openfileref"},
        {as_method(clearfileref), "clearfileref"},
        {as_method(filerefprogress), "filerefprogress"},
        {as_method(filerefdecodemode), "filerefdecodemode"},
    };
    // A_CANT registers the methods without argument types, so nothing checks a call by name. Any
    // change to a signature above must be matched by every caller that sends that message.
    for (const auto &e : table)
        class_addmethod(c, e.m, e.name, A_CANT, 0);
}

} // namespace kiv::paramhub

using namespace kiv::paramhub;

extern "C" void param_hub_fileref_changed(t_object *h, symbol *longname, symbol *path)
{
    t_param_hub *x = hub(h);
    t_param_hub_data *d = current(x);
    t_object *o = nullptr;
    // Only names the hub lists as file references are passed on, and only when there is a device
    // to tell. A null path is sent as the empty symbol, so the message has two symbols in either
    // case.
    if (!d || !d->filerefs || !longname || !x->plugdevice ||
        hashtab_lookup(d->filerefs, longname, &o) != KERNEL_ERR_NONE || !o)
        return;
    t_atom a[2];
    atom_setsym(a, longname);
    atom_setsym(a + 1, path ? path : gensym(""));
    sendTyped(x->plugdevice, gensym("fileref_changed"), 2, a);
}
