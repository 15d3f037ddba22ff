// The patcher view's record and what its source files share.
#pragma once

#include "kiv/jpatcherview.h"
#include "kiv/types.h"

#include <cstddef>

struct _linklist;
struct kivclass;

namespace juce {
class Component;
}
namespace kiv {
class PatcherComponent;
class PatcherFrameComponent;
}

struct _patcherview {
    t_object ob;
    t_object *patcher;
    t_object *owner;
    t_object *windowobject;
    t_atom_long viewownswindow;
    kiv::PatcherComponent *canvas;
    // The frame around the canvas: only views in a window of their own have
    // one; every frame call is skipped without it.
    kiv::PatcherFrameComponent *frame;
    t_jgraphics *graphics; // not owned: the painting box's context
    symbol *title;
    char visible;
    char locked;
    char unlockedinteraction;
    char presentation;
    char enablehscroll;
    char enablevscroll;
    char skipactivation;
    char listwindow;
    char windowrebuild;
    char grid;
    char gridsnap;
    char snaptoobjects;
    char bookmarksbarvisible;
    char statusbarvisible;
    char toolbarvisible;
    char active;
    char freeing;
    char showcpuusage;
    symbol *toolbarid;
    t_object *findmaster;
    t_atom_long findresult;       // current result index, -1 for none
    void *findqelem;              // the find queue element
    t_atom_long findresultcount;  // result boxes (box atoms, owned)
    t_atom *findresults;
    t_atom_long findsubresultcount; // subpatcher results: (patcher id, count) pairs, owned
    t_atom *findsubresults;
    double minimumviewspan[4];
    struct _linklist *mouselisteners;
    t_object *drawercontroller;
    t_object *keydelegate;
    struct _linklist *tempwindows;
    t_object *explorertarget;
    void *obex;
};
typedef struct _patcherview t_patcherview;

namespace kiv::view {

// The view record of an object of class "patcherview", else null.
t_patcherview *asView(t_object *x);

// Notifies the view's observers that the attribute changed ("attr_modified").
void attrModified(t_patcherview *x, symbol *attrname);

// Showing (flag 1 brings the window to front) and hiding.
void show(t_patcherview *x, long flag);
void hide(t_patcherview *x);

// The notification dispatch, the canvas bridge and the selection
// attributes (patcherview_notify.cpp).
void addNotifyMethods(::kivclass *c);
void addSelectionAttributes(::kivclass *c);

// The messages passed on to the window object, the owner and the drawer
// (patcherview_delegate.cpp).
void addDelegateMethods(::kivclass *c);

// The clipboard commands, the enabling question and the menu helpers
// (patcherview_commands.cpp).
void addCommandMethods(::kivclass *c);

// Find routing (patcherview_find.cpp): the find messages, the find state's
// making and freeing, opening the find bar for the view's find master, the
// refresh on activation and the queue element set by box changes.
void addFindMethods(::kivclass *c);

// The object palette and the explorer's creation messages: "explorer",
// "newobjects", "insertincenter", "dragincenter" (patcherview_palette.cpp).
void addPaletteMethods(::kivclass *c);
void initFind(t_patcherview *x);
void freeFind(t_patcherview *x);
void find(t_patcherview *x);
void activatedForFind(t_patcherview *x);
void noteFindContentChanged(t_patcherview *x);

// The view's main view: its window object's "assoc" view, else itself.
t_patcherview *mainView(t_patcherview *x);

// "getdefext" writes at most this many bytes, the terminating zero included.
constexpr size_t kDefExtCapacity = 32;

} // namespace kiv::view
