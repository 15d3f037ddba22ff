// Recent files: what the tests need beyond the exported interface.
#pragma once

#include <vector>

#include "kiv/types.h"

namespace kiv::recent {

struct Entry {
    t_symbol *pathname = nullptr; // canonical absolute path name
    t_fourcc type = 0;
    t_atom_ulong time = 0;
    t_atom_long serial = 0; // what its menu items carry as their data
    bool thisRun = false;   // added by this run, not read from the file
};

// The list saved over the file: this run's entries as they stand (newest
// first), then the file's others in its order, leaving out those this run
// dropped (their file was gone), up to kMaxEntries. So a second Kiv of the
// same user that saved meanwhile keeps what it added.
std::vector<Entry> mergedWithFile(const std::vector<Entry> &mine, const std::vector<Entry> &onDisk,
                                  const std::vector<t_symbol *> &dropped);

// How many entries each list keeps; older ones are dropped.
constexpr long kMaxEntries = 20;

// How many times "recentitems.txt" was read, and how many of its messages
// reached the recent lists.
long fileReads();
long entriesSeen();

} // namespace kiv::recent
