// Sound-file headers: AIFF and AIFF-C, NeXT/Sun ".snd" and RIFF WAVE read into
// the info record, and written for a data block of known size. Files are read
// chunk by chunk through the file-handle layer; every size in a file is
// distrusted (chunks past the end stop the walk, kept chunks are read only as
// far as the file goes).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/files/sndheader_internal.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/legacyfonts.h"
#include "kiv/post.h"
#include "kiv/sndfile.h"
#include "kiv/sysmem.h"

namespace {

// The parameter type char[5] accepts only literals of four characters plus the terminator, so a
// mistyped code of three or five letters fails to compile. The results are compared with be32 of
// the id bytes in both the AIFF and the WAVE walk.
constexpr t_fourcc fcc(const char (&s)[5]) { return KIV_FOURCC(s[0], s[1], s[2], s[3]); }

// The bytes are widened to uint32_t before shifting, because a byte of 0x80 or more shifted by 24
// as a plain int would overflow the sign bit.
uint32_t be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const unsigned char *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t le32(const unsigned char *p)
{
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
uint16_t le16(const unsigned char *p) { return uint16_t((p[1] << 8) | p[0]); }

// Host-order stores into a kept chunk.
void put16(unsigned char *p, uint16_t v) { std::memcpy(p, &v, 2); }
// Goes through memcpy because marker fields can fall on offsets that are not multiples of four.
void put32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }

// The read call hands back in count how many bytes it really got, so a read cut short by the end
// of the file fails here: 8 asked with 3 left gives count 3 and false.
bool readExact(t_sysfile *f, void *buf, t_ptr_size n)
{
    t_ptr_size count = n;
    return sysfile_read(f, &count, buf) == 0 && count == n;
}

// Bytes per sample for a bit count: 12 bits take 2 bytes, 20 take 3.
t_int64 bytesForBits(unsigned bits) { return (t_int64(bits) + 7) / 8; }

t_int32 rateToInt(double rate)
{
    // The test is written as a negated range so that NaN, which fails every comparison, also gives
    // 0. The limits are one beyond the integer range because the cast truncates: 2147483647.5
    // still fits as 2147483647, while 2147483648.0 gives 0.
    if (!(rate > double(INT32_MIN) - 1.0 && rate < double(INT32_MAX) + 1.0))
        return 0;
    return static_cast<t_int32>(rate);
}

// The AIFF rate: the largest exponent (infinities and NaNs) reads as +-1.
double extendedRate(const unsigned char *b)
{
    // Masks off the sign bit and joins the 15 exponent bits. All ones is caught before the
    // conversion call, and only the sign survives, as 1 or -1.
    if (((b[0] & 0x7F) << 8 | b[1]) == 0x7FFF)
        return (b[0] & 0x80) ? -1.0 : 1.0;
    return ieee_80_to_double(b);
}

// Resets what the readers fill in but leaves flags alone, since readAiff still has to look there
// for the chunks the caller wants. Old inst and mark pointers are overwritten, not freed, so a
// caller reusing a record must take them out first.
void clearOutputs(t_sndfileinfo *x)
{
    x->sr = 0;
    x->datasize = 0;
    x->samplesize = 0;
    x->nchans = 0;
    x->dataoffset = 0;
    x->comptype = SNDFILE_COMP_NONE;
    x->bigendian = 0;
    x->inst = nullptr;
    x->mark = nullptr;
}

// Used when a read fails after a chunk was already kept, so that the caller of a failed read never
// owns a block. The pointers are nulled to prevent a second free.
void dropChunks(t_sndfileinfo *x)
{
    if (x->inst)
        sysmem_freeptr(x->inst);
    if (x->mark)
        sysmem_freeptr(x->mark);
    x->inst = nullptr;
    x->mark = nullptr;
}

// The whole chunk (header included) into a new cleared block of at least
// minimum bytes; only what the file holds is read.
char *keepChunk(t_sysfile *f, const unsigned char *header, uint32_t size, t_int64 remaining, t_ptr_size minimum)
{
    // The smaller of the stated size and what is left in the file bounds both the allocation and
    // the read. A chunk claiming 4 GB in a file with 100 bytes left takes 108 bytes, or the
    // minimum if that is larger.
    const t_int64 body = std::min<t_int64>(size, std::max<t_int64>(remaining, 0));
    const t_ptr_size total = std::max<t_ptr_size>(minimum, t_ptr_size(body) + 8);
    char *block = sysmem_newptrclear(total);
    if (!block)
        return nullptr;
    // The copied header keeps the stated size even when the body was cut short, so code walking
    // the block must also respect the block's real size, as convertMark does. Bytes that could not
    // be read stay zero from the cleared allocation.
    std::memcpy(block, header, 8);
    t_ptr_size count = t_ptr_size(body);
    if (count)
        sysfile_read(f, &count, block + 8);
    return block;
}

void convertInst(char *block)
{
    // Offsets count from the chunk header, so the body starts at 8. Every store here stays inside
    // the block, because readAiff asks keepChunk for at least 28 bytes.
    auto *b = reinterpret_cast<unsigned char *>(block);
    put32(b + 4, be32(b + 4));
    // Gain and the sustain loop; the release loop keeps the file's order.
    for (int off : {14, 16, 18, 20})
        put16(b + off, be16(b + off));
}

// Rewrites the chunk in place from file order to host order, so it must run exactly once per
// block. Each number is read with be16 or be32 before it is overwritten.
void convertMark(char *block, t_int64 blockSize)
{
    auto *b = reinterpret_cast<unsigned char *>(block);
    const uint32_t size = be32(b + 4);
    put32(b + 4, size);
    const uint16_t count = be16(b + 8);
    put16(b + 8, count);
    // Markers only as far as they lie within the chunk (and the block).
    const t_int64 end = std::min<t_int64>(t_int64(size) + 8, blockSize);
    // The first marker follows the 8-byte header and the 2-byte count. Each one is a 2-byte id, a
    // 4-byte position, a length byte and the name, hence the 7 fixed bytes that must fit before
    // the length byte may be read.
    t_int64 p = 10;
    for (unsigned i = 0; i < count; i++) {
        if (p + 7 > end)
            break;
        const unsigned nameLength = b[p + 6];
        // Pads each marker to an even length. The fixed part is 7 bytes, so it is an even name
        // length that needs the extra byte: a name of 4 takes 7 + 4 + 1 = 12 bytes, and a name of
        // 5 also takes 12.
        const t_int64 length = 7 + nameLength + ((nameLength & 1) ? 0 : 1);
        if (p + length > end)
            break;
        put16(b + p, be16(b + p));
        put32(b + p + 2, be32(b + p + 2));
        p += length;
    }
}

// One compression code of an AIFF-C COMM chunk, with the comptype and the bytes per sample it
// stands for. A nonzero samplesize replaces the value derived from the header's bit count.
struct Compression {
    t_fourcc code;
    t_fourcc comp;
    int samplesize; // 0: kept from the header (see "NONE")
};

const Compression kAifcCodes[] = {
    {fcc("ulaw"), SNDFILE_COMP_ULAW, 1}, {fcc("ULAW"), SNDFILE_COMP_ULAW, 1}, {fcc("alaw"), SNDFILE_COMP_ALAW, 1},
    {fcc("ALAW"), SNDFILE_COMP_ALAW, 1}, {fcc("fl32"), SNDFILE_COMP_FL32, 4}, {fcc("FL32"), SNDFILE_COMP_FL32, 4},
    {fcc("fl64"), SNDFILE_COMP_FL64, 8}, {fcc("FL64"), SNDFILE_COMP_FL64, 8}, {fcc("in24"), SNDFILE_COMP_NONE, 3},
    {fcc("IN24"), SNDFILE_COMP_NONE, 3}, {fcc("in32"), SNDFILE_COMP_NONE, 4}, {fcc("IN32"), SNDFILE_COMP_NONE, 4},
    {fcc("NONE"), SNDFILE_COMP_NONE, 0}, {fcc("sowt"), SNDFILE_COMP_NONE, 2},
};

// Walks the chunks in file order and fills the record as they turn up, so COMM and SSND may come
// in either order. Only a wrong form type, an unknown compression code or a failed end-of-file
// query returns -1 here. A file without a usable COMM leaves nchans or samplesize at 0, which
// kiv::sndheader::read then rejects.
short readAiff(t_sysfile *f, t_sndfileinfo *x)
{
    const bool wantInst = x->flags & SNDFILE_WANT_INST;
    const bool wantMark = x->flags & SNDFILE_WANT_MARK;
    t_int64 eof = 0;
    if (sysfile_geteof(f, &eof) != 0)
        return -1;
    t_fourcc form = 0;
    bool littleEndian = false;
    t_int64 pos = 0;
    while (pos < eof) {
        if (sysfile_setpos(f, SYSFILE_POS_START, pos) != 0)
            break;
        unsigned char header[8];
        if (!readExact(f, header, 8))
            break;
        const t_fourcc id = be32(header);
        const uint32_t size = be32(header + 4);
        const t_int64 body = pos + 8;
        // The sum is done in 64 bits, so a size near 4 GB cannot wrap and send the walk backwards.
        // Odd chunks are followed by a pad byte: a size of 5 moves on by 6.
        t_int64 next = body + size + (size & 1);
        if (id == fcc("FORM")) {
            unsigned char type[4];
            if (!readExact(f, type, 4))
                return -1;
            form = be32(type);
            if (form != fcc("AIFF") && form != fcc("AIFC"))
                return -1;
            // Steps into the container rather than over it, so the chunks inside FORM are visited
            // by this same loop. The size given by FORM itself is not used.
            pos = body + 4;
            continue;
        }
        if (id == fcc("COMM")) {
            // Cleared, so that fields a short chunk or file does not supply read as 0. At most 24
            // body bytes are read, which with the copied header fills the 32 exactly, and offsets
            // into c match those from the start of the chunk.
            unsigned char c[32] = {};
            std::memcpy(c, header, 8);
            const t_ptr_size want = std::min<uint32_t>(size, 24);
            t_ptr_size count = want;
            sysfile_read(f, &count, c + 8);
            x->nchans = be16(c + 8);
            const unsigned bits = be16(c + 14);
            x->samplesize = bytesForBits(bits);
            x->sr = rateToInt(extendedRate(c + 16));
            x->comptype = SNDFILE_COMP_NONE;
            littleEndian = false;
            // 26 is the header plus the 18 bytes of a plain COMM, so anything longer is taken to
            // carry a compression code at offset 26. An AIFC file with a COMM too short for the
            // code finds zeros there, matches nothing in the table and is refused.
            if (t_int64(size) + 8 > 26 || form == fcc("AIFC")) {
                const t_fourcc code = be32(c + 26);
                const Compression *found = nullptr;
                for (const Compression &k : kAifcCodes)
                    if (k.code == code)
                        found = &k;
                if (!found)
                    return -1;
                x->comptype = found->comp;
                // The table width wins over the bit count: "ulaw" with 16 bits in the header gives
                // 2 bytes at first and then 1. "NONE" keeps the derived width if it is 1 to 4,
                // else takes 2.
                if (found->samplesize)
                    x->samplesize = found->samplesize;
                else if (x->samplesize < 1 || x->samplesize > 4)
                    x->samplesize = 2;
                littleEndian = code == fcc("sowt");
            }
        } else if (id == fcc("SSND")) {
            unsigned char words[8];
            if (readExact(f, words, 8)) {
                // The offset word says where the samples begin inside the chunk.
                const t_int64 offset = be32(words);
                // Two words, 8 bytes in all, precede the samples. With the chunk at 38, body is 46
                // and an offset of 0 puts the samples at 54. A chunk size of 1008 then leaves 1000
                // bytes of data. An offset larger than the chunk gives 0, not a negative size.
                x->dataoffset = body + 8 + offset;
                x->datasize = std::max<t_int64>(t_int64(size) - 8 - offset, 0);
            }
        } else if (id == fcc("INST") && wantInst) {
            // A file may hold the chunk more than once. The earlier block is released first and
            // the last one is kept.
            if (x->inst)
                sysmem_freeptr(x->inst);
            x->inst = keepChunk(f, header, size, eof - body, 28);
            if (x->inst)
                convertInst(x->inst);
        } else if (id == fcc("MARK") && wantMark) {
            if (x->mark)
                sysmem_freeptr(x->mark);
            x->mark = keepChunk(f, header, size, eof - body, 272);
            if (x->mark)
                convertMark(x->mark, t_int64(sysmem_ptrsize(x->mark)));
        }
        pos = next;
    }
    // Set after the walk, because only the COMM chunk tells the byte order: "sowt" is the one code
    // here that makes it little-endian.
    x->bigendian = littleEndian ? 0 : 1;
    return 0;
}

// The format has one fixed 24-byte header and no chunks, so a single read supplies everything.
// Unknown encodings set samplesize to 0, which makes kiv::sndheader::read refuse the file.
short readSnd(t_sysfile *f, t_sndfileinfo *x)
{
    unsigned char h[24];
    if (sysfile_setpos(f, SYSFILE_POS_START, 0) != 0 || !readExact(f, h, 24) || be32(h) != fcc(".snd"))
        return -1;
    t_int64 eof = 0;
    sysfile_geteof(f, &eof);
    x->dataoffset = be32(h + 4);
    const uint32_t size = be32(h + 8);
    // A size of all ones means the length was not known when the header was written, so the data
    // is taken to run to the end of the file, or to be empty if the offset lies past it.
    x->datasize = size == 0xFFFFFFFFu ? std::max<t_int64>(eof - x->dataoffset, 0) : t_int64(size);
    x->sr = static_cast<t_int32>(be32(h + 16));
    const uint32_t chans = be32(h + 20);
    // A count that does not fit a signed 32-bit number becomes 0 and so fails the channel check in
    // kiv::sndheader::read, where a cast could have made it negative.
    x->nchans = chans > uint32_t(INT32_MAX) ? 0 : t_int32(chans);
    x->bigendian = 1;
    switch (be32(h + 12)) {
    case 1: x->comptype = SNDFILE_COMP_ULAW; x->samplesize = 1; break;
    case 2: x->samplesize = 1; break;
    case 3: x->samplesize = 2; break;
    case 4: x->samplesize = 3; break;
    case 5: x->samplesize = 4; break;
    case 6: x->comptype = SNDFILE_COMP_FL32; x->samplesize = 4; break;
    case 7: x->comptype = SNDFILE_COMP_FL64; x->samplesize = 8; break;
    default: x->samplesize = 0; break;
    }
    return 0;
}

// Subformat GUIDs of WAVE_FORMAT_EXTENSIBLE as stored: format code, 0,
// 0x0010, then the common tail.
bool guidIs(const unsigned char *g, uint32_t code)
{
    static const unsigned char tail[10] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38};
    return le32(g) == code && std::memcmp(g + 4, tail, 10) == 0 && g[14] == 0x9B && g[15] == 0x71;
}

