// Compressed patcher text and signed dictionary text. The compressed form is
// checked against zlib and a base-64 reader of the test's own, so that the
// text stays readable by anything that knows the format, not only by the
// code that wrote it.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/compressedtext.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// 38 characters, the number the marker search counts back from the end of a text.
const std::string kBegin = "----------begin_kiv5_patcher----------";
const std::string kEnd = "-----------end_kiv5_patcher-----------";
// A character's place is its six-bit value: '.' is 0, 'A' 1, 'a' 27, '0' 53 and '+' 63.
const std::string kAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// The format's base-64: "<bytecount>." then 6-bit groups, low bits first.
std::string encode64(const std::string &bytes)
{
    std::string out = std::to_string(bytes.size()) + ".";
    // Rounds up, so a last partial group still gets a character: one byte makes 13 / 6 = 2 groups,
    // and the byte 0xFF becomes 1.+C in full.
    const size_t groups = (bytes.size() * 8 + 5) / 6;
    for (size_t g = 0; g < groups; g++) {
        int v = 0;
        for (int b = 0; b < 6; b++) {
            const size_t bit = g * 6 + b;
            // Bits past the end of the data stay 0 and pad the last group.
            if (bit / 8 < bytes.size() && (static_cast<unsigned char>(bytes[bit / 8]) >> (bit % 8) & 1))
                v |= 1 << b;
        }
        out.push_back(kAlphabet[v]);
    }
    return out;
}

std::string decode64(const std::string &text)
{
    // The first dot ends the count; later dots are the digit for 0.
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        return "<no count>";
    std::string out(std::stoul(text.substr(0, dot)), '\0');
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size(); i++) {
        const int v = static_cast<int>(kAlphabet.find(text[i]));
        // Padding bits lie past the counted bytes and are dropped: for one byte, two characters
        // carry 12 bits, of which the last 4 are ignored.
        for (int b = 0; b < 6; b++, bit++)
            if (bit / 8 < out.size() && (v >> b & 1))
                out[bit / 8] = static_cast<char>(out[bit / 8] | (1 << (bit % 8)));
    }
    return out;
}

std::string zlibInflate(const std::string &z)
{
    // The size of the result is not known beforehand, so the buffer starts small and grows
    // fourfold while zlib reports that the data does not fit.
    std::vector<unsigned char> out(64);
    for (;;) {
        // Set again on each round because uncompress writes to it.
        uLongf size = out.size();
        int r = uncompress(out.data(), &size, reinterpret_cast<const Bytef *>(z.data()), z.size());
        if (r == Z_OK)
            return std::string(reinterpret_cast<char *>(out.data()), size);
        if (r != Z_BUF_ERROR)
            return "<zlib error " + std::to_string(r) + ">";
        out.resize(out.size() * 4);
    }
}

std::string zlibDeflate(const std::string &data)
{
    // The bound covers the worst case, so one call is enough; compress2 then lowers size to the
    // true length.
    uLongf size = compressBound(data.size());
    std::vector<unsigned char> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef *>(data.data()), data.size(), 9);
    return std::string(reinterpret_cast<char *>(out.data()), size);
}

// A handle that frees itself.
struct Handle {
    t_handle h = sysmem_newhandle(0);
    ~Handle() { sysmem_freehandle(h); }
    // The size of a filled handle counts the closing zero, which is left out here; a size of 0
    // would otherwise wrap around when 1 is taken off.
    std::string text() const { return std::string(*h, sysmem_handlesize(h) ? sysmem_handlesize(h) - 1 : 0); }
    bool terminated() const { return sysmem_handlesize(h) && (*h)[sysmem_handlesize(h) - 1] == 0; }
};

std::string compressed(const std::string &data)
{
    Handle out;
    EXPECT_EQ(compression_compressjson(data.data(), data.size(), out.h), 0);
    return out.text();
}

// The decompressor's answer and, on success, the bytes.
std::pair<long, std::string> decompressed(const std::string &text)
{
    Handle out;
    const long r = compression_decompressjson(text.c_str(), text.size(), out.h);
    // A failure gives an empty string, so callers need the number to tell it from empty data.
    return {r, r == 0 ? out.text() : std::string()};
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text; otherwise turning a carriage return into CR LF
    // would find the same character again for ever.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string randomBytes(size_t n, unsigned seed)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen());
    return s;
}

