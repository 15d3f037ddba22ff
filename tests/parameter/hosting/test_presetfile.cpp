// Program and bank file images read and written over a plug-in stand-in:
// the layouts, and files refused whole before anything changes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guilib-ext/hosting/VSTPresetFile.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::host::fx::Target;

// Checks the preset file reader and writer against an in-memory plug-in whose names, values and
// opaque blocks the tests can inspect. save() turns such a plug-in into bytes, which one test
// reads at fixed offsets with the big-endian helpers; the others patch or build byte vectors and
// hand them to read(). FakePlugin counts successful setter calls and program selections, so a
// refused file can be shown to have touched nothing. The tests also set its public fields
// directly, and those writes are not counted.
struct Program {
    juce::String name;
    std::vector<float> values;
};

// A plug-in of programs and parameters, or of opaque data; counts every change.
class FakePlugin : public Target {
public:
    // Value i of program p is p/10 + i/100, so program 2, parameter 3 holds 0.23 and a value
    // stored in the wrong slot shows up.
    FakePlugin(int programs, int parameters)
    {
        for (int p = 0; p < programs; p++) {
            Program prog{"prog " + juce::String(p), {}};
            for (int i = 0; i < parameters; i++)
                prog.values.push_back(float(p) / 10.f + float(i) / 100.f);
            progs.push_back(prog);
        }
        // With no programs one record is still kept, because current stays 0 and the name and
        // value accessors index progs without a check. numPrograms() goes on reporting 0 through
        // realPrograms.
        if (programs == 0)
            progs.push_back({"only", std::vector<float>(size_t(parameters), 0.25f)});
        params = parameters;
        realPrograms = programs;
    }
    int numParameters() override { return params; }
    int numPrograms() override { return realPrograms; }
    int currentProgram() override { return current; }
    void selectProgram(int i) override
    {
        // Selecting the program that is already current is not counted. The index is clamped after
        // that test, so asking for 7 of 3 programs while on 2 stays on 2 but does count.
        if (realPrograms > 0 && i != current) {
            current = std::clamp(i, 0, realPrograms - 1);
            selections++;
        }
    }
    juce::String currentProgramName() override { return progs[size_t(current)].name; }
    void setCurrentProgramName(const juce::String &n) override
    {
        progs[size_t(current)].name = n;
        changes++;
    }
    float parameter(int i) override { return progs[size_t(current)].values[size_t(i)]; }
    void setParameter(int i, float v) override
    {
        progs[size_t(current)].values[size_t(i)] = v;
        changes++;
    }
    bool usesChunks() override { return chunks; }
    bool getChunk(juce::MemoryBlock &out, bool program, int maxMegabytes) override
    {
        if (!chunks)
            return false;
        // The size limit is ignored; a caller gets the block whatever maxMegabytes says.
        out = program ? programChunk : bankChunk;
        return true;
    }
    bool setChunk(const void *data, int size, bool program) override
    {
        // A refused block returns before the counter, so changes reflects accepted data only.
        if (!chunks || size <= 0)
            return false;
        (program ? programChunk : bankChunk) = juce::MemoryBlock(data, size_t(size));
        changes++;
        return true;
    }
    int32_t uniqueId() override { return 0x4B617273; }
    int32_t version() override { return 1100; }

    std::vector<Program> progs;
    int params = 0, realPrograms = 0, current = 0;
    bool chunks = false;
    // The sizes leave out the literals' terminating zero: 9 and 10 characters.
    juce::MemoryBlock programChunk{"prog-data", 9}, bankChunk{"bank-data!", 10};
    int changes = 0, selections = 0;
};

