// The path table's records, for the kernel's own file code and the tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kiv::pathtable {

// One folder. Records are made one by one and never moved or freed, so a
// pointer stays valid for the life of the process.
struct Folder {
    short id;
    std::string path; // real absolute Linux path, links resolved
    dev_t dev;
    ino_t ino;
};

// The folder record of an ID (0 stands for the default path), or null.
// An empty slot below the table size posts to the system log.
const Folder *indexLookup(short id);

// Slots in the table (slot 0 included) and the highest slot used.
long tableSize();
long highestSlot();

// The ID of the folder at a real path (links resolved here); 0 when it is
// not a folder or no ID can be made.
short idForFolder(const std::string &path);

// The application folder as a Linux path ("" when none was found); usable
// before the path table exists, right after path_getappfileref.
std::string appFolderPath();
// Forgets the application folder, so that the next lookup finds it again
// (KIV_APP_DIR included): tests that move it.
void forgetAppFolder();

// The home folder and the XDG user folders (Desktop, Documents, Downloads,
// Music, Pictures, Public, Templates, Videos) as the user-dirs file names
// them, unresolved: folders of the user's own that Kiv never rearranges.
std::vector<std::string> userFolders();

// Registers the remote synchronisation class (once).
void pathsyncInitClass();

} // namespace kiv::pathtable

struct symbol;
struct atom;

namespace kiv::pathtable {

// How the synchronisation object reaches its peer process: the peer's server
// address, a handle of the peer object, and sending it a message (0 sent).
struct PeerClient {
    ::symbol *(*url)();
    void *(*get)(::symbol *url, ::symbol *objid);
    long (*send)(void *handle, ::symbol *selector, long ac, ::atom *av);
};
// Replaces the client (tests); null restores the built-in one.
void setPeerClient(const PeerClient *client);
// The active synchronisation object, or null.
void *activePathSync();
// Forgets the user slots and the help name (tests).
void resetPrefSlots();
// Reads back the user slots saved by path_saveprefpaths, building their
// folders into the search path (start-up, after the package folders).
void restorePrefSlots();

} // namespace kiv::pathtable
