// Typed-text history and interface strings: the input is userhistory.kivpref
// (first byte even) or kivelements.json (odd), read as the application reads
// them, then used.
#include "fuzzcases.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "kiv/localize.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/prefsfolder.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/userhistory.h"

namespace kivfuzz {

namespace case_history {

std::string historyFile() { return prefsFolderPath() + "/userhistory.kivpref"; }

// Runs one search and checks the answer before handing back its count. An answer of no entries may
// come with null arrays, but a positive count needs both. Pass null for first when only the count
// matters; otherwise it receives the first text found, or null when there is none.
long countOf(const char *category, const char *text, symbol **first)
{
    long count = 0;
    symbol **texts = nullptr, **kinds = nullptr;
    userhistory_search(gensym(category), text, &count, &texts, &kinds);
    if (count < 0 || (count > 0 && (!texts || !kinds)))
        fail("a search answered a bad count or no arrays");
    for (long i = 0; i < count; ++i)
        if (!texts[i] || !kinds[i] || !std::strstr(texts[i]->name, text))
            fail("a search answered an entry that does not match");
    if (first)
        *first = count > 0 ? texts[0] : nullptr;
    // Both arrays belong to the caller of the search, so first is taken out of texts before they
    // go.
    sysmem_freeptr(texts);
    sysmem_freeptr(kinds);
    return count;
}

void history(const uint8_t *data, size_t size)
{
    static const std::string file = historyFile();
    writeBytes(file, data, size);
    // The reset follows the write so that the searches below start from this input's file, not
    // from entries an earlier input left in memory.
    userhistory_reset();
    // The empty text is contained in every name, so this search serves as the count of the whole
    // category.
    const long before = countOf("newobj", "", nullptr);
    symbol *first = nullptr;
    userhistory_add(gensym("newobj"), gensym("metro"), gensym("object"), nullptr);
    if (countOf("newobj", "metro", &first) < 1 || first != gensym("metro"))
        fail("an added text is not the most recent");
    // The input may already hold the added text, so the count may stay as it was: from 3 entries,
    // 3 or 4 passes, while 2 or 5 fails.
    const long after = countOf("newobj", "", nullptr);
    if (after != before && after != before + 1)
        fail("adding a text changed the entry count by more than one");
    userhistory_save();
    // Without this reset the next count would come from memory and say nothing about the saved
    // file.
    userhistory_reset();
    if (countOf("newobj", "", nullptr) != after)
        fail("the saved history reads back with another entry count");
    userhistory_reset();
    std::remove(file.c_str());
}

void elements(const uint8_t *data, size_t size)
{
    static const std::string dir = scratch() + "/interfaces";
    // The folder is made and its path id looked up on the first call only; later inputs reuse the
    // id and just rewrite the file.
    static short path = [] {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        short id = 0;
        char file[MAX_FILENAME_CHARS];
        if (path_frompathname(dir.c_str(), &id, file) != 0 || !id)
            fail("no interfaces folder");
        return id;
    }();
    writeBytes(dir + "/kivelements.json", data, size);
    localize_reset();
    localize_loadfile("kivelements.json", path);
    const char *text = nullptr;
    for (const char *group : {"transactions", "dialogs", "things"})
        for (const char *id : {"replace", "save", "a"}) {
            // A result of 0 accepts any non-null text, since the input chooses the strings; any
            // other result must hand back the identifier itself.
            long r = localize_lookupstring(gensym(group), gensym(id), &text);
            if (!text || (r != 0 && std::strcmp(text, id) != 0))
                fail("a failed lookup did not answer the identifier");
        }
    if (localize_lookupstring(gensym("transactions"), gensym("kivfuzz-unknown"), &text) != -1 ||
        std::strcmp(text, "kivfuzz-unknown") != 0)
        fail("an unknown identifier did not fall back to itself");
    localize_reset();
}

} // namespace case_history

int runHistory(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The choosing byte is not part of the file: only the bytes after it are written.
    if (data[0] % 2 == 0)
        case_history::history(data + 1, size - 1);
    else
        case_history::elements(data + 1, size - 1);
    return 0;
}

} // namespace kivfuzz
