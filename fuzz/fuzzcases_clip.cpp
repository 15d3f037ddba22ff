// The clipboard and compressed-text cases of the fuzz targets (see
// fuzzcases.h); the regression tests replay kept inputs through them too.
#include "fuzzcases.h"

#include <cstring>
#include <string>

#include "kiv/binbuf.h"
#include "kiv/clipboard.h"
#include "kiv/compressedtext.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/json.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kivfuzz {

namespace case_clip {

// A fixed pair, so that signed seeds stay valid.
const char *const kPublic =
    "11,669a4556dc104abc2d9f65374687b3cb400150ed0517a98e5dbc52cd5266e619793955eb0366e29e38a0289df4bc80374a3cef2f5b9f"
    "92d82b48ab044ccfa50d";
// Signs what kPublic then checks, so the two must be changed together: otherwise the signed-again
// text in runCompressed no longer passes.
const char *const kPrivate =
    "3c5abf604536c28ccf8af03ea1f578d1e96a2f9a7b7754ae19055de23078c395c3f77add22548fc3a5e277f56714eceb1c49ea57a8387a"
    "d25a9ed57c578d3fb1,669a4556dc104abc2d9f65374687b3cb400150ed0517a98e5dbc52cd5266e619793955eb0366e29e38a0289df4bc"
    "80374a3cef2f5b9f92d82b48ab044ccfa50d";

// Owns one handle for the length of a scope. A copy would free the same handle twice, so pass it
// by reference, as checkDecoded does.
struct Handle {
    t_handle h = sysmem_newhandle(0);
    ~Handle() { sysmem_freehandle(h); }
    size_t size() const { return sysmem_handlesize(h); }
    // Leaves out the last byte, which the coders use as a terminator: a handle of 6 bytes gives a
    // string of 5. An empty handle gives an empty string, without the size underflowing.
    std::string bytes() const { return size() ? std::string(*h, size() - 1) : std::string(); }
};

// Gives a dictionary's JSON text, so that two dictionaries can be compared as strings. The caller
// keeps d, and a failed write ends the case instead of being returned.
std::string jsonOf(t_dictionary *d)
{
    t_jsonwriter *w = jsonwriter_new();
    t_handle out = nullptr;
    std::string s;
    if (!w || jsonwriter_writedictionary(w, d) != 0 || jsonwriter_getoutput(w, &out) != 0 || !out)
        fail("a dictionary read back cannot be written");
    s = *out;
    object_free(w);
    return s;
}

// Decoded bytes must be zero-terminated and survive being compressed again.
void checkDecoded(const Handle &out)
{
    // The size is tested first, because indexing the last byte of an empty handle would read
    // before its start.
    if (!out.size() || (*out.h)[out.size() - 1] != 0)
        fail("decoded bytes are not zero-terminated");
    const std::string bytes = out.bytes();
    Handle again, back;
    if (compression_compressjson(bytes.data(), bytes.size(), again.h) != 0)
        fail("decoded bytes cannot be compressed");
    // Only the content is compared after the second trip, not the packed text, so the input may
    // have been packed differently from what the compressor writes.
    const std::string text = again.bytes();
    if (compression_decompressjson(text.c_str(), text.size(), back.h) != 0 || back.bytes() != bytes)
        fail("decoded bytes do not round-trip");
}

// Both decoders and the signature check over the input; the input itself
// must round-trip through both compressors.
int runCompressed(const uint8_t *data, size_t size)
{
    // The copy puts a zero after the last byte, which the raw input does not have; c_str() is
    // handed to the decoders below.
    const std::string text(reinterpret_cast<const char *>(data), size);
    (void)compression_istextcompressedjson(text.c_str(), text.size());
    {
        Handle out;
        if (compression_decompressjson(text.c_str(), text.size(), out.h) == 0)
            checkDecoded(out);
    }
    {
        Handle out;
        if (compression_decompressjson_headless(text.c_str(), text.size(), out.h) == 0)
            checkDecoded(out);
    }
    t_dictionary *d = nullptr;
    const long r = jcrypto_signedtexttodictionary(kPublic, text.c_str(), text.size(), &d);
    // Fails in both directions: success without a dictionary, and refusal that still hands one
    // out.
    if ((r == 0) != (d != nullptr))
        fail("the signature check's answer and its dictionary disagree");
    if (d) {
        // What passed signs again and passes again, the same.
        const std::string json = jsonOf(d);
        Handle signedText;
        if (jcrypto_dictionarytosignedtext(kPrivate, d, signedText.h) != 0)
            fail("a checked dictionary cannot be signed");
        object_free(d);
        // Cleared so that the next check cannot take the freed pointer for a new dictionary.
        d = nullptr;
        const std::string again = signedText.bytes();
        if (jcrypto_signedtexttodictionary(kPublic, again.c_str(), again.size(), &d) != 0 || !d ||
            jsonOf(d) != json)
            fail("signed text does not check with the other key");
        object_free(d);
    }
    // Unlike the decoders above, the compressors must accept any input, zeros inside it included,
    // and give back exactly the same bytes.
    for (bool headless : {false, true}) {
        Handle packed, back;
        const long made = headless ? compression_compressjson_headless(text.data(), text.size(), packed.h)
                                   : compression_compressjson(text.data(), text.size(), packed.h);
        if (made != 0)
            fail("the input cannot be compressed");
        const std::string p = packed.bytes();
        const long read = headless ? compression_decompressjson_headless(p.c_str(), p.size(), back.h)
                                   : compression_decompressjson(p.c_str(), p.size(), back.h);
        if (read != 0 || back.bytes() != text)
            fail("the input does not round-trip");
    }
    return 0;
}

// Sends a message by name with up to two pointer arguments, null when not given, and narrows the
// returned pointer to the number it carries.
long ask(t_object *clip, const char *message, void *a = nullptr, void *b = nullptr)
{
    return reinterpret_cast<long>(object_method(clip, gensym(message), a, b));
}

// The input as the clipboard text: its kinds, its box count, its copy text,
// its dictionary pasted into a scratch patcher, its message buffer.
int runClipboard(const uint8_t *data, size_t size)
{
    // The class is set up before object_new asks for it by name.
    clipboard_initclass();
    auto *clip = static_cast<t_object *>(object_new(gensym("nobox"), gensym("clipboard")));
    if (!clip)
        fail("no clipboard object");
    systemclip_puttext(reinterpret_cast<const char *>(data), size);
    // The kinds are cached per event, so a new event number keeps the answers for the previous
    // input from being used for this one.
    evnum_incr();
    const long kinds = jclipboard_datatypes();
    // Bit 1 must be set exactly when the input is not empty.
    if ((kinds & 1) != (size ? 1 : 0))
        fail("text kind does not follow the text");
    if ((kinds & 4) && (kinds & 16))
        fail("a JSON patcher and an attribute set at once");
    // Asked again in the same event: the cached answers.
    if (jclipboard_datatypes() != kinds)
        fail("cached kinds differ");
    // Only 0, 1 or 2 is allowed, and a count above 0 needs a patcher kind: kinds of 1 with a count
    // of 1 fails.
    const long count = ask(clip, "objectcount");
    if (count < 0 || count > 2 || (count && !(kinds & (2 | 4))))
        fail("box count out of range");
    {
        Handle copy;
        if (ask(clip, "getcopytext", copy.h) == 0 && (!copy.size() || (*copy.h)[copy.size() - 1] != 0))
            fail("copy text not terminated");
    }
    t_dictionary *d = nullptr;
    const long r = ask(clip, "todictionary", &d);
    if ((r == 0) != (d != nullptr))
        fail("todictionary's answer and its dictionary disagree");
    if (d) {
        t_object *scratchPatcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        if (!scratchPatcher)
            fail("no scratch patcher");
        // d stays owned here after the paste; it is put on the clipboard twice below and freed
        // after that.
        jpatcher_pastefromdictionary(scratchPatcher, d);
        object_free(scratchPatcher);
        // Back onto the clipboard both ways, and read again.
        for (long compress : {0L, 1L}) {
            if (ask(clip, "fromdictionary_compress", d, reinterpret_cast<void *>(compress)) != 0)
                fail("a dictionary cannot be put on the clipboard");
            // A separate dictionary each time round, freed before the next.
            t_dictionary *back = nullptr;
            if (ask(clip, "todictionary", &back) != 0 || !back)
                fail("a dictionary put on the clipboard does not read back");
            object_free(back);
        }
        object_free(d);
    }
    // The loop above replaced the clipboard's text, so the input is put back before it is read
    // into message buffers.
    systemclip_puttext(reinterpret_cast<const char *>(data), size);
    for (long wrap : {0L, 1L}) {
        void *b = binbuf_new();
        // Passed by address, so the message may change it; whichever value it starts with, it must
        // end as 0 or 1.
        long w = wrap;
        ask(clip, "tobinbuf", b, &w);
        if (w != 0 && w != 1)
            fail("wrap flag not 0 or 1");
        freeobject(b);
    }
    object_free(clip);
    return 0;
}

} // namespace case_clip

// The work sits in case_clip so that helpers with common names, such as Handle, do not collide
// with those of other cases in kivfuzz.
int runCompressed(const uint8_t *data, size_t size) { return case_clip::runCompressed(data, size); }
int runClipboard(const uint8_t *data, size_t size) { return case_clip::runClipboard(data, size); }

} // namespace kivfuzz
