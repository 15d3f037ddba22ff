/*
 * Turns path macros set at build time into functions, so that the header's own macros fetch each
 * value through a call.
 */
#include "kivtest_paths.h"

namespace kivtest::paths {
const char *sourceDir() { return KIV_PATH_SOURCE_DIR; }
const char *dataDir() { return KIV_PATH_DATA_DIR; }
const char *binary() { return KIV_PATH_BINARY; }
const char *packageExternals() { return KIV_PATH_PACKAGE_EXTERNALS; }
const char *bundles() { return KIV_PATH_BUNDLES; }
const char *ipcPeer() { return KIV_PATH_IPC_PEER; }
const char *kivapiFramework() { return KIV_PATH_KIVAPI_FRAMEWORK; }
const char *kivapiRecorders() { return KIV_PATH_KIVAPI_RECORDERS; }
} // namespace kivtest::paths