// The code (1, 3, 6 or 7) of a subformat GUID, also with its first three
// fields byte-swapped; 0 for any other.
uint32_t guidCode(const unsigned char *g)
{
    unsigned char swapped[16];
    std::memcpy(swapped, g, 16);
    // Reverses the 4-byte field and the two 2-byte fields separately and leaves the last 8 bytes
    // as they are. A code stored as 00 00 00 03 becomes 03 00 00 00, which le32 reads as 3.
    std::reverse(swapped, swapped + 4);
    std::reverse(swapped + 4, swapped + 6);
    std::reverse(swapped + 6, swapped + 8);
    for (const unsigned char *candidate : {g, static_cast<const unsigned char *>(swapped)})
        for (uint32_t code : {1u, 3u, 6u, 7u})
            if (guidIs(candidate, code))
                return code;
    return 0;
}

// Needs x->samplesize set beforehand: it tells unsigned 8-bit PCM from signed wider samples, and
// 64-bit floats from 32-bit ones. Tag 0, the result of guidCode for a foreign GUID, ends up as
// SNDFILE_COMP_UNKNOWN.
void waveCompression(t_sndfileinfo *x, uint32_t tag)
{
    switch (tag) {
    case 1: x->comptype = x->samplesize == 1 ? SNDFILE_COMP_UNSN : SNDFILE_COMP_NONE; break;
    case 3: x->comptype = x->samplesize == 8 ? SNDFILE_COMP_FL64 : SNDFILE_COMP_FL32; break;
    case 6: x->comptype = SNDFILE_COMP_ALAW; break;
    case 7: x->comptype = SNDFILE_COMP_ULAW; break;
    default: x->comptype = SNDFILE_COMP_UNKNOWN; break;
    }
}

