// Class categories: what the tests need beyond the exported interface.
#pragma once

namespace kiv::finder {

// Drops every category (the application itself never removes one).
void clearForTests();

} // namespace kiv::finder
