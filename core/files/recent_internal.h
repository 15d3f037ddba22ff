// Recent files: what the tests need beyond the exported interface.
#pragma once

namespace kiv::recent {

// How many entries each list keeps; older ones are dropped.
constexpr long kMaxEntries = 20;

// How many times "recentitems.txt" was read, and how many of its messages
// reached the recent lists.
long fileReads();
long entriesSeen();

} // namespace kiv::recent