const std::vector<std::string> &samples()
{
    // Chosen for the edges: no data at all, zeros and mixed line breaks that must survive
    // untouched, random bytes that hardly compress, and a long run of x that unpacks to far more
    // than its text holds.
    static const std::vector<std::string> s = {
        std::string(),
        "{}",
        std::string("\0\x01\xff\r\n\r\x80", 7),
        "{\n\t\"patcher\" : {\r\n\t\t\"boxes\" : [ ]\r\t}\n}\n",
        randomBytes(5000, 1),
        std::string(200000, 'x') + randomBytes(3000, 2),
    };
    return s;
}

TEST(CompressedText, WritesZlibInTheMarkedLinesOfSixtyCharacters)
{
    for (const std::string &data : samples()) {
        const std::string text = compressed(data);
        const std::string head = "<pre><code>\r" + kBegin + "\r";
        const std::string tail = kEnd + "\r</code></pre>\r";
        ASSERT_EQ(text.substr(0, head.size()), head);
        // Without this, a head and a tail that overlap would make the length below wrap to a huge
        // number.
        ASSERT_GE(text.size(), head.size() + tail.size());
        ASSERT_EQ(text.substr(text.size() - tail.size()), tail);
        const std::string body = text.substr(head.size(), text.size() - head.size() - tail.size());
        std::string payload;
        for (size_t at = 0; at < body.size();) {
            // Each line ends in a carriage return, the last one too, so the loop ends exactly at
            // body.size().
            const size_t cr = body.find('\r', at);
            ASSERT_NE(cr, std::string::npos);
            const size_t len = cr - at;
            // Every line full but the last, which is not empty.
            EXPECT_TRUE(len == 60 || (cr + 1 == body.size() && len > 0)) << len;
            payload += body.substr(at, len);
            at = cr + 1;
        }
        EXPECT_EQ(zlibInflate(decode64(payload)), data);
        // Encoding again catches what the test's own reader lets through: characters outside the
        // alphabet, padding bits that are not 0 and a payload with too many characters.
        EXPECT_EQ(encode64(decode64(payload)), payload);
    }
}

TEST(CompressedText, RoundTripsAnyBytesWithAnyLineBreaksAndSurroundings)
{
    for (const std::string &data : samples()) {
        const std::string text = compressed(data);
        // From the begin marker through the carriage return after the end marker, without the HTML
        // tags around them.
        const std::string bare = text.substr(text.find(kBegin), text.find(kEnd) + kEnd.size() + 1 - text.find(kBegin));
        const std::string forms[] = {
            text,
            replaceAll(text, "\r", "\n"),
            replaceAll(text, "\r", "\r\n"),
            "Here is my patch:\n\n" + replaceAll(text, "\r", "\n") + "\nthanks!",
            bare,
            // Lines re-wrapped and indented by a mail program.
            replaceAll(replaceAll(text, "\r", ""), "----------begin", "\n  ----------begin"),
        };
        for (const std::string &form : forms) {
            Handle out;
            ASSERT_EQ(compression_decompressjson(form.c_str(), form.size(), out.h), 0) << form.substr(0, 120);
            EXPECT_EQ(out.text(), data);
            EXPECT_TRUE(out.terminated());
        }
    }
}

TEST(CompressedText, ReadsToTheEndWithoutAnEndMarker)
{
    for (const std::string &data : samples()) {
        const std::string text = compressed(data);
        // Cut right after the payload: the last line's characters count.
        const std::string cut = text.substr(0, text.find(kEnd));
        EXPECT_EQ(decompressed(cut), std::make_pair(0L, data));
        // Here the payload follows the marker with nothing between them.
        EXPECT_EQ(decompressed(replaceAll(cut, "\r", "")), std::make_pair(0L, data));
    }
}

TEST(CompressedText, ReadsTextMadeByZlibItself)
{
    const std::string data = "{ \"patcher\" : { \"boxes\" : [ ] } }";
    // Built without the writer under test, so the reader cannot depend on how that one compresses.
    std::string payload = encode64(zlibDeflate(data));
    const std::string text = kBegin + "\n" + payload + "\n" + kEnd + "\n";
    EXPECT_EQ(decompressed(text), std::make_pair(0L, data));
    Handle out;
    ASSERT_EQ(compression_decompressjson_headless(payload.c_str(), payload.size(), out.h), 0);
    EXPECT_EQ(out.text(), data);
}