uint32_t be32(const juce::MemoryBlock &b, size_t at)
{
    // The block must hold at least four bytes from at; nothing here checks it. Widening before the
    // shift keeps a top byte of 0x80 or more out of a signed int's sign bit.
    auto *p = static_cast<const uint8_t *>(b.getData()) + at;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string text(const juce::MemoryBlock &b, size_t at, size_t n)
{
    return std::string(static_cast<const char *>(b.getData()) + at, n);
}

void put32(std::vector<uint8_t> &d, size_t at, uint32_t v)
{
    // Writes the high byte first and in place: the vector must already reach at + 4, as indexing
    // does not grow it.
    d[at] = uint8_t(v >> 24);
    d[at + 1] = uint8_t(v >> 16);
    d[at + 2] = uint8_t(v >> 8);
    d[at + 3] = uint8_t(v);
}

void put4(std::vector<uint8_t> &d, size_t at, const char *s) { std::memcpy(d.data() + at, s, 4); }

std::vector<uint8_t> bytes(const juce::MemoryBlock &b)
{
    auto *p = static_cast<const uint8_t *>(b.getData());
    return {p, p + b.getSize()};
}

juce::MemoryBlock save(Target &t, bool bank)
{
    juce::MemoryBlock b;
    kiv::host::fx::write(t, b, bank, 128);
    return b;
}

TEST(PresetFile, ProgramAndBankLayouts)
{
    FakePlugin three(1, 3);
    juce::MemoryBlock p = save(three, false);
    // A 56-byte header and three 4-byte values: 56 + 12 = 68.
    ASSERT_EQ(p.getSize(), 68u);
    EXPECT_EQ(text(p, 0, 4), "CcnK");
    EXPECT_EQ(be32(p, 4), 0u);
    EXPECT_EQ(text(p, 8, 4), "FxCk");
    EXPECT_EQ(be32(p, 12), 1u);
    EXPECT_EQ(be32(p, 16), 0x4B617273u);
    EXPECT_EQ(be32(p, 20), 1100u);
    EXPECT_EQ(be32(p, 24), 3u);
    EXPECT_EQ(std::string(static_cast<const char *>(p.getData()) + 28), "prog 0");
    float f;
    // Values start at 56, so 60 is parameter 1 of program 0, made as 0.01.
    uint32_t bits = be32(p, 60);
    std::memcpy(&f, &bits, 4);
    EXPECT_FLOAT_EQ(f, 0.01f);

    // No programs still gives one record.
    FakePlugin none(0, 2);
    juce::MemoryBlock b = save(none, true);
    // The bank header takes 156 bytes; the one record takes 56 + 2 * 4 = 64.
    ASSERT_EQ(b.getSize(), 156u + 64u);
    EXPECT_EQ(text(b, 8, 4), "FxBk");
    EXPECT_EQ(be32(b, 24), 0u);
    EXPECT_EQ(text(b, 156, 4), "CcnK");
    EXPECT_EQ(text(b, 164, 4), "FxCk");

    FakePlugin chunky(4, 2);
    chunky.chunks = true;
    juce::MemoryBlock cb = save(chunky, true), cp = save(chunky, false);
    // Opaque data follows its own 4-byte length, which sits at 156 in a bank and at 56 in a
    // program.
    ASSERT_EQ(cb.getSize(), 160u + 10u);
    EXPECT_EQ(text(cb, 8, 4), "FBCh");
    EXPECT_EQ(be32(cb, 24), 4u);
    EXPECT_EQ(be32(cb, 156), 10u);
    EXPECT_EQ(text(cb, 160, 10), "bank-data!");
    ASSERT_EQ(cp.getSize(), 60u + 9u);
    EXPECT_EQ(text(cp, 8, 4), "FPCh");
    EXPECT_EQ(be32(cp, 56), 9u);
    EXPECT_EQ(std::string(static_cast<const char *>(cp.getData()) + 28), "prog 0");
}

TEST(PresetFile, BankRoundTripIsByteIdenticalAndKeepsTheCurrentProgram)
{
    FakePlugin a(3, 4);
    // The middle program is current, so a writer that stopped on the first or last one would fail
    // the check below.
    a.current = 1;
    const juce::MemoryBlock first = save(a, true);
    EXPECT_EQ(a.current, 1);
    EXPECT_EQ(a.progs[1].name, "prog 1") << "the temporary store put the current program back";

    FakePlugin b(3, 4);
    // No value in the file reaches 0.9, so one that was not loaded would remain visible.
    for (auto &p : b.progs)
        std::fill(p.values.begin(), p.values.end(), 0.9f);
    b.current = 1;
    ASSERT_TRUE(kiv::host::fx::read(b, first.getData(), first.getSize()));
    EXPECT_EQ(b.current, 1);
    EXPECT_EQ(bytes(save(b, true)), bytes(first));
    EXPECT_EQ(b.progs[2].values, a.progs[2].values);
}

// Each file is refused and the plug-in sees no change at all.
TEST(PresetFile, DamagedFilesAreRefusedWhole)
{
    FakePlugin model(3, 2);
    const std::vector<uint8_t> bank = bytes(save(model, true)); // records of 56 + 8 bytes
    FakePlugin one(1, 2);
    const std::vector<uint8_t> program = bytes(save(one, false));
    // The length at 156 stays zero here; each case built on this puts its own there, with four
    // data bytes behind it.
    std::vector<uint8_t> chunk(160 + 4, 0);
    put4(chunk, 0, "CcnK");
    put4(chunk, 8, "FBCh");
    put32(chunk, 12, 1);

    struct Case {
        const char *what;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    cases.push_back({"27 bytes", std::vector<uint8_t>(program.begin(), program.begin() + 27)});
    auto v2 = program;
    put32(v2, 12, 2);
    cases.push_back({"version 2", v2});
    auto reversedProgram = program;
    put4(reversedProgram, 0, "KncC");
    cases.push_back({"KncC with FxCk", reversedProgram});
    auto badMagic = program;
    put4(badMagic, 0, "RIFF");
    cases.push_back({"other magic", badMagic});
    auto kind = program;
    put4(kind, 8, "FxZz");
    cases.push_back({"unknown kind", kind});
    auto past = chunk;
    put32(past, 156, 5);
    cases.push_back({"data size past the end", past});
    auto negative = chunk;
    // Read as a signed 32-bit number this is -16.
    put32(negative, 156, 0xFFFFFFF0u);
    cases.push_back({"negative data size", negative});
    auto huge = chunk;
    // Adding the 160 bytes in front of the data goes past the signed 32-bit range, so the bound
    // cannot be checked with a plain int sum.
    put32(huge, 156, 0x7FFFFFFFu);
    cases.push_back({"data size near 2^31", huge});
    auto countPast = program;
    // Three values need 12 bytes and the record holds 8.
    put32(countPast, 24, 3);
    cases.push_back({"program count past the end", countPast});
    auto countNegative = program;
    put32(countNegative, 24, 0x80000000u);
    cases.push_back({"negative program count", countNegative});
    cases.push_back({"bank cut inside its last record", std::vector<uint8_t>(bank.begin(), bank.end() - 1)});
    // 170 is inside the first record but before its count at 156 + 24 = 180.
    cases.push_back({"bank ending before offset 180", std::vector<uint8_t>(bank.begin(), bank.begin() + 170)});
    auto bankCount = bank;
    // 0x40000000 values of 4 bytes make 2^32, which wraps to 0 in 32 bits; the record would then
    // seem to be 56 bytes long and fit.
    put32(bankCount, 156 + 24, 0x40000000u);
    cases.push_back({"bank record length overflowing", bankCount});
    auto lastRecord = bank;
    // The kind field of the third record. The two before it are sound, so they must not be applied
    // until the last has been checked.
    put4(lastRecord, 156 + 2 * 64 + 8, "FxBk");
    cases.push_back({"bank whose last record is not a program", lastRecord});
    auto nan = bank;
    put32(nan, 156 + 2 * 64 + 56, 0x7FC00000u);
    cases.push_back({"bank holding a NaN", nan});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Same shape as the bank, so its program and parameter counts give no reason for a
        // refusal.
        FakePlugin t(3, 2);
        t.current = 0;
        juce::String why;
        EXPECT_FALSE(kiv::host::fx::read(t, c.data.data(), c.data.size(), &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(t.changes, 0);
        EXPECT_EQ(t.selections, 0);
    }

    // Larger than 128 MB: refused before anything past the header is read.
    FakePlugin t(3, 2);
    // The size claimed is far beyond the real buffer, so the refusal has to come from the number
    // alone.
    EXPECT_FALSE(kiv::host::fx::read(t, program.data(), kiv::host::fx::kMaxFileBytes + 1));
    EXPECT_EQ(t.changes, 0);
}

TEST(PresetFile, AcceptedForms)
{
    // "KncC" with the reversed opaque kind and a size that fits.
    std::vector<uint8_t> d(60 + 3, 0);
    put4(d, 0, "KncC");
    put4(d, 8, "hCPF");
    std::memcpy(d.data() + 28, "named", 5);
    // The length stays big-endian even though magic and kind are reversed.
    put32(d, 56, 3);
    std::memcpy(d.data() + 60, "abc", 3);
    FakePlugin c(2, 1);
    c.chunks = true;
    ASSERT_TRUE(kiv::host::fx::read(c, d.data(), d.size()));
    EXPECT_EQ(c.programChunk.toString(), "abc");
    EXPECT_EQ(c.progs[0].name, "named");

    // A plug-in without opaque data refuses it, and keeps its name.
    FakePlugin plain(2, 1);
    EXPECT_FALSE(kiv::host::fx::read(plain, d.data(), d.size()));
    EXPECT_EQ(plain.progs[0].name, "prog 0");

    // More values than the plug-in has parameters: only its own are set;
    // a name filling all 28 bytes is read no further.
    std::vector<uint8_t> p(56 + 4 * 5, 0);
    put4(p, 0, "CcnK");
    put4(p, 8, "FxCk");
    // The version at 12 is left 0 and is accepted, whereas 2 is refused above.
    put32(p, 24, 5);
    // No terminator is left in the field. The next byte is 0x3F, the first value's, so a name read
    // too far would end in "?".
    std::memset(p.data() + 28, 'n', 28);
    for (int i = 0; i < 5; i++)
        put32(p, 56 + 4 * size_t(i), 0x3F000000u); // 0.5
    FakePlugin two(1, 2);
    ASSERT_TRUE(kiv::host::fx::read(two, p.data(), p.size()));
    EXPECT_EQ(two.progs[0].values, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(two.progs[0].name, juce::String::repeatedString("n", 28));
}

} // namespace

} // namespace KIV_TEST_UNIT
