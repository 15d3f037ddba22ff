// Program and bank files of VST 2 plug-ins (VSTPresetFile.h).
#include "guilib-ext/hosting/VSTPresetFile.h"

#include "guilib-ext/hosting/VSTPluginInstance.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace kiv::host::fx {

namespace {

// Turns a plug-in's programs into fxp or fxb images and applies such images back to it, speaking
// to the plug-in through Target. Small helpers move big-endian numbers and fixed-width names;
// write and read combine them into whole images. Reading goes in two passes: checkRecord fills a
// Record for each program that will be used, and applyRecord touches the plug-in once the checks
// have passed. A Record points into the caller's data, so that data must stay alive until the
// values are applied. InstanceTarget at the end joins this to VSTPluginInstance.
constexpr uint32_t fourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kMagic = fourCC("CcnK");
// The same four letters in opposite byte order. read accepts either order for the magic and for
// the two chunk kinds, while write puts out the unreversed form.
constexpr uint32_t kMagicReversed = fourCC("KncC");
constexpr uint32_t kProgram = fourCC("FxCk");
constexpr uint32_t kBank = fourCC("FxBk");
constexpr uint32_t kProgramChunk = fourCC("FPCh");
constexpr uint32_t kProgramChunkReversed = fourCC("hCPF");
constexpr uint32_t kBankChunk = fourCC("FBCh");
constexpr uint32_t kBankChunkReversed = fourCC("hCBF");

constexpr std::size_t kHeader = 28;       // magic, size, kind, version, id, plug-in version, count
constexpr std::size_t kNameBytes = 28;    // program name at 28
// A values record is 56 + 4n bytes, so 3 parameters take 68. In a chunk file the data size sits at
// 56 and the data starts at 60.
constexpr std::size_t kProgramHead = 56;  // header and name: values or data size follow
// In a chunk bank the data size sits at 156 and the data starts at 160; in a bank of programs the
// first record starts at 156.
constexpr std::size_t kBankHead = 156;    // header and 128 reserved bytes

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

int32_t be32s(const uint8_t *p) { return int32_t(be32(p)); }

// The bits are assembled as an integer and copied, so the result does not depend on the machine's
// byte order: 3F 80 00 00 gives 1.0. Any bit pattern gets through, NaN and infinity included,
// which is why checkRecord tests the values.
float beFloat(const uint8_t *p)
{
    const uint32_t bits = be32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void putBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void putBeFloat(uint8_t *p, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putBe32(p, bits);
}

// The name field: UTF-8 up to the first zero byte, never past its 28 bytes.
juce::String readName(const uint8_t *p)
{
    // A name that fills all 28 bytes has no zero byte, so the count n, not a terminator, bounds
    // what follows.
    std::size_t n = 0;
    while (n < kNameBytes && p[n])
        n++;
    const char *text = reinterpret_cast<const char *>(p);
    if (juce::CharPointer_UTF8::isValidString(text, int(n)))
        return juce::String(juce::CharPointer_UTF8(text), n);
    // Not UTF-8: each byte as the character of that number.
    juce::String s;
    // For example the lone byte E9 is no valid UTF-8 and becomes the character U+00E9.
    for (std::size_t i = 0; i < n; i++)
        s += juce::String::charToString(juce::juce_wchar(p[i]));
    return s;
}

// At most 27 bytes of UTF-8 and a zero byte, cut between characters.
void putName(uint8_t *p, const juce::String &name)
{
    const char *utf8 = name.toRawUTF8();
    std::size_t n = std::strlen(utf8);
    if (n > kNameBytes - 1) {
        n = kNameBytes - 1;
        // utf8[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
        // lies inside a character, so it moves back: with a two-byte character at 26 and 27, n
        // goes from 27 to 26 and the whole character is dropped.
        while (n > 0 && (uint8_t(utf8[n]) & 0xC0) == 0x80)
            n--;
    }
    // No zero byte is written here. The callers clear the whole image first, and n is at most 27,
    // so the byte after the name is already zero.
    std::memcpy(p, utf8, n);
}

// Fills the 28 header bytes. What count means depends on the kind: the number of values in a
// program record, the number of programs in the other three kinds.
void putHeader(uint8_t *p, uint32_t kind, Target &t, int32_t count)
{
    putBe32(p, kMagic);
    // The size field is left 0; read does not look at it and goes by the length of the data it was
    // given.
    putBe32(p + 4, 0);
    putBe32(p + 8, kind);
    putBe32(p + 12, 1);
    putBe32(p + 16, uint32_t(t.uniqueId()));
    putBe32(p + 20, uint32_t(t.version()));
    putBe32(p + 24, uint32_t(count));
}

// An "FxCk" record of the current program at p (56 + 4n bytes).
void putProgram(uint8_t *p, Target &t, int n)
{
    putHeader(p, kProgram, t, n);
    putName(p + kHeader, t.currentProgramName());
    for (int i = 0; i < n; i++)
        putBeFloat(p + kProgramHead + 4 * std::size_t(i), t.parameter(i));
}

// The current program's name and values, put back after a bank walked the
// programs.
struct SavedProgram {
    juce::String name;
    std::vector<float> values;

    explicit SavedProgram(Target &t) : name(t.currentProgramName())
    {
        // A negative count from the plug-in reserves nothing and the loop does not run, leaving
        // only the name to restore.
        const int n = t.numParameters();
        values.reserve(std::size_t(std::max(n, 0)));
        for (int i = 0; i < n; i++)
            values.push_back(t.parameter(i));
    }
    // Acts on whichever program is selected, so the caller must select the saved one first.
    void restore(Target &t) const
    {
        t.setCurrentProgramName(name);
        for (std::size_t i = 0; i < values.size(); i++)
            t.setParameter(int(i), values[i]);
    }
};

// A program record checked before anything is applied: its name, and how
// many of its values the plug-in takes.
struct Record {
    const uint8_t *at = nullptr;
    int values = 0;
};

// Returns false so that a check can end with "return refuse(...)". A null why drops the reason.
bool refuse(juce::String *why, const char *reason)
{
    if (why)
        *why = reason;
    return false;
}

// The "FxCk" record of len bytes at p: whole, its values finite.
bool checkRecord(const uint8_t *p, std::size_t len, int parameters, Record &r, juce::String *why, bool needMagic)
{
    // The tests are in order of need: the head must be whole before its fields are read, and the
    // count must fit before the values are read.
    if (len < kProgramHead)
        return refuse(why, "a program record is cut short");
    // A lone program file passes needMagic as false because read has already looked at its magic
    // and kind.
    if (needMagic && (be32(p) != kMagic || be32(p + 8) != kProgram))
        return refuse(why, "a program record is not a program");
    const int32_t n = be32s(p + 24);
    if (n < 0)
        return refuse(why, "a program record has a negative parameter count");
    // Computed in 64 bits, since four times a large count does not fit in 32. With n = 3 the
    // record needs 68 bytes; bytes left over after the values are accepted.
    if (kProgramHead + 4 * uint64_t(n) > len)
        return refuse(why, "a program record's values run past its end");
    r.at = p;
    // A file with 12 values for a plug-in with 8 parameters gives 8, and the other 4 are neither
    // checked nor applied. With 5 values in the file, the plug-in's last 3 parameters keep what
    // they had.
    r.values = std::min(n, std::max(parameters, 0));
    for (int i = 0; i < r.values; i++)
        if (!std::isfinite(beFloat(p + kProgramHead + 4 * std::size_t(i))))
            return refuse(why, "a program record holds a value that is not a number");
    return true;
}

// Works on the selected program and tests nothing itself: r must come from a checkRecord that
// returned true.
void applyRecord(Target &t, const Record &r)
{
    t.setCurrentProgramName(readName(r.at + kHeader));
    for (int i = 0; i < r.values; i++)
        t.setParameter(i, beFloat(r.at + kProgramHead + 4 * std::size_t(i)));
}

bool readChunk(Target &t, const uint8_t *d, std::size_t size, bool program, juce::String *why)
{
    // Offset of the data, just after its 4-byte size: 60 for a program, 160 for a bank.
    const std::size_t at = program ? kProgramHead + 4 : kBankHead + 4;
    if (size < at)
        return refuse(why, "the file is cut short");
    const int32_t c = be32s(d + at - 4);
    if (c < 0)
        return refuse(why, "the data size is negative");
    if (uint64_t(at) + uint64_t(c) > size)
        return refuse(why, "the data runs past the end of the file");
    // The name is set only after the plug-in took the data, so a refusal leaves the name alone. A
    // chunk bank has no name field to apply.
    if (!t.setChunk(d + at, c, program))
        return refuse(why, "the plug-in did not take the data");
    if (program)
        t.setCurrentProgramName(readName(d + kHeader));
    return true;
}

bool readBank(Target &t, const uint8_t *d, std::size_t size, juce::String *why)
{
    if (size < kBankHead + kProgramHead)
        return refuse(why, "the bank holds no whole program");
    const int32_t programs = be32s(d + 24);
    // The first record's value count sets the stride for the whole bank. With m = 10 a record is
    // 96 bytes and program 2 starts at 156 + 2 * 96 = 348.
    const int32_t m = be32s(d + kBankHead + 24);
    if (programs < 0 || m < 0)
        return refuse(why, "the bank has a negative count");
    const uint64_t len = kProgramHead + 4 * uint64_t(m);
    const int parameters = t.numParameters();
    const int current = t.currentProgram();
    // Records beyond the plug-in's programs would all land on its last one.
    const int count = int(std::min<int64_t>(programs, std::max(t.numPrograms(), 0)));
    if (current < 0)
        return refuse(why, "the plug-in has no current program");
    // Checks record i against both the file's end and the common stride; a record whose own count
    // needs more than len bytes is refused by checkRecord.
    auto check = [&](int i, Record &r) {
        const uint64_t at = kBankHead + uint64_t(i) * len;
        if (at + len > size)
            return refuse(why, "the bank's programs run past the end of the file");
        return checkRecord(d + at, std::size_t(len), parameters, r, why, true);
    };
    // The current program's record is needed even when its index is not below count, so it is
    // checked apart from the others.
    Record currentRecord;
    if (!check(current, currentRecord))
        return false;
    // The slot of the current program stays empty; both loops below skip it.
    std::vector<Record> records(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++)
        if (i != current && !check(i, records[std::size_t(i)]))
            return false;
    for (int i = 0; i < count; i++) {
        if (i == current)
            continue;
        t.selectProgram(i);
        applyRecord(t, records[std::size_t(i)]);
    }
    // The current program comes last, so the plug-in ends on the program it started with, now
    // holding that program's values from the file.
    t.selectProgram(current);
    applyRecord(t, currentRecord);
    return true;
}

} // namespace

void write(Target &t, juce::MemoryBlock &out, bool bank, int maxMegabytes)
{
    const int programs = std::max(t.numPrograms(), 0);
    const int n = std::max(t.numParameters(), 0);
    if (t.usesChunks()) {
        juce::MemoryBlock chunk;
        // When the plug-in gives no data, whatever getChunk left behind is dropped and the image
        // ends after a data size of 0.
        if (!t.getChunk(chunk, !bank, maxMegabytes))
            chunk.reset();
        const std::size_t at = bank ? kBankHead + 4 : kProgramHead + 4;
        // setSize alone does not clear bytes the block already had, so the fill after it is what
        // zeroes the reserved bytes and the rest of the name field.
        out.setSize(at + chunk.getSize(), true);
        out.fillWith(0);
        auto *p = static_cast<uint8_t *>(out.getData());
        putHeader(p, bank ? kBankChunk : kProgramChunk, t, programs);
        if (!bank)
            putName(p + kHeader, t.currentProgramName());
        putBe32(p + at - 4, uint32_t(chunk.getSize()));
        if (chunk.getSize())
            std::memcpy(p + at, chunk.getData(), chunk.getSize());
        return;
    }
    const std::size_t len = kProgramHead + 4 * std::size_t(n);
    if (!bank) {
        out.setSize(len, true);
        out.fillWith(0);
        putProgram(static_cast<uint8_t *>(out.getData()), t, n);
        return;
    }
    // A plug-in that reports no programs still gets one record with its present values, though the
    // header's count says 0.
    const int records = std::max(programs, 1);
    out.setSize(kBankHead + std::size_t(records) * len, true);
    out.fillWith(0);
    auto *p = static_cast<uint8_t *>(out.getData());
    putHeader(p, kBank, t, programs);
    const int current = t.currentProgram();
    // Taken before any selectProgram, while the parameters still hold the live values.
    const SavedProgram saved(t);
    // The current program is written before the walk for the same reason: selecting another
    // program and coming back may lose edits that were not stored in it.
    if (current >= 0 && current < records)
        putProgram(p + kBankHead + std::size_t(current) * len, t, n);
    for (int i = 0; i < records; i++) {
        if (i == current)
            continue;
        t.selectProgram(i);
        putProgram(p + kBankHead + std::size_t(i) * len, t, n);
    }
    // restore writes to the selected program, so the selection has to come back first.
    t.selectProgram(current);
    saved.restore(t);
}

bool read(Target &t, const void *data, std::size_t size, juce::String *why)
{
    const auto *d = static_cast<const uint8_t *>(data);
    // 28 bytes cover every field read below; each kind tests for the longer head it needs.
    if (!d || size < kHeader)
        return refuse(why, "the file is shorter than a header");
    if (size > kMaxFileBytes)
        return refuse(why, "the file is larger than 128 MB");
    const uint32_t magic = be32(d);
    if (magic != kMagic && magic != kMagicReversed)
        return refuse(why, "the file is not a program or bank file");
    const uint32_t version = be32(d + 12);
    if (version != 0 && version != 1)
        return refuse(why, "the file's format version is not 0 or 1");
    const uint32_t kind = be32(d + 8);
    if (kind == kBankChunk || kind == kBankChunkReversed)
        return readChunk(t, d, size, false, why);
    if (kind == kProgramChunk || kind == kProgramChunkReversed)
        return readChunk(t, d, size, true, why);
    if (kind == kBank)
        return readBank(t, d, size, why);
    if (kind == kProgram && magic == kMagic) {
        Record r;
        if (!checkRecord(d, size, t.numParameters(), r, why, false))
            return false;
        applyRecord(t, r);
        return true;
    }
    return refuse(why, "the file is of an unknown kind");
}

} // namespace kiv::host::fx

