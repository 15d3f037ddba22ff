// The path rule of the bundle lookup, shared with the tests.
#pragma once

#include <string>

namespace kiv::services {

// The bundle folder of an image path: the path cut before the first
// "/Contents" folder in it. False when there is none, the folder would be
// empty, or the path does not fit in 512 bytes.
bool bundleFolderOfImage(const char *image, std::string &folder);

} // namespace kiv::services