TEST(CompressedText, UndecodablePayloadsAnswerMinusOneAndLeaveTheHandle)
{
    const std::string data = randomBytes(3000, 3);
    const std::string text = compressed(data);
    const size_t first = text.find(kBegin) + kBegin.size() + 1;
    const std::string payload = encode64(zlibDeflate(data));
    auto withPayload = [&](const std::string &p) { return kBegin + "\r" + p + "\r" + kEnd + "\r"; };
    std::string flipped = text;
    // Lines take 61 characters with their break, so offset 200 is the 18th character of the fourth
    // line and not a break, which reading would skip.
    flipped[first + 200] = flipped[first + 200] == 'A' ? 'B' : 'A';
    std::string lastLineGone = text;
    // The carriage return just before the end marker closes the last line; the search backwards
    // from there finds the one before it, and everything in between goes, together with the
    // closing one.
    lastLineGone.erase(text.rfind('\r', text.find(kEnd) - 2) + 1, text.find(kEnd) - 1 - text.rfind('\r', text.find(kEnd) - 2));
    std::string badChecksum = zlibDeflate(data);
    // The stream ends in its checksum, so the compressed data stays whole and the checksum alone
    // gives the damage away.
    badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
    // A count is refused when the characters cannot cover it: 6000 bytes are claimed where about
    // 3000 are carried, and 4294967296 is 2 to the 32nd, which would turn into 0 if it were cut to
    // 32 bits.
    const std::string cases[] = {
        flipped,                                                     // a changed character
        lastLineGone,                                                // a line lost
        withPayload(""),                                             // nothing at all
        withPayload("hello"),                                        // no count
        withPayload("99999999999999." + payload.substr(payload.find('.') + 1)), // count past the data
        withPayload("4294967296." + payload.substr(payload.find('.') + 1)),
        withPayload(std::to_string(data.size() * 2) + "." + payload.substr(payload.find('.') + 1)),
        withPayload("a2." + payload.substr(payload.find('.') + 1)), // count not a number
        withPayload(encode64(data)),                                 // not compressed
        withPayload(encode64(badChecksum)),                          // checksum off by one bit
        withPayload(encode64(zlibDeflate(data).substr(0, 100))),     // stream cut short
        "no marker here",
    };
    for (const std::string &c : cases) {
        Handle out;
        // Something to lose: a failed call must not clear or partly overwrite the handle.
        sysmem_resizehandle(out.h, 4);
        std::memcpy(*out.h, "old", 4);
        EXPECT_EQ(compression_decompressjson(c.c_str(), c.size(), out.h), -1) << c.substr(0, 160);
        EXPECT_STREQ(*out.h, "old");
    }
}

TEST(CompressedText, DetectsTheBeginMarkerOnlyBeforeTheLastThirtyEightBytes)
{
    // The marker starts at offset 2 of 40 bytes, exactly 38 before the end, and is not reported;
    // with one more byte behind it, it is.
    const std::string atEnd = "xx" + kBegin;
    EXPECT_EQ(compression_istextcompressedjson(atEnd.c_str(), atEnd.size()), 0);
    const std::string oneMore = atEnd + "\r";
    EXPECT_EQ(compression_istextcompressedjson(oneMore.c_str(), oneMore.size()), 1);
    // A zero byte ends the search, so the marker behind it is not seen.
    const std::string afterZero = std::string("x\0", 2) + oneMore;
    EXPECT_EQ(compression_istextcompressedjson(afterZero.c_str(), afterZero.size()), 0);
    EXPECT_EQ(compression_istextcompressedjson(nullptr, 100), 0);
    EXPECT_EQ(compression_istextcompressedjson(kEnd.c_str(), kEnd.size()), 0);
}

TEST(CompressedText, HeadlessFormIsThePayloadAlone)
{
    for (const std::string &data : samples()) {
        Handle out;
        ASSERT_EQ(compression_compressjson_headless(data.data(), data.size(), out.h), 0);
        const std::string payload = out.text();
        EXPECT_EQ(payload.find_first_not_of(kAlphabet), std::string::npos);
        EXPECT_EQ(zlibInflate(decode64(payload)), data);
        // Line breaks and blanks in the middle of the payload have to be skipped when reading.
        std::string broken;
        for (size_t i = 0; i < payload.size(); i += 17)
            broken += payload.substr(i, 17) + "\r\n ";
        Handle back;
        ASSERT_EQ(compression_decompressjson_headless(broken.c_str(), broken.size(), back.h), 0);
        EXPECT_EQ(back.text(), data);
    }
    Handle out;
    // 12 bytes need 16 characters, and there are three.
    EXPECT_EQ(compression_decompressjson_headless("12.abc", 6, out.h), -1);
}

