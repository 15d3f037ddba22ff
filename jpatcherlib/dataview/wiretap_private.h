// The watchpoint and history records, shared by the watchpoint and its
// window.
#pragma once

#include <mutex>
#include <vector>

#include "kiv/inout.h"
#include "kiv/obj.h"
#include "kiv/wiretap.h"

struct _history {
    t_object ob;
    t_atom_long capacity;
    t_atom_long start; // the oldest atom
    t_atom_long count;
    t_atom *atoms;
    char unused;
};

struct t_wiretap {
    t_object ob;
    void *obex;
    symbol *senderclass;
    t_object *patcher;
    t_object *sender;
    t_object *receiver;
    t_object *cord;
    t_outlet *outlet;
    t_atom_long id;
    long lastcount;
    t_atom *lastmessage;
    void *key; // the inlet naming the connection inside the outlet
    t_atom_long count;
    t_history *history;
    t_atom_long historyon;
    t_int32 flags;
    // Guards the last message, count and history: "monitor" writes them on
    // the sending thread while the window reads them on the main thread.
    std::mutex *lock;
    symbol *registered;
};

// The live watchpoints ordered by id (main thread).
const std::vector<t_wiretap *> &wiretap_all();