// The same walk as readAiff with little-endian sizes, while ids are still compared through be32.
// An unknown format is not an error here: the record is filled with SNDFILE_COMP_UNKNOWN and the
// caller decides.
short readWave(t_sysfile *f, t_sndfileinfo *x)
{
    t_int64 eof = 0;
    if (sysfile_geteof(f, &eof) != 0)
        return -1;
    t_int64 pos = 0;
    while (pos < eof) {
        if (sysfile_setpos(f, SYSFILE_POS_START, pos) != 0)
            break;
        unsigned char header[8];
        if (!readExact(f, header, 8))
            break;
        const t_fourcc id = be32(header);
        const uint32_t size = le32(header + 4);
        const t_int64 body = pos + 8;
        if (id == fcc("RIFF")) {
            unsigned char type[4];
            if (!readExact(f, type, 4) || be32(type) != fcc("WAVE"))
                return -1;
            pos = body + 4;
            continue;
        }
        if (id == fcc("fmt ")) {
            // Limits the body to 44 bytes, which with the 8 header bytes gives 52 and so fits in
            // c.
            if (size >= 45)
                return -1;
            unsigned char c[56] = {};
            std::memcpy(c, header, 8);
            t_ptr_size count = size;
            sysfile_read(f, &count, c + 8);
            const t_int64 have = 8 + t_int64(count);
            const uint16_t tag = le16(c + 8);
            x->nchans = le16(c + 10);
            x->sr = static_cast<t_int32>(le32(c + 12));
            x->samplesize = bytesForBits(le16(c + 22));
            if (tag == 0xFFFE) {
                // The standard place of the subformat first, then where older
                // files of ours put it.
                uint32_t code = have >= 48 ? guidCode(c + 32) : 0;
                if (!code && have >= 52)
                    code = guidCode(c + 36);
                waveCompression(x, code);
            } else if (tag == 1 || tag == 3 || tag == 6 || tag == 7) {
                waveCompression(x, tag);
            } else {
                kiv_error("wave_parse: unknown WAVE_FORMAT_EXTENSIBLE SubFormat");
                x->comptype = SNDFILE_COMP_UNKNOWN;
            }
        } else if (id == fcc("data")) {
            x->datasize = size;
            x->dataoffset = body;
        }
        pos = body + size + (size & 1);
    }
    x->bigendian = 0;
    return 0;
}

