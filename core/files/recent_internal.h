// Recent files: what the tests need beyond the exported interface.
#pragma once

namespace kiv::recent {

// How many times "recentitems.txt" was read, and how many of its messages
// reached the recent lists.
long fileReads();
long entriesSeen();

} // namespace kiv::recent
