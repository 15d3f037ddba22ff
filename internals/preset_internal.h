// The preset box record and the slot storage shared by its two sources.
#pragma once

#include <unordered_map>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/preset.h"

// A slot record ("preobj").
struct t_preobj {
    t_object ob;
    char stored;
    t_atomarray *atoms; // the snapshot; made holding a single long 0
};

struct t_jpreset {
    t_jbox b;
    char embed;
    char busy;
    char storing;
    char showtrack;
    char convertpending;
    char reformatpending;
    t_atom_long current;
    t_atom_long clicked;
    t_atom_long hovered;
    std::vector<t_preobj *> *slots;
    symbol *name;
    t_outlet *recallout;
    t_outlet *storedout;
    t_outlet *excludeout;
    t_outlet *includeout;
    t_atom_long spacing;
    t_atom_long bubblesize;
    t_atom_long margin;
    t_jrgba bgcolor, bordercolor, textcolor, circlecolor, emptycolor;
    t_jrgba stored1, stored2, active1, active2, clicked1, clicked2;
    symbol *pattrstorage;
    t_object *storage;   // the linked storage object
    symbol *storagename; // the name it was linked by
    t_object *storagebox; // its box, which we observe
    t_atom_long writeslot;
    // Objects the slots name, each attached to so that its free reaches us:
    // an entry whose object went is nulled, never read through a stale pointer.
    std::unordered_map<t_object *, long> *watched;
};

namespace kiv::preset {

t_class *presetClass();
t_class *preobjClass();
t_class *vpresetClass();
void makeStorageClasses();

// Slot n (from 1) or null.
t_preobj *slotAt(t_jpreset *x, t_atom_long n);
// Grows the list to n records (never shrinks); false when a record cannot be made.
bool expandTo(t_jpreset *x, t_atom_long n);
void freeSlots(t_jpreset *x);
void clearSlot(t_preobj *s);

void unwatchAll(t_jpreset *x);
// A free notification from o: entries naming it are nulled.
void forget(t_jpreset *x, t_object *o);
bool isWatched(t_jpreset *x, t_object *o);

// Messages and attribute setters of the storage side.
void doRead(t_jpreset *x, long ac, t_atom *av);
void doWrite(t_jpreset *x, long ac, t_atom *av);
kernel_err setPresetData(t_jpreset *x, void *attr, long ac, t_atom *av);
kernel_err setPattrstorage(t_jpreset *x, void *attr, long ac, t_atom *av);
void notify(t_jpreset *x, symbol *s, symbol *msg, void *sender, void *data);
void detachStorage(t_jpreset *x);
// Takes over the slot list of a legacy "vpreset" loading now; true when one was there.
bool adoptLegacy(t_jpreset *x);
symbol *slotName(t_jpreset *x, t_atom_long n);

void redraw(t_jpreset *x);

} // namespace kiv::preset