// Big- and little-endian appends for the writers (no header passes 72 bytes).
struct Bytes {
    unsigned char v[96];
    size_t n = 0;
    void put(const unsigned char *p, size_t count)
    {
        // Bytes beyond the array are dropped without notice, so a longer header would need a
        // larger v.
        for (size_t i = 0; i < count && n < sizeof v; i++)
            v[n++] = p[i];
    }
    void byte(unsigned b)
    {
        const unsigned char c = static_cast<unsigned char>(b);
        put(&c, 1);
    }
    void id(const char (&s)[5]) { put(reinterpret_cast<const unsigned char *>(s), 4); }
    void b32(uint32_t x)
    {
        for (int i = 3; i >= 0; i--)
            byte(x >> (8 * i));
    }
    void b16(uint16_t x) { byte(x >> 8), byte(x); }
    void l32(uint32_t x)
    {
        for (int i = 0; i < 4; i++)
            byte(x >> (8 * i));
    }
    void l16(uint16_t x) { byte(x), byte(x >> 8); }
};

// F is the data size in bytes, C the channels and B the bytes per sample. Any comptype other than
// SNDFILE_COMP_NONE needs a compression code, which only the AIFC form can hold, so the form is
// chosen from comp.
void writeAiff(Bytes &o, uint32_t F, long C, long B, long sr, t_fourcc comp)
{
    const bool aifc = comp != SNDFILE_COMP_NONE;
    const uint32_t frameBytes = uint32_t(C) * uint32_t(B);
    // For example, 1000 bytes of 2-channel, 2-byte samples are 250 frames. The test avoids
    // dividing by zero when C or B is 0.
    const uint32_t frames = frameBytes ? F / frameBytes : 0;
    o.id("FORM");
    // Counts everything after this field. Plain: 4 for the form type, 26 for COMM, 16 for the SSND
    // header and its two words, 46 in all. AIFC adds 12 for FVER and 6 for the code and name in
    // COMM, giving 64. Any change to the chunks below must change these numbers too.
    o.b32(F + (aifc ? 64 : 46));
    o.id(aifc ? "AIFC" : "AIFF");
    if (aifc) {
        o.id("FVER");
        o.b32(4);
        o.b32(0xA2805140u);
    }
    o.id("COMM");
    o.b32(aifc ? 24 : 18);
    o.b16(uint16_t(C));
    o.b32(frames);
    // The bits of one sample as stored (companded samples count as 16).
    uint16_t bits = uint16_t(B * 8);
    if (comp == SNDFILE_COMP_FL32)
        bits = 32;
    else if (comp == SNDFILE_COMP_FL64)
        bits = 64;
    else if (comp == SNDFILE_COMP_ULAW || comp == SNDFILE_COMP_ALAW)
        bits = 16;
    o.b16(bits);
    unsigned char rate[10];
    double_to_ieee_80(rate, double(sr));
    o.put(rate, 10);
    if (aifc) {
        t_fourcc code = comp;
        if (comp == SNDFILE_COMP_ALAW)
            code = fcc("alaw");
        else if (comp == SNDFILE_COMP_FL32)
            code = fcc("fl32");
        else if (comp == SNDFILE_COMP_FL64)
            code = fcc("fl64");
        else if (comp == SNDFILE_COMP_ULAW)
            code = fcc("ulaw");
        o.b32(code);
        o.b16(0); // empty compression name and its pad byte
    }
    o.id("SSND");
    // The extra 8 are the two zero words that follow. The zero offset tells readAiff that the
    // samples start right behind them.
    o.b32(F + 8);
    o.b32(0);
    o.b32(0);
}

