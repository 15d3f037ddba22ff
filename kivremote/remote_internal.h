// What the protocol, the client and the server share inside this folder.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "kiv/sysmem.h"
#include "kiv/types.h"

namespace kiv::remote {

// One message as the reader hands it over: its atoms and content are the
// reader's allocations, freed with the record.
struct ReadMessage {
    t_symbol *selector = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_atom_long flags = 0;
    t_atom_long contentlength = 0;
    char *content = nullptr;
    ReadMessage() = default;
    ReadMessage(const ReadMessage &) = delete;
    ReadMessage &operator=(const ReadMessage &) = delete;
    ~ReadMessage() { release(); }
    void release()
    {
        if (av)
            sysmem_freeptr(av);
        if (content)
            sysmem_freeptr(content);
        av = nullptr;
        ac = 0;
        content = nullptr;
        contentlength = 0;
    }
};

// Guards the hand-over of requests to the main thread and the end of a
// main-thread read; the condition wakes a main thread waiting inside a read
// for either. They exist whether or not a server does.
std::mutex &waitLock();
std::condition_variable &waitCondition();
// Whether a queued request may run now (inside a read, those flagged with
// bit 0 may not). Called with waitLock held.
bool servablePendingLocked(bool fromread);

// Whether the application is quitting (a quit signal or a quit that went
// through): a main-thread read waiting for a peer gives up then.
bool quitRequested();
// Whether a connection reached this process's own server.
bool leadsToOwnServer(t_object *connection);

// How a main-thread read starts its reader thread (pthread_create's
// signature); tests make it fail. Null restores pthread_create.
using ThreadStart = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
void setReaderThreadStart(ThreadStart start);

// At least the number of atoms the kernel's parser makes of the text.
long countAtomsBound(std::string_view text);
// The message line before its atoms.
std::string composeHead(t_symbol *selector, bool withAtoms, t_atom_long flags, t_atom_long contentlength,
                        bool withContent);

} // namespace kiv::remote
