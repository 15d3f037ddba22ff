// Folders and programs of the build tree, given to every test unit by
// -include. Their values are compiled into the support library alone, so a
// test unit's command line names no absolute path and the compiler cache
// serves it to any clone of the tree.
#pragma once

namespace kivtest::paths {
const char *sourceDir();
const char *dataDir();
const char *binary();
const char *packageExternals();
const char *bundles();
const char *ipcPeer();
const char *kivapiFramework();
const char *kivapiRecorders();
} // namespace kivtest::paths

#define KIV_TEST_SOURCE_DIR (kivtest::paths::sourceDir())
#define KIV_TEST_DATA_DIR (kivtest::paths::dataDir())
#define KIV_BINARY (kivtest::paths::binary())
#define KIV_TEST_PACKAGE_EXTERNALS (kivtest::paths::packageExternals())
#define KIV_TEST_BUNDLES (kivtest::paths::bundles())
#define KIV_TEST_IPC_PEER (kivtest::paths::ipcPeer())
// The build tree's libKivAPI.so, and the folder holding the recording
// stand-ins for it: all/, seventh/ and noabi/, each with its libKivAPI.so.
#define KIV_TEST_KIVAPI_FRAMEWORK (kivtest::paths::kivapiFramework())
#define KIV_TEST_KIVAPI_RECORDERS (kivtest::paths::kivapiRecorders())