TEST(CompressedText, DigestsAndKeyArithmetic)
{
    char *digest = nullptr;
    ASSERT_EQ(md5_hash("abc", 3, &digest), 0);
    EXPECT_STREQ(digest, "900150983cd24fb0d6963f7d28e17f72");
    sysmem_freeptr(digest);
    EXPECT_EQ(md5_hash("abc", 0, &digest), -1);
    EXPECT_EQ(md5_hash(nullptr, 3, &digest), -1);

    // A small textbook pair: n = 61 * 53 = 3233, e = 17, d = 2753.
    const char *pub = "11,ca1", *priv = "ac1,ca1";
    // Keys are written as exponent, comma, modulus in hex: 11 is 17, ca1 is 3233 and ac1 is 2753.
    const char value[] = {65}; // 65^17 mod 3233 = 2790 = 0x0ae6
    char *out = nullptr;
    t_ptr_size len = 0;
    ASSERT_EQ(rsakey_apply(pub, value, 1, &out, &len), 0);
    ASSERT_EQ(len, 2u);
    // The result comes low byte first: e6, then 0a.
    EXPECT_EQ(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8, 2790);
    // A zero follows the counted bytes without being part of len.
    EXPECT_EQ(out[2], 0);
    char *back = nullptr;
    t_ptr_size backlen = 0;
    ASSERT_EQ(rsakey_apply(priv, out, len, &back, &backlen), 0);
    EXPECT_EQ(std::string(back, backlen), std::string(value, 1));
    sysmem_freeptr(out);
    sysmem_freeptr(back);

    // Unusable keys are refused; a modulus of 1 would never finish.
    for (const char *key : {"1,1", "11,0", "0,ca1", "ca1", "", ","}) {
        out = reinterpret_cast<char *>(1);
        len = 7;
        EXPECT_EQ(rsakey_apply(key, value, 1, &out, &len), -1) << key;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0u);
    }
    // A value of zero is refused as well, even with a good key.
    EXPECT_EQ(rsakey_apply(pub, "\0", 1, &out, &len), -1);
    EXPECT_EQ(rsakey_apply(nullptr, value, 1, &out, &len), -1);
}

// Signed text is the compressed form of three parts in a row: eight bytes with the signature's
// length, low byte first, then the signature, then the dictionary's JSON. The signature is the MD5
// digest of the JSON, as hex text, put through one key of a pair; the other key is needed to check
// it. The helpers here take such a text apart and put changed data back together.
class SignedText : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        obex_init();
        jsonreader_initclass();
        jsonwriter_initclass();
        // Two pairs, made once for the whole suite: one to sign with and one whose key must fail.
        // The strings are copied, so the blocks can be freed at once.
        for (auto *pair : {&mine, &other}) {
            char *pub = nullptr, *priv = nullptr;
            ASSERT_EQ(rsakey_createkeypair(&pub, &priv, 512), 0);
            pair->first = pub;
            pair->second = priv;
            sysmem_freeptr(pub);
            sysmem_freeptr(priv);
        }
    }
    static std::pair<std::string, std::string> mine, other; // public, private

    // The quotes need escaping in JSON; the caller frees the dictionary.
    static t_dictionary *sample()
    {
        t_dictionary *d = dictionary_new();
        dictionary_appendlong(d, gensym("answer"), 42);
        dictionary_appendstring(d, gensym("who"), "someone \"quoted\"");
        return d;
    }
    static std::string json(t_dictionary *d)
    {
        t_jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, d);
        t_handle h = nullptr;
        jsonwriter_getoutput(w, &h);
        std::string s = *h;
        object_free(w);
        return s;
    }
    static std::string signedText(const std::string &key, t_dictionary *d)
    {
        Handle out;
        EXPECT_EQ(jcrypto_dictionarytosignedtext(key.c_str(), d, out.h), 0);
        return out.text();
    }
    // The signed data inside a text, and a text holding other data.
    static std::string dataOf(const std::string &text) { return decompressed(text).second; }
    // Compresses changed data afresh, so its zlib checksum is right and a refusal must come from
    // the checks on the signed data.
    static std::string textOf(const std::string &data) { return compressed(data); }

    // The check's answer; the dictionary's JSON on success.
    static std::pair<long, std::string> check(const std::string &key, const std::string &text)
    {
        t_dictionary *d = nullptr;
        const long r = jcrypto_signedtexttodictionary(key.c_str(), text.c_str(), text.size(), &d);
        std::string j = d ? json(d) : "";
        if (d)
            object_free(d);
        // A dictionary is handed out exactly when the answer is 0.
        EXPECT_EQ(r == 0, d != nullptr);
        return {r, j};
    }
};