void writeSnd(Bytes &o, uint32_t F, long C, long B, long sr, t_fourcc comp)
{
    // The inverse of the switch in readSnd, with 3 (2-byte samples) as the default. Compression is
    // tested before width, so 1-byte mu-law gets 1 and not 2, and 4-byte floats get 6 and not 5.
    uint32_t encoding = 3;
    if (comp == SNDFILE_COMP_FL32)
        encoding = 6;
    else if (comp == SNDFILE_COMP_FL64)
        encoding = 7;
    else if (comp == SNDFILE_COMP_ULAW)
        encoding = 1;
    else if (B == 1)
        encoding = 2;
    else if (B == 3)
        encoding = 4;
    else if (B == 4)
        encoding = 5;
    o.id(".snd");
    // The data offset equals the length of this header, so the samples must be written directly
    // after it.
    o.b32(24);
    o.b32(F);
    o.b32(encoding);
    o.b32(uint32_t(sr));
    o.b32(uint32_t(C));
}

void writeWave(Bytes &o, uint32_t F, long C, long B, long sr, t_fourcc comp)
{
    uint16_t code = 1;
    if (comp == SNDFILE_COMP_FL32 || comp == SNDFILE_COMP_FL64)
        code = 3;
    else if (comp == SNDFILE_COMP_ALAW)
        code = 6;
    else if (comp == SNDFILE_COMP_ULAW)
        code = 7;
    const bool extensible = C > 2;
    o.id("RIFF");
    // Counts what follows this field: 4 for "WAVE", 8 + 20 for the fmt chunk and 8 for the data
    // header make 40. The extensible fmt body is 40 bytes, which makes 60.
    o.l32(F + (extensible ? 60 : 40));
    o.id("WAVE");
    o.id("fmt ");
    o.l32(extensible ? 40 : 20);
    o.l16(extensible ? 0xFFFE : code);
    o.l16(uint16_t(C));
    o.l32(uint32_t(sr));
    // Bytes per second: 44100 Hz with 2-byte samples in 2 channels gives 176400.
    o.l32(uint32_t(sr) * uint32_t(B) * uint32_t(C));
    o.l16(uint16_t(B * C));
    o.l16(uint16_t(B * 8));
    if (extensible) {
        // The standard extension: valid bits, channel mask, subformat GUID.
        o.l16(22);
        o.l16(uint16_t(B * 8));
        // Sets one bit per channel from the lowest up: 6 channels give 0x3F. From 32 channels on
        // the shift would be undefined in C++, so the full mask is written directly.
        o.l32(C >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << C) - 1);
        // The GUID is written as four fields in the layout guidIs checks, and it lands at offset
        // 32 of the chunk, where readWave looks first.
        o.l32(code);
        o.l16(0);
        o.l16(0x0010);
        const unsigned char tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        o.put(tail, 8);
    } else {
        o.l16(0);
        o.l16(0);
    }
    o.id("data");
    o.l32(F);
}

} // namespace