namespace kiv::host {

namespace {

// A VST instance as a file's target.
class InstanceTarget final : public fx::Target {
public:
    explicit InstanceTarget(VSTPluginInstance &i) : inst(i) {}
    int numParameters() override { return inst.getNumParameters(); }
    int numPrograms() override { return inst.getNumPrograms(); }
    int currentProgram() override { return inst.getCurrentProgram(); }
    void selectProgram(int index) override { inst.setCurrentProgram(index); }
    juce::String currentProgramName() override { return inst.getCurrentProgramName(); }
    void setCurrentProgramName(const juce::String &name) override
    {
        // The name goes to the program selected at the time of the call, so a caller moving
        // through programs selects first and names afterwards.
        inst.changeProgramName(inst.getCurrentProgram(), name);
    }
    float parameter(int index) override { return inst.getParameter(index); }
    void setParameter(int index, float value) override { inst.setParameter(index, value); }
    bool usesChunks() override { return inst.usesChunks(); }
    bool getChunk(juce::MemoryBlock &out, bool program, int maxMegabytes) override
    {
        return inst.getChunkData(out, program, maxMegabytes);
    }
    bool setChunk(const void *data, int size, bool program) override { return inst.setChunkData(data, size, program); }
    int32_t uniqueId() override { return inst.getUID(); }
    int32_t version() override { return inst.getVersionNumber(); }

private:
    // Not owned: the instance must outlive this object, which the functions below ensure by
    // keeping it on the stack for one call.
    VSTPluginInstance &inst;
};

} // namespace

bool loadFxImage(VSTPluginInstance &instance, const void *data, size_t size, juce::String *why)
{
    // Tested before the target is made, because reading asks the instance for its counts and
    // current program at once.
    if (!instance.hasPluginRecord()) {
        if (why)
            *why = "the plug-in is not loaded";
        return false;
    }
    InstanceTarget t(instance);
    return fx::read(t, data, size, why);
}

bool VSTPluginInstance::saveToFXBFile(juce::MemoryBlock &dest, bool isBank, int maxSizeMB)
{
    InstanceTarget t(*this);
    fx::write(t, dest, isBank, maxSizeMB);
    return true;
}

bool VSTPluginInstance::loadFromFXBFile(const void *data, size_t dataSize)
{
    return loadFxImage(*this, data, dataSize, nullptr);
}

} // namespace kiv::host