std::pair<std::string, std::string> SignedText::mine, SignedText::other;

TEST_F(SignedText, PassesWithTheOtherKeyOfThePair)
{
    t_dictionary *d = sample();
    const std::string expected = json(d);
    EXPECT_EQ(check(mine.first, signedText(mine.second, d)), std::make_pair(0L, expected));
    // Either key of a pair signs for the other.
    EXPECT_EQ(check(mine.second, signedText(mine.first, d)), std::make_pair(0L, expected));
    object_free(d);
}

TEST_F(SignedText, FailsWithAnotherKeyOrAnyChangedByte)
{
    t_dictionary *d = sample();
    const std::string text = signedText(mine.second, d);
    object_free(d);
    EXPECT_NE(check(other.first, text).first, 0);
    // The key that signed cannot check its own signature.
    EXPECT_NE(check(mine.second, text).first, 0);

    const std::string data = dataOf(text);
    ASSERT_GT(data.size(), 8u);
    // Two of the eight length bytes are enough, as the signature is far below 65536 bytes.
    const size_t n = static_cast<unsigned char>(data[0]) | static_cast<size_t>(static_cast<unsigned char>(data[1])) << 8;
    // Starts behind the signature, so each round changes one byte of the JSON, for example a to A.
    for (size_t i = 8 + n; i < data.size(); i++) {
        std::string changed = data;
        changed[i] = static_cast<char>(changed[i] ^ 0x20);
        EXPECT_NE(check(mine.first, textOf(changed)).first, 0) << i;
    }
    // Bytes after the signed JSON are refused too.
    EXPECT_NE(check(mine.first, textOf(data + " ")).first, 0);
    // A zero first would hide the extra byte from code that stops at the end of a C string.
    EXPECT_NE(check(mine.first, textOf(data + std::string("\0x", 2))).first, 0);
}

TEST_F(SignedText, RefusesShortDigestsAndLengthsPastTheData)
{
    t_dictionary *d = sample();
    const std::string body = json(d);
    object_free(d);
    char *digest = nullptr;
    ASSERT_EQ(md5_hash(body.data(), body.size(), &digest), 0);
    const std::string full = digest;
    sysmem_freeptr(digest);
    // A signature carrying only the digest's first characters.
    auto signedWith = [&](const std::string &carried) {
        // Builds the signed layout by hand, so that the signature can carry something other than
        // the full digest.
        char *sig = nullptr;
        t_ptr_size len = 0;
        EXPECT_EQ(rsakey_apply(mine.second.c_str(), carried.data(), carried.size(), &sig, &len), 0);
        std::string data(8, '\0');
        for (int i = 0; i < 8; i++)
            data[i] = static_cast<char>(uint64_t(len) >> (8 * i));
        data.append(sig, len).append(body);
        sysmem_freeptr(sig);
        return data;
    };
    // The complete digest passes, which shows that the layout built here is right and that the
    // refusals below come from the digest.
    EXPECT_EQ(check(mine.first, textOf(signedWith(full))).first, 0);
    // One matching character would pass if the comparison went by the length of what the signature
    // carries.
    EXPECT_NE(check(mine.first, textOf(signedWith(full.substr(0, 1)))).first, 0);
    EXPECT_NE(check(mine.first, textOf(signedWith(full.substr(0, 31)))).first, 0);
    EXPECT_NE(check(mine.first, textOf(signedWith(full + "0"))).first, 0);

    std::string data = signedWith(full);
    // The second length fits but takes all the remaining bytes and leaves no JSON. The last one,
    // plus the 8 bytes of the field, would wrap to 7 and look small.
    for (uint64_t n : {uint64_t(data.size()), uint64_t(data.size() - 8), uint64_t(1) << 63, ~uint64_t(0)}) {
        std::string bad = data;
        for (int i = 0; i < 8; i++)
            bad[i] = static_cast<char>(n >> (8 * i));
        EXPECT_NE(check(mine.first, textOf(bad)).first, 0) << n;
    }
    // Shorter than the length field, or a length of 0 with nothing behind it.
    for (const std::string &tiny : {std::string(), std::string("abc"), std::string(8, '\0')})
        EXPECT_NE(check(mine.first, textOf(tiny)).first, 0);
    EXPECT_EQ(check(mine.first, "not signed at all").first, -1);
}

