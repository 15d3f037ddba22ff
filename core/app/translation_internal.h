// Shared state of the translation lookups and the translation files.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/types.h"

namespace kiv::tr {

struct SubstitutedFolder {
    short path = 0;
    symbol *name = nullptr;
    bool removed = false;
};

struct Language {
    symbol *name = nullptr;  // the folder name, a language code
    short path = 0;
    t_int64 version = 0;
    std::vector<SubstitutedFolder> substituted;
    short removedDocs = 0;   // the standard "docs" folder taken out
    short addedDocs = 0;     // the language's "docs" folder put in
};

// English text -> translation, both interned.
std::unordered_map<symbol *, symbol *> &table();
std::vector<Language> &languages();
// Appends a record for the sub-folder name of the translations folder.
void addLanguage(const char *name, short path);
// The sub-folders (or files, folders false) of path, sorted by name.
std::vector<std::string> folderEntries(short path, bool folders);
// Tests: the folder searched instead of the support folder's "translations"
// (0: the support folder's).
void setTranslationsFolder(short path);

} // namespace kiv::tr
