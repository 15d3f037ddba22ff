// Compressed patcher text and signed dictionary text. JUCE does the
// compression, the base-64, MD5 and the RSA arithmetic; this file decides
// what is accepted: a payload that does not decode, a signature whose digest
// differs in any character or whose length runs past the data, and a key
// whose arithmetic would never end are all refused.
#include "kiv/compressedtext.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

namespace {

// Packs JSON into printable text and back, and signs dictionaries in that format. Packing runs
// compress, base-64 and fill; unpacking runs collect, decode and fill, with or without the markers
// around the payload. Signing puts an 8-byte signature length and the RSA-transformed MD5 digest
// in front of the JSON and packs the whole; reading undoes this and parses the JSON only after the
// digest matches. The functions return 0 or -1, and exceptions from the C++ work are turned into
// -1 before they reach C callers.
constexpr std::string_view kBegin = "----------begin_kiv5_patcher----------";
constexpr std::string_view kEnd = "-----------end_kiv5_patcher-----------";
constexpr std::string_view kOpen = "<pre><code>\r";
constexpr std::string_view kClose = "</code></pre>\r";
constexpr size_t kMarker = 38;
constexpr size_t kLine = 60;
// An MD5 digest is 16 bytes, written as 32 hexadecimal characters.
constexpr size_t kDigest = 32;
// The comparisons read kMarker bytes of each marker, so a marker of another length must not
// compile.
static_assert(kBegin.size() == kMarker && kEnd.size() == kMarker);

// JUCE's base-64 uses '.' and '+' beside letters and digits, and '.' also separates the byte count
// from the data. '-' is not among them, so a marker cannot be mistaken for payload.
bool inAlphabet(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+';
}

// Where the begin marker starts, or npos.
size_t findBegin(const char *text, size_t length)
{
    if (!text)
        return std::string_view::npos;
    // Requires at least one byte after the marker and stops at a zero byte. The bound also keeps
    // the comparison within the length.
    for (size_t i = 0; i + kMarker < length && text[i]; i++)
        if (text[i] == '-' && std::memcmp(text + i, kBegin.data(), kMarker) == 0)
            return i;
    return std::string_view::npos;
}

// The payload's characters from `from`: up to the end marker (when looked
// for), a zero byte or the end of the length.
std::string collect(const char *text, size_t from, size_t length, bool markers)
{
    std::string out;
    for (size_t i = from; i < length && text[i]; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (markers && c == '-' && i + kMarker <= length && std::memcmp(text + i, kEnd.data(), kMarker) == 0)
            break;
        // Other characters are dropped, which removes the line breaks that
        // compression_compressjson puts in.
        if (inAlphabet(c))
            out.push_back(static_cast<char>(c));
    }
    return out;
}

bool compress(const char *data, size_t length, juce::MemoryBlock &out)
{
    juce::MemoryOutputStream sink(out, false);
    {
        // The inner block ends the compressor before the size is taken, so its last bytes are in
        // the sink by then.
        juce::GZIPCompressorOutputStream zip(sink, 9);
        if (length && !zip.write(data, length))
            return false;
        zip.flush();
    }
    // The stream grows the block in larger steps than it needs; this cuts it to the bytes written.
    out.setSize(sink.getDataSize());
    return true;
}

// The payload text -> the bytes it was made from. JUCE's base-64 reader takes
// the byte count on trust and its decompressor does not tell a broken stream
// from a finished one, so both are checked here: the count must fit the
// characters given, and the stream must end in the checksum of what it gave.
bool decode(const std::string &payload, juce::MemoryBlock &out)
{
    // The payload reads "count.characters". At most ten digits are accepted, which keeps the count
    // far from overflowing 64 bits.
    size_t dot = payload.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 10)
        return false;
    uint64_t count = 0;
    for (size_t i = 0; i < dot; i++) {
        if (payload[i] < '0' || payload[i] > '9')
            return false;
        count = count * 10 + static_cast<uint64_t>(payload[i] - '0');
    }
    const uint64_t groups = payload.size() - dot - 1;
    // Each character carries 6 bits. A count of 5 needs 40 bits, so 7 characters, 42 bits, are
    // enough and 6 are not. The bound on count also limits what the reader is asked to allocate.
    if (count > INT32_MAX || count * 8 > groups * 6)
        return false;
    juce::MemoryBlock zipped;
    if (!zipped.fromBase64Encoding(juce::StringRef(payload.c_str())) || zipped.getSize() != count)
        return false;
    const auto *z = static_cast<const unsigned char *>(zipped.getData());
    const size_t n = zipped.getSize();
    // A zlib stream: two header bytes, the deflate data, the Adler-32 of
    // the data, big-endian.
    if (n < 6 || (z[0] & 0x0f) != 8 || ((z[0] << 8) | z[1]) % 31 != 0)
        return false;
    juce::MemoryOutputStream sink(out, false);
    {
        juce::MemoryInputStream source(zipped, false);
        juce::GZIPDecompressorInputStream unzip(&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
        char buffer[32768];
        for (;;) {
            int got = unzip.read(buffer, sizeof buffer);
            // End of data and a broken stream look alike here; the checksum comparison tells them
            // apart.
            if (got <= 0)
                break;
            if (!sink.write(buffer, static_cast<size_t>(got)))
                return false;
        }
    }
    out.setSize(sink.getDataSize());
    // Called with a null buffer, adler32 returns its starting value.
    uLong sum = adler32(0L, Z_NULL, 0);
    for (size_t done = 0; done < out.getSize();) {
        // adler32 takes a 32-bit length, so large output is summed in pieces of up to 1 GiB.
        const size_t step = std::min<size_t>(out.getSize() - done, 1u << 30);
        sum = adler32(sum, static_cast<const Bytef *>(out.getData()) + done, static_cast<uInt>(step));
        done += step;
    }
    const uint32_t carried = (uint32_t(z[n - 4]) << 24) | (uint32_t(z[n - 3]) << 16) | (uint32_t(z[n - 2]) << 8) |
                             uint32_t(z[n - 1]);
    return carried == static_cast<uint32_t>(sum);
}

// The bytes into the handle, zero-terminated.
long fill(t_handle h, const void *bytes, size_t size)
{
    // The handle ends up one byte larger than the data, for the terminator;
    // jcrypto_signedtexttodictionary subtracts it again.
    if (sysmem_resizehandle(h, static_cast<t_ptr_size>(size + 1)) != 0 || !*h)
        return -1;
    if (size)
        std::memcpy(*h, bytes, size);
    (*h)[size] = 0;
    return 0;
}

// The handle is not touched until the payload has decoded and its checksum has matched, so a
// refused text leaves the old contents in place.
long decompressInto(const char *text, size_t from, size_t length, bool markers, t_handle h)
{
    try {
        juce::MemoryBlock out;
        if (!decode(collect(text, from, length, markers), out))
            return -1;
        return fill(h, out.getData(), out.getSize());
    } catch (...) {
        return -1;
    }
}

// The block is allocated cleared and one byte longer than the text, so it is already terminated.
// The caller releases it with sysmem_freeptr.
long newText(const std::string &text, char **result)
{
    *result = static_cast<char *>(sysmem_newptrclear(static_cast<t_ptr_size>(text.size() + 1)));
    if (!*result)
        return -1;
    std::memcpy(*result, text.data(), text.size());
    return 0;
}

// The key, refused when it is no "hex,hex" pair or its modulus is below 2
// (dividing by it would never bring the value to zero).
bool loadKey(const char *text, juce::RSAKey &key)
{
    // The exponent comes first, then the modulus, both hexadecimal: "11,ca1" is exponent 17 and
    // modulus 3233.
    const juce::String s = juce::String::fromUTF8(text);
    if (!s.containsChar(','))
        return false;
    juce::BigInteger exponent, modulus;
    exponent.parseString(s.upToFirstOccurrenceOf(",", false, false), 16);
    modulus.parseString(s.fromFirstOccurrenceOf(",", false, false), 16);
    if (exponent.isZero() || exponent.isNegative() || modulus.isNegative() || modulus.compare(juce::BigInteger(1)) <= 0)
        return false;
    key = juce::RSAKey(s);
    return true;
}

uint64_t readLE64(const unsigned char *p)
{
    uint64_t v = 0;
    // Goes from the highest byte down, so p[0] ends up lowest: 80 followed by seven zeros reads as
    // 128.
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

extern "C" {

long compression_istextcompressedjson(const char *text, t_ptr_size length)
{
    return findBegin(text, length) != std::string_view::npos ? 1 : 0;
}

long compression_compressjson(const char *data, t_ptr_size length, t_handle h)
{
    // Null data is accepted when the length is 0, so an empty text can be packed.
    if (!h || (!data && length))
        return -1;
    try {
        juce::MemoryBlock zipped;
        if (!compress(data, length, zipped))
            return -1;
        const std::string payload = zipped.toBase64Encoding().toStdString();
        std::string text;
        // One carriage return for each line of payload, plus 104 characters of tags, markers and
        // their line ends, with some to spare.
        text.reserve(payload.size() + payload.size() / kLine + 120);
        text.append(kOpen).append(kBegin).push_back('\r');
        // A payload of 130 characters becomes lines of 60, 60 and 10; append copies just what is
        // left for the last one.
        for (size_t i = 0; i < payload.size(); i += kLine)
            text.append(payload, i, kLine).push_back('\r');
        text.append(kEnd).push_back('\r');
        text.append(kClose);
        return fill(h, text.data(), text.size());
    } catch (...) {
        return -1;
    }
}

long compression_decompressjson(const char *text, t_ptr_size length, t_handle h)
{
    if (!h)
        return -1;
    // A null text has no marker either, so it is refused here without a test of its own.
    const size_t at = findBegin(text, length);
    if (at == std::string_view::npos)
        return -1;
    return decompressInto(text, at + kMarker, length, true, h);
}

// Stores the bare payload, without tags, markers or line breaks. Such text has no begin marker, so
// it must be read with the headless counterpart.
long compression_compressjson_headless(const char *data, t_ptr_size length, t_handle h)
{
    if (!h || (!data && length))
        return -1;
    try {
        juce::MemoryBlock zipped;
        if (!compress(data, length, zipped))
            return -1;
        const std::string payload = zipped.toBase64Encoding().toStdString();
        return fill(h, payload.data(), payload.size());
    } catch (...) {
        return -1;
    }
}

long compression_decompressjson_headless(const char *text, t_ptr_size length, t_handle h)
{
    if (!h || !text)
        return -1;
    return decompressInto(text, 0, length, false, h);
}

long md5_hash(const char *data, t_ptr_size length, char **result)
{
    // Empty data is refused, although MD5 itself is defined for it.
    if (!data || !result || !length)
        return -1;
    try {
        return newText(juce::MD5(data, length).toHexString().toStdString(), result);
    } catch (...) {
        return -1;
    }
}

// Applies one key to the data taken as a single large number. The same call signs with one key of
// a pair and recovers the digest with the other. Both outputs are cleared first, so after a
// failure they hold nothing to free.
long rsakey_apply(const char *keytext, const char *data, t_ptr_size length, char **result, t_ptr_size *resultlength)
{
    if (result)
        *result = nullptr;
    if (resultlength)
        *resultlength = 0;
    if (!keytext || !data || !result || !resultlength)
        return -1;
    try {
        juce::RSAKey key;
        if (!loadKey(keytext, key))
            return -1;
        juce::BigInteger value;
        value.loadFromMemoryBlock(juce::MemoryBlock(data, length));
        if (value.isZero() || !key.applyToValue(value))
            return -1;
        // The number is written without leading zero bytes, so the result can be shorter than the
        // modulus. A digest ends in a nonzero character and therefore comes back at its full 32
        // bytes.
        const juce::MemoryBlock bytes = value.toMemoryBlock();
        // The extra zero byte is not part of *resultlength, which callers must use because the
        // result is binary and may contain zeros.
        auto *out = static_cast<char *>(sysmem_newptrclear(static_cast<t_ptr_size>(bytes.getSize() + 1)));
        if (!out)
            return -1;
        std::memcpy(out, bytes.getData(), bytes.getSize());
        *result = out;
        *resultlength = static_cast<t_ptr_size>(bytes.getSize());
        return 0;
    } catch (...) {
        return -1;
    }
}

long rsakey_createkeypair(char **publickey, char **privatekey, long bits)
{
    if (!publickey || !privatekey || bits < 32)
        return -1;
    *publickey = *privatekey = nullptr;
    try {
        juce::RSAKey pub, priv;
        juce::RSAKey::createKeyPair(pub, priv, static_cast<int>(bits));
        if (newText(pub.toString().toStdString(), publickey) != 0)
            return -1;
        if (newText(priv.toString().toStdString(), privatekey) != 0) {
            // If the second text cannot be allocated the first is withdrawn, so the caller does
            // not get half a pair.
            sysmem_freeptr(*publickey);
            *publickey = nullptr;
            return -1;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

long jcrypto_dictionarytosignedtext(const char *key, t_dictionary *d, t_handle h)
{
    if (!key || !d || !h)
        return -1;
    t_jsonwriter *w = jsonwriter_new();
    if (!w)
        return -1;
    long err = -1;
    t_handle json = nullptr;
    char *digest = nullptr, *signature = nullptr;
    t_ptr_size siglen = 0;
    if (jsonwriter_writedictionary(w, d) == 0 && jsonwriter_getoutput(w, &json) == 0 && json && *json) {
        const size_t jsonlen = std::strlen(*json);
        if (md5_hash(*json, jsonlen, &digest) == 0 &&
            rsakey_apply(key, digest, std::strlen(digest), &signature, &siglen) == 0) {
            try {
                // Lays out the signed data: the signature's length in 8 bytes, lowest first, then
                // the signature, then the JSON. A length of 128 gives 80 and seven zeros, whatever
                // the machine's byte order.
                std::string data(8, '\0');
                for (int i = 0; i < 8; i++)
                    data[i] = static_cast<char>((uint64_t(siglen) >> (8 * i)) & 0xff);
                data.append(signature, siglen).append(*json, jsonlen);
                err = compression_compressjson(data.data(), data.size(), h);
            } catch (...) {
                err = -1;
            }
        }
    }
    sysmem_freeptr(signature);
    sysmem_freeptr(digest);
    object_free(w);
    return err;
}

// *d is set just when the signature, the digest and the parse all succeed; the caller then owns
// the dictionary.
long jcrypto_signedtexttodictionary(const char *key, const char *text, t_ptr_size length, t_dictionary **d)
{
    if (!key || !text || !d)
        return -1;
    t_handle h = sysmem_newhandle(0);
    if (!h)
        return -1;
    long err = compression_decompressjson(text, length, h);
    char *carried = nullptr, *computed = nullptr;
    t_ptr_size carriedlen = 0;
    if (err == 0) {
        // Unpacking succeeded, but the text counts as refused again until a dictionary comes out
        // at the end.
        err = -1;
        const size_t size = sysmem_handlesize(h) - 1; // the terminator is not data
        const auto *data = reinterpret_cast<const unsigned char *>(*h);
        const uint64_t n = size >= 8 ? readLE64(data) : UINT64_MAX;
        if (n <= size - 8 && rsakey_apply(key, *h + 8, static_cast<t_ptr_size>(n), &carried, &carriedlen) == 0) {
            // The JSON is the whole rest: a zero byte inside would leave bytes
            // that no digest covers.
            const char *json = *h + 8 + n;
            const size_t jsonlen = size - 8 - n;
            if (!std::memchr(json, 0, jsonlen) && md5_hash(json, jsonlen, &computed) == 0 &&
                carriedlen == kDigest && std::memcmp(carried, computed, kDigest) == 0) {
                // Reached after the digest has matched, so the parser does not see text that the
                // key fails to confirm.
                t_jsonreader *r = jsonreader_new();
                t_atom result;
                // The atom starts out holding no object, so the type test below cannot pick up an
                // uninitialised pointer.
                atom_setobj(&result, nullptr);
                result.a_type = A_NOTHING;
                if (r && jsonreader_parse(r, json, &result) == 0) {
                    auto *o = result.a_type == A_OBJ ? static_cast<t_object *>(atom_getobj(&result)) : nullptr;
                    // Valid JSON can also yield some other object. Only a dictionary goes to the
                    // caller; another object is freed here.
                    if (o && object_classname(o) == gensym("dictionary")) {
                        *d = reinterpret_cast<t_dictionary *>(o);
                        err = 0;
                    } else if (o) {
                        object_free(o);
                    }
                }
                if (r)
                    object_free(r);
            }
        }
    }
    sysmem_freeptr(computed);
    sysmem_freeptr(carried);
    sysmem_freehandle(h);
    return err;
}

// The first argument is ignored, and the rest go on unchanged.
long kiv_dictionarytosignedtext(void *, const char *key, t_dictionary *d, t_handle h)
{
    return jcrypto_dictionarytosignedtext(key, d, h);
}

long kiv_signedtexttodictionary(void *, const char *key, const char *text, t_ptr_size length, t_dictionary **d)
{
    return jcrypto_signedtexttodictionary(key, text, length, d);
}

} // extern "C"