// Picks the reader by the type passed in, not by the file's content, and turns its result into
// frame counts. On success the caller owns the inst and mark blocks. On failure they are freed and
// frames and framesize are 0, but other fields may hold what was read up to then.
short kiv::sndheader::read(t_sysfile *f, t_fourcc type, t_sndfileinfo *x)
{
    if (!f || !x)
        return -1;
    clearOutputs(x);
    x->filetype = type;
    short r = -1;
    if (sysfile_setpos(f, SYSFILE_POS_START, 0) == 0) {
        if (type == fcc("WAVE") || type == fcc(".WAV"))
            r = readWave(f, x);
        else if (type == fcc("AIFF") || type == fcc("AIFC"))
            r = readAiff(f, x);
        else if (type == fcc("NxTS") || type == fcc("ULAW"))
            r = readSnd(f, x);
    }
    // Also guards the division below: with both factors positive the frame size is not zero. This
    // is where headers lacking a format chunk are turned away.
    if (r == 0 && (x->samplesize <= 0 || x->nchans <= 0))
        r = -1;
    if (r != 0) {
        dropChunks(x);
        x->frames = 0;
        x->framesize = 0;
        return r;
    }
    x->framesize = x->samplesize * x->nchans;
    // Integer division drops an incomplete last frame: 1002 bytes at 4 bytes a frame give 250.
    x->frames = x->datasize / x->framesize;
    return 0;
}

