// Standard MIDI files (and seq's text form) read into seq through
// midiseq_readfile from a file; what was read is written and read back.
#include <cstdio>
#include <string>

#include "fuzzsupport.h"
#include "kiv/obj.h"
#include "kiv/seq.h"
#include "kiv/symbol.h"

namespace {

void writeFile(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        kivfuzz::fail("cannot write the input file");
    if (size && std::fwrite(data, 1, size, f) != size)
        kivfuzz::fail("cannot write the input file");
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    static t_midiseq *x = static_cast<t_midiseq *>(midiseq_new(gensym("seq"), 0, nullptr));
    static t_midiseq *back = static_cast<t_midiseq *>(midiseq_new(gensym("seq"), 0, nullptr));
    if (!x || !back)
        kivfuzz::fail("no seq");
    if (size < 1)
        return 0;
    const long kind = data[0] % 3; // auto, MIDI file, text
    static const std::string input = kivfuzz::scratch() + (std::string("/input.mid"));
    static const std::string output = kivfuzz::scratch() + (std::string("/output.mid"));
    writeFile(input, data + 1, size - 1);
    midiseq_empty(x);
    if (midiseq_readfile(x, input.c_str(), kind) == 0) {
        if (midiseq_writefile(x, output.c_str(), SEQ_FILE_MIDI) != 0)
            kivfuzz::fail("what was read cannot be written");
        midiseq_empty(back);
        if (midiseq_readfile(back, output.c_str(), SEQ_FILE_MIDI) != 0)
            kivfuzz::fail("what was written does not read back");
    }
    return 0;
}
