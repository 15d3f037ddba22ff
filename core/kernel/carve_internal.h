// Records carved from their owner's block: real objects with a real sized
// header (tag 'PART'), made without an allocation of their own. Freeing one
// runs its free method and clears its magic as for any object; its memory
// goes when the owner's block goes, which the owner frees after every
// record carved from it.
#pragma once

#include <cstddef>

#include "core/kernel/objsys_internal.h"
#include "core/kernel/sysmem_internal.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/sysmem.h"

namespace kiv::carve {

// Bytes of room for a carved record of a class whose instances are `size`
// bytes: the header and the record, keeping 16-byte alignment.
constexpr size_t room(size_t size) { return sizeof(sysmem_header) + ((size + 15) & ~size_t(15)); }

// Makes an object of class c in room (room(c->c_size) bytes). Only for
// kernel classes with a full header, no obex field, no box flag and
// class_flag_no_zero: the caller sets every field.
// The object header of a fresh record of class c (a kernel class with a
// full header): the caller sets every other field.
inline t_object *init_header(t_object *x, t_class *c)
{
    kiv::objsys::messlist_pin(c->c_messlist - 1);
    x->o_messlist = c->c_messlist;
    x->o_magic = OB_MAGIC;
    x->o_inlet = nullptr;
    x->o_outlet = nullptr;
    return x;
}

inline t_object *object(void *room, t_class *c)
{
    auto *h = static_cast<sysmem_header *>(room);
    h->size = static_cast<unsigned long long>(c->c_size);
    h->tag = SYSMEM_TAG_PART;
    return init_header(reinterpret_cast<t_object *>(h + 1), c);
}

// Makes an object of class c in a block of its own, as object_alloc makes
// one of a kernel class with a full header, no obex field, no box flag, no
// subclass and class_flag_no_zero (the caller sets every field).
inline t_object *make_record(t_class *c)
{
    auto *x = reinterpret_cast<t_object *>(sysmem_newptr(static_cast<t_ptr_size>(c->c_size)));
    return x ? init_header(x, c) : nullptr;
}

// Whether an object of class c may be made by make_record: c fits it and no
// subclass is being made through c's constructor (object_alloc then makes
// the subclass instead).
inline bool fits_record(t_class *c)
{
    return !(c->c_tiny || c->c_obexoffset > 0 || (c->c_flags & class_flag_box) || !(c->c_flags & class_flag_no_zero) ||
             class_inheritance_stack_get() || !obex_isinit());
}

// Makes an object of class c as object_alloc would, taking make_record's
// path when c fits it.
inline t_object *new_record(t_class *c)
{
    if (!fits_record(c))
        return static_cast<t_object *>(object_alloc(c));
    return make_record(c);
}

// make_record with `extra` bytes of room after the object (at
// room(c->c_size) - header bytes past it), in the same block, for records
// carved from it: they go when the object's block goes.
inline t_object *make_record_with_room(t_class *c, size_t extra)
{
    const size_t size = (static_cast<size_t>(c->c_size) + 15) & ~size_t(15);
    auto *x = reinterpret_cast<t_object *>(sysmem_newptr(static_cast<t_ptr_size>(size + extra)));
    return x ? init_header(x, c) : nullptr;
}

// Frees x, a record of a kernel class with no superclass, no box flag and
// no inlets whose free method is freefn, as freeobject would when nothing
// observes it: the free method, the magic cleared, the memory given back
// (nothing for a carved record). One with an obex goes through freeobject.
inline void free_record(t_object *x, void (*freefn)(void *))
{
    if (x->o_inlet || x->o_outlet) {
        freeobject(x);
        return;
    }
    freefn(x);
    x->o_magic = 0;
    if ((reinterpret_cast<sysmem_header *>(x) - 1)->tag != SYSMEM_TAG_PART)
        sysmem_freeptr(x); // a carved record's memory goes with its owner's block
}

} // namespace kiv::carve