// The fuzz seeds were made by a script of their own (Python's MD5, modular
// power and zlib): the format does not depend on this code to be read.
TEST_F(SignedText, ReadsSignedTextMadeElsewhere)
{
    const char *publicKey =
        "11,669a4556dc104abc2d9f65374687b3cb400150ed0517a98e5dbc52cd5266e619793955eb0366e29e38a0289df4bc80374a3cef2f"
        "5b9f92d82b48ab044ccfa50d";
    const std::string dir = std::string(KIV_TEST_SOURCE_DIR) + "/fuzz/corpus/compressed/";
    auto read = [&](const char *name) {
        std::ifstream in(dir + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    t_dictionary *d = nullptr;
    const std::string good = read("signed.txt");
    ASSERT_EQ(jcrypto_signedtexttodictionary(publicKey, good.c_str(), good.size(), &d), 0);
    ASSERT_NE(d, nullptr);
    t_atom_long seats = 0;
    EXPECT_EQ(dictionary_getlong(d, gensym("seats"), &seats), 0);
    EXPECT_EQ(seats, 3);
    object_free(d);
    for (const char *name : {"signed_changed.txt", "signed_length_past_data.txt"}) {
        const std::string bad = read(name);
        // Cleared so that the check below shows nothing was handed out.
        d = nullptr;
        EXPECT_NE(jcrypto_signedtexttodictionary(publicKey, bad.c_str(), bad.size(), &d), 0) << name;
        EXPECT_EQ(d, nullptr);
    }
}

// External objects reach both through the kiv object.
TEST_F(SignedText, TheKivObjectPassesTheArgumentsOn)
{
    // Startup binds the object to its symbol; it is not run again when that has already happened.
    if (!gensym("kiv")->thing) {
        kivtest::PostCapture quiet;
        kiv_startup();
    }
    t_object *kiv = gensym("kiv")->thing;
    ASSERT_NE(kiv, nullptr);
    t_dictionary *d = sample();
    const std::string expected = json(d);
    Handle out;
    // A message send returns a pointer-sized value, which the cast turns back into the method's
    // error number.
    EXPECT_EQ(reinterpret_cast<long>(object_method(kiv, gensym("dictionarytosignedtext"), (void *)mine.second.c_str(), d,
                                                   out.h)),
              0);
    object_free(d);
    const std::string text = out.text();
    t_dictionary *back = nullptr;
    // The length is cast to a pointer to travel at the same width as the other message arguments.
    EXPECT_EQ(reinterpret_cast<long>(object_method(kiv, gensym("signedtexttodictionary"), (void *)mine.first.c_str(),
                                                   (void *)text.c_str(), (void *)text.size(), &back)),
              0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(json(back), expected);
    object_free(back);
}

TEST_F(SignedText, NullArgumentsAnswerMinusOne)
{
    t_dictionary *d = sample();
    Handle out;
    EXPECT_EQ(jcrypto_dictionarytosignedtext(nullptr, d, out.h), -1);
    EXPECT_EQ(jcrypto_dictionarytosignedtext(mine.second.c_str(), nullptr, out.h), -1);
    EXPECT_EQ(jcrypto_dictionarytosignedtext(mine.second.c_str(), d, nullptr), -1);
    // A string that is no key is refused like a missing one.
    EXPECT_EQ(jcrypto_dictionarytosignedtext("not a key", d, out.h), -1);
    t_dictionary *back = nullptr;
    EXPECT_EQ(jcrypto_signedtexttodictionary(mine.first.c_str(), nullptr, 0, &back), -1);
    EXPECT_EQ(jcrypto_signedtexttodictionary(mine.first.c_str(), "x", 1, nullptr), -1);
    object_free(d);
}

} // namespace

} // namespace KIV_TEST_UNIT