extern "C" {

short sndfile_info(const char *name, short path, t_fourcc type, t_sndfileinfo *info)
{
    if (!name || !info)
        return -1;
    // A type of 0 asks for the file's own type to be looked up, and any other value is used as
    // given. If the lookup or the opening fails, info is left untouched.
    if (type == 0) {
        const short err = getfiletype(name, path, &type);
        if (err)
            return err;
    }
    t_sysfile *f = nullptr;
    const short err = path_opensysfile(name, path, &f, PATH_READ_PERM);
    if (err || !f)
        return err ? err : -1;
    const short r = kiv::sndheader::read(f, type, info);
    sysfile_close(f);
    if (r == 0) {
        // Long names are cut to the field.
        std::strncpy(info->name, name, sizeof info->name - 1);
        info->name[sizeof info->name - 1] = 0;
    }
    return r;
}

// Builds the header in memory and writes it in one call at the current file position, without
// seeking, so the caller must place the file first. An unsupported type returns -1 before anything
// is written. "AIFC" is not accepted as a type: pass "AIFF" with a comptype and writeAiff chooses
// the form.
short sndfile_writeheader(t_sysfile *f, t_fourcc type, t_int64 datasize, long nchans, long samplesize, long sr,
                          t_fourcc comptype)
{
    if (!f)
        return -1;
    Bytes o;
    const uint32_t F = static_cast<uint32_t>(datasize);
    if (type == fcc("AIFF"))
        writeAiff(o, F, nchans, samplesize, sr, comptype);
    else if (type == fcc("WAVE"))
        writeWave(o, F, nchans, samplesize, sr, comptype);
    else if (type == fcc("ULAW"))
        writeSnd(o, F, nchans, samplesize, sr, comptype);
    else
        return -1;
    t_ptr_size count = o.n;
    // A partial write counts as failure too, even when the call itself reports no error.
    if (sysfile_write(f, &count, o.v) != 0 || count != o.n)
        return -1;
    return 0;
}

} // extern "C"
