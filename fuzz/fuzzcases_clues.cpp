// The clue file: the input is kivclues.json, read into the clue table as at
// start-up, then looked up and written to the clue window's texts.
#include "fuzzcases.h"

#include <cstring>
#include <string>

#include "jpatcherlib/windows/jclue_private.h"
#include "kiv/jclue.h"

namespace kivfuzz {

int runClues(const uint8_t *data, size_t size)
{
    static const std::string file = scratch() + "/kivclues.json";
    writeBytes(file, data, size);
    kiv::clue::readTable(file.c_str());
    for (const char *cls : {"commands", "jpatcher", "c", ""})
        for (const char *id : {"copy", "growbox", "e", ""}) {
            const char *head = "-", *text = "-";
            const long found = jclue_getmessage(cls, id, &head, &text);
            if (!head || !text)
                fail("a lookup answered a null text");
            if (!found && (std::strcmp(head, "-") != 0 || std::strcmp(text, "-") != 0))
                fail("a failed lookup changed its out-arguments");
            jclue_writemessage(cls, id);
            if (found && (kiv::clue::lastHeadline() != head || kiv::clue::lastText() != text))
                fail("a written element does not show its texts");
        }
    jclue_clear();
    kiv::clue::clearTable();
    return 0;
}

} // namespace kivfuzz
