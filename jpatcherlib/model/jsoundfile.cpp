// The sound file object: JUCE decodes, encodes, buffers and resamples; this
// file adds a source that can play backwards, a format for headerless
// big-endian 32-bit files, and the object's own rules. The instrument and
// marker data of AIFF files come from our own header reader.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/files/sndheader_internal.h"
#include "kiv/fileformat.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/jsoundfile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/sndfile.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

namespace {

// The cast goes through void * so a function of whatever signature fits the untyped method pointer
// that class_new and class_addmethod take.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

// The parameter is an array of exactly five chars, four letters and the null, so a literal of
// another length fails to compile instead of giving a wrong code.
constexpr t_fourcc fcc(const char (&s)[5]) { return KIV_FOURCC(s[0], s[1], s[2], s[3]); }

// Shared by the format and its reader: jsoundfile_open compares the reader's format name with this
// to recognise a headerless file, whose length it must then set itself.
const char *const kRawFormatName = "OV9 Raw file";

// Reads one channel of 32-bit big-endian integers that begin at byte 0. With no header to parse,
// the constructor fixes every property except the length.
class OV9RawAudioFormatReader : public juce::AudioFormatReader {
public:
    explicit OV9RawAudioFormatReader(juce::InputStream *in) : AudioFormatReader(in, kRawFormatName)
    {
        sampleRate = 44100;
        bitsPerSample = 32;
        lengthInSamples = 0; // set by the object from the file's size
        numChannels = 1;
        // Samples are handed out as full-scale integers, so jsoundfile_readfloats scales them
        // rather than copying their bits as floats.
        usesFloatingPointData = false;
    }

    bool readSamples(int *const *destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        // Takes numSamples by reference: the part of the request past the end is zeroed and the
        // count cut. With a length of 100, a request for 32 samples from 90 leaves 10 to read.
        clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                          numSamples, lengthInSamples);
        // After the cut the count is zero or negative when the start lies at or past the end. The
        // output is already silent by then, so this counts as success.
        if (numSamples <= 0 || numDestChannels < 1 || !destChannels[0])
            return true;
        int *dest = destChannels[0] + startOffsetInDestBuffer;
        // Four bytes a sample and no header: sample 1000 is at byte 4000.
        input->setPosition(startSampleInFile * 4);
        const int got = input->read(dest, numSamples * 4);
        // A failed read gives a negative count, taken as nothing read. A trailing part of a sample
        // is dropped: 10 bytes make 2 whole samples.
        const int whole = std::max(got, 0) / 4;
        for (int i = 0; i < whole; i++)
            dest[i] = static_cast<int>(juce::ByteOrder::swapIfLittleEndian(static_cast<juce::uint32>(dest[i])));
        // A short read becomes silence, not an error. This also overwrites the bytes of a partial
        // last sample, which the loop above left unswapped.
        std::fill(dest + whole, dest + numSamples, 0);
        return true;
    }
};

// createReaderFor accepts any stream it is given, as there is no signature to test. It must
// therefore be registered after the formats that do check, or it would claim their files when JUCE
// tries each format on a stream.
class OV9RawAudioFormat : public juce::AudioFormat {
public:
    OV9RawAudioFormat() : AudioFormat(kRawFormatName, juce::StringArray(".data", ".raw")) {}
    juce::Array<int> getPossibleSampleRates() override
    {
        return {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    }
    juce::Array<int> getPossibleBitDepths() override { return {32}; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return true; }
    // The unnamed flag tells whether to delete the stream when opening fails. It can be ignored
    // because the one failing case is a null stream.
    juce::AudioFormatReader *createReaderFor(juce::InputStream *in, bool) override
    {
        return in ? new OV9RawAudioFormatReader(in) : nullptr;
    }
    // The format is read-only as far as JUCE is concerned: no writer is made.
    juce::AudioFormatWriter *createWriterFor(juce::OutputStream *, double, unsigned int, int,
                                             const juce::StringPairArray &, int) override
    {
        return nullptr;
    }
};

// Plays the reader source forwards, or backwards block by block.
class ReversibleAudioSource : public juce::PositionableAudioSource {
public:
    // Borrows the source, which must outlive this object; State holds both.
    ReversibleAudioSource(juce::AudioFormatReaderSource *source, bool forward) : source_(source), forward_(forward) {}
    // Takes effect at the next block and leaves the read position alone.
    void setForward(bool forward) { forward_ = forward; }

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override
    {
        source_->prepareToPlay(samplesPerBlockExpected, sampleRate);
    }
    void releaseResources() override { source_->releaseResources(); }
    void getNextAudioBlock(const juce::AudioSourceChannelInfo &info) override
    {
        if (forward_) {
            source_->getNextAudioBlock(info);
            return;
        }
        // The position stands at the end of the last block read, so going back two blocks reaches
        // the one before it. At 1000 with 100 frames, 800 to 899 are read and played reversed; the
        // position is then 900, and the next call reads 700 to 799.
        juce::int64 position = source_->getNextReadPosition() - 2 * juce::int64(info.numSamples);
        // A looping source wraps to its end. At 100 of 1000 with 100 frames the position comes to
        // -100, then 900, so the last hundred frames follow the first hundred.
        if (position < 0 && source_->isLooping())
            position += source_->getTotalLength();
        source_->setNextReadPosition(position);
        source_->getNextAudioBlock(info);
        // Just the range asked for is reversed; the rest of the buffer may hold samples from other
        // calls.
        for (int c = 0; c < info.buffer->getNumChannels(); c++)
            info.buffer->reverse(c, info.startSample, info.numSamples);
    }
    void setNextReadPosition(juce::int64 position) override { source_->setNextReadPosition(position); }
    juce::int64 getNextReadPosition() const override { return source_->getNextReadPosition(); }
    juce::int64 getTotalLength() const override { return source_->getTotalLength(); }
    bool isLooping() const override { return source_->isLooping(); }

private:
    juce::AudioFormatReaderSource *source_;
    bool forward_;
};

// Filled by readAiffExtras and zeroed again by close, so the getters give 0 for files of other
// formats and for AIFF files without instrument data.
struct Instrument {
    long sustainMode = 0, sustainStart = 0, sustainEnd = 0;
    long releaseMode = 0, releaseStart = 0, releaseEnd = 0;
    long basePitch = 0, detune = 0, lowPitch = 0, highPitch = 0, lowVelocity = 0, highVelocity = 0;
    long gain = 0;
};

// What the object holds, released in this order by close.
struct State {
    // Made at the first open and kept by close, so the formats are registered once per object.
    std::unique_ptr<juce::AudioFormatManager> manager;
    // The playback chain: the resampler pulls from the transport, that from the reversible source,
    // that from the reader source, and that from the reader. Each link only borrows the next, so
    // the pointers here are the sole owners and the order of release matters.
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    std::unique_ptr<juce::AudioTransportSource> transport;
    std::unique_ptr<ReversibleAudioSource> reversible;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<juce::AudioFormatReader> reader; // owns the memory stream of a file read into memory
    // Set when a file is opened by system path (a negative path argument). It is also the target
    // of jsoundfile_writefloats, which fails without it.
    std::unique_ptr<juce::File> file;
    std::unique_ptr<juce::AudioSampleBuffer> buffer;
    int startSample = 0; // of the channel info over the buffer
    // The bytes of a file read into memory. The reader's stream uses them in place, so they must
    // stay until the reader is gone.
    char *contents = nullptr;
    // The whole marker chunk including its 8-byte header, with numbers in host order;
    // jsoundfile_searchmarkers walks it.
    std::vector<unsigned char> markers;
    Instrument inst;
    // Tells whether the present chain has had prepareToPlay. When it hasn't,
    // jsoundfile_playsamples prepares it at the first block.
    bool prepared = false;
};

} // namespace

// The memory comes from object_alloc, which runs no C++ constructors, so the members that need
// them live in State, made with new.
struct _jsoundfile {
    t_object ob;
    t_object *owner;
    t_jsoundfile_callback callback;
    State *state;
    // The rate for written files and for preparing playback, not the rate of the opened file;
    // jsoundfile_getsr gives that one.
    long sr;
    // Zero until jsoundfile_preparetoplay sets it. Once it is known, open prepares each new chain
    // at once.
    long blocksize;
    // A successful open sets this from the file found; jsoundfile_format overrides it to choose
    // what jsoundfile_writefloats makes.
    t_fourcc format;
    // Set by jsoundfile_start and cleared when jsoundfile_playsamples finds the transport no
    // longer playing, so one start gives at most one callback.
    bool started;
};

namespace {

t_class *s_class = nullptr;

// Copied with memcpy because the chunk's fields need not be aligned for a direct load.
uint16_t hostU16(const unsigned char *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t hostU32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// Built from single bytes, so it works in either host order. The bytes FF FE give 65534, which the
// cast turns into -2.
int16_t beS16(const unsigned char *p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// The instrument fields and marker data of an AIFF file, from our header
// reader over the same bytes JUCE reads.
void readAiffExtras(State &s, t_sysfile *f)
{
    t_sndfileinfo info{};
    info.flags = SNDFILE_WANT_INST | SNDFILE_WANT_MARK;
    // Failure isn't reported: the extras are optional, and the fields keep the zeros that close
    // gave them.
    if (kiv::sndheader::read(f, fcc("AIFF"), &info) != 0)
        return;
    if (info.inst) {
        const auto *b = reinterpret_cast<const unsigned char *>(info.inst);
        Instrument &i = s.inst;
        // The first 8 bytes are the chunk's id and size, so the data starts at offset 8.
        i.basePitch = b[8];
        // Detune is a signed byte: FB means -5, not 251.
        i.detune = static_cast<signed char>(b[9]);
        i.lowPitch = b[10];
        i.highPitch = b[11];
        i.lowVelocity = b[12];
        i.highVelocity = b[13];
        i.gain = static_cast<int16_t>(hostU16(b + 14));
        i.sustainMode = static_cast<int16_t>(hostU16(b + 16));
        // In AIFF the loop points are marker ids, not frame positions; jsoundfile_searchmarkers
        // turns an id into a position.
        i.sustainStart = static_cast<int16_t>(hostU16(b + 18));
        i.sustainEnd = static_cast<int16_t>(hostU16(b + 20));
        // The reader leaves the release loop in the file's order.
        i.releaseMode = beS16(b + 22);
        i.releaseStart = beS16(b + 24);
        i.releaseEnd = beS16(b + 26);
        sysmem_freeptr(info.inst);
    }
    if (info.mark) {
        const auto *b = reinterpret_cast<const unsigned char *>(info.mark);
        // The length is that of the allocation, not the size written in the chunk, so the copy
        // cannot run past the block.
        s.markers.assign(b, b + sysmem_ptrsize(info.mark));
        sysmem_freeptr(info.mark);
    }
}

// JUCE's AIFF and WAV readers allocate a metadata chunk's declared size
// before reading it; one that claims more bytes than the file holds is
// refused up front. The audio chunk may run short: a cut recording still
// plays.
bool chunksFit(juce::InputStream &in)
{
    const juce::int64 total = in.getTotalLength();
    char id[4];
    // Too short to judge, or not a chunked file: the answer is yes, and the decision is left to
    // JUCE's readers.
    if (in.read(id, 4) != 4)
        return true;
    // The two containers share a layout but differ in byte order: RIFF sizes are little-endian,
    // FORM sizes big-endian.
    const bool riff = std::memcmp(id, "RIFF", 4) == 0;
    if (!riff && std::memcmp(id, "FORM", 4) != 0)
        return true;
    // The first chunk follows the 12 bytes of container id, size and type. The loop ends once no
    // full 8-byte chunk header is left.
    for (juce::int64 pos = 12; pos + 8 <= total;) {
        char chunk[4];
        if (!in.setPosition(pos) || in.read(chunk, 4) != 4)
            break;
        // Goes through uint32_t before widening, so a size of FFFFFFFF becomes 4294967295 and is
        // refused, where a signed -1 would pass as small.
        const juce::int64 size = juce::int64(uint32_t(riff ? in.readInt() : in.readIntBigEndian()));
        const bool audio = std::memcmp(chunk, riff ? "data" : "SSND", 4) == 0;
        // In a 100-byte file, a chunk at 12 has 80 bytes after its header, so a declared size of
        // 90 is refused. An audio chunk that long merely moves pos past the end and stops the
        // loop.
        if (!audio && size > total - pos - 8)
            return false;
        // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size & 1);
    }
    return true;
}

// Two conversions: first to an absolute path, then to the form the operating system takes. The
// caller's buffer must hold MAX_PATH_CHARS.
bool systemPathOf(short path, const char *name, char *out)
{
    char canonical[MAX_PATH_CHARS];
    if (path_toabsolutesystempath(path, name, canonical) != 0)
        return false;
    return path_tosystempath(canonical, out) == 0;
}

// Does nothing when the file was opened without playback. Preparing the resampler prepares the
// sources below it in turn.
void prepareChain(t_jsoundfile *x, int blocksize)
{
    State &s = *x->state;
    if (!s.resampler)
        return;
    const double rate = x->sr > 0 ? double(x->sr) : (s.reader ? s.reader->sampleRate : 44100.0);
    s.resampler->prepareToPlay(std::max(blocksize, 1), rate);
    s.prepared = true;
}

// Renders up to the end of the sample buffer from the channel info's start.
void renderInto(State &s, int start, int count)
{
    // Cleared first, so a channel the chain leaves untouched is silent rather than holding an old
    // block.
    s.buffer->clear(start, count);
    juce::AudioSourceChannelInfo info(s.buffer.get(), start, count);
    s.resampler->getNextAudioBlock(info);
}

} // namespace

extern "C" {

t_jsoundfile *jsoundfile_new(void)
{
    // Registers the class at the first creation; later calls return at once.
    jsoundfile_initclass();
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_jsoundfile *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->owner = nullptr;
    x->callback = nullptr;
    // No rate set yet: files are written at 44100 Hz until "sr" says otherwise.
    x->sr = 44100;
    x->blocksize = 0;
    x->format = fcc("FLAC");
    x->started = false;
    // A C++ exception must not travel into C callers, so a failed allocation becomes a null state.
    try {
        x->state = new State;
    } catch (...) {
        x->state = nullptr;
    }
    if (!x->state) {
        // Freeing runs jsoundfile_free, which accepts the null state.
        object_free(x);
        return nullptr;
    }
    return x;
}

void jsoundfile_free(t_jsoundfile *x)
{
    if (!x || !x->state)
        return;
    // Must come before the delete: State's members would otherwise be destroyed in reverse order,
    // the reader before the sources that point to it.
    jsoundfile_close(x);
    delete x->state;
    x->state = nullptr;
}

// Returns the object to its unopened state but keeps the format manager, callback, rate, block
// size and format, so it can open another file.
void jsoundfile_close(t_jsoundfile *x)
{
    if (!x || !x->state)
        return;
    State &s = *x->state;
    // Detached while the reversible source still exists, because the transport calls the source's
    // releaseResources on letting go.
    if (s.transport)
        s.transport->setSource(nullptr);
    s.resampler.reset();
    s.transport.reset();
    s.reversible.reset();
    s.readerSource.reset();
    s.reader.reset();
    s.file.reset();
    s.buffer.reset();
    s.startSample = 0;
    // Freed after the reader, whose stream points into these bytes.
    if (s.contents)
        sysmem_freeptr(s.contents);
    s.contents = nullptr;
    s.markers.clear();
    s.inst = Instrument{};
    s.prepared = false;
}

// A negative path means a name resolved to a system path and read from disk by JUCE; otherwise the
// file is found through the path system and read whole into memory. Returns 0, or a non-zero
// error.
long jsoundfile_open(t_jsoundfile *x, short path, const char *name, long channels, long buffersize)
{
    if (!x || !x->state || !name)
        return -1;
    try {
        State &s = *x->state;
        if (!s.manager) {
            s.manager = std::make_unique<juce::AudioFormatManager>();
            s.manager->registerBasicFormats();
            // Last, because this format accepts whatever stream reaches it. The false keeps it
            // from being the default format.
            s.manager->registerFormat(new OV9RawAudioFormat, false);
        }
        // The former file goes before the new one is tried, so a failed open doesn't bring it
        // back.
        jsoundfile_close(x);
        juce::int64 size = 0;
        if (path < 0) {
            char full[MAX_PATH_CHARS];
            if (!systemPathOf(path, name, full))
                return -1;
            // Stays set even when no reader can be made below. An open on a name that doesn't
            // exist yet returns -1 but still gives jsoundfile_writefloats its target.
            s.file = std::make_unique<juce::File>(juce::String::fromUTF8(full));
            // A stream of its own for the check, so the reader starts from an untouched position.
            // If it can't be opened, making the reader is left to fail.
            juce::FileInputStream check(*s.file);
            if (check.openedOk() && !chunksFit(check))
                return -1;
            s.reader.reset(s.manager->createReaderFor(*s.file));
            size = s.file->getSize();
        } else {
            t_sysfile *f = nullptr;
            const short err = path_opensysfile(name, path, &f, PATH_READ_PERM);
            if (err || !f)
                return err ? err : -1;
            t_int64 length = 0;
            sysfile_geteof(f, &length);
            char *bytes = nullptr;
            const short rerr = sysfile_readtoptr(f, &bytes);
            sysfile_close(f);
            if (rerr || !bytes)
                return rerr ? rerr : -1;
            // From here close owns the bytes, whatever fails afterwards.
            s.contents = bytes;
            size = length;
            juce::MemoryInputStream check(bytes, size_t(length), false);
            if (!chunksFit(check))
                return -1;
            // The false means the stream doesn't copy the bytes. With no file name to go by, JUCE
            // tries each registered format in turn on the content.
            s.reader.reset(s.manager->createReaderFor(
                std::make_unique<juce::MemoryInputStream>(bytes, size_t(length), false)));
        }
        // JUCE's WAV and AIFF readers go through a 5760-byte buffer a frame
        // at a time and never get past a wider frame (or an empty one).
        if (s.reader) {
            // Each factor is checked first: a header's two 32-bit counts multiplied overflow.
            const juce::int64 channels = s.reader->numChannels, bits = s.reader->bitsPerSample;
            // The 5760-byte buffer in bits: 46080. More channels or bits than this cannot fit,
            // whatever the other factor is.
            const juce::int64 most = 480 * 3 * 4 * 8;
            // Two channels of 24 bits give 6 bytes. An oversized factor yields 46080, which the
            // next test refuses; otherwise the product stays near 2.1 billion at most, well within
            // 64 bits.
            const juce::int64 frameBytes = channels > most || bits > most ? most : channels * bits / 8;
            if (frameBytes < 1 || frameBytes > 480 * 3 * 4)
                s.reader.reset();
        }
        if (!s.reader)
            return -1;

        const juce::String formatName = s.reader->getFormatName();
        if (formatName == "FLAC file")
            x->format = fcc("FLAC");
        else if (formatName == "WAV file")
            x->format = fcc("WAVE");
        else if (formatName == "AIFF file")
            x->format = fcc("AIFF");
        else if (formatName == kRawFormatName) {
            x->format = fcc("DATA");
            // The reader cannot know its length, so it comes from the file size: 176400 bytes are
            // 44100 samples. Until it is set the reader counts as empty and gives silence.
            s.reader->lengthInSamples = size / 4;
        } else
            x->format = fcc("????");

        // With a zero channel count or buffer size no chain is built: the file can be read and
        // queried, and the transport calls do nothing.
        if (buffersize > 0 && channels > 0) {
            // The false leaves the reader owned by State, here and in the resampler below.
            s.readerSource = std::make_unique<juce::AudioFormatReaderSource>(s.reader.get(), false);
            s.readerSource->setLooping(false);
            s.reversible = std::make_unique<ReversibleAudioSource>(s.readerSource.get(), true);
            s.transport = std::make_unique<juce::AudioTransportSource>();
            // Read-ahead needs a thread of its own; blocks are read when asked.
            s.transport->setSource(s.reversible.get(), 0, nullptr, 0);
            // Resamples two channels, by the ratio that jsoundfile_speed sets. The transport was
            // given a source rate of 0, so it does no rate conversion of its own.
            s.resampler = std::make_unique<juce::ResamplingAudioSource>(s.transport.get(), false, 2);
            // Limited to 64 channels and 16777216 frames, applied before the narrowing to int.
            s.buffer = std::make_unique<juce::AudioSampleBuffer>(int(std::min<long>(channels, 64)),
                                                                 int(std::min<long>(buffersize, 1 << 24)));
            s.buffer->clear();
            s.startSample = 0;
            s.transport->setNextReadPosition(0);
            if (x->blocksize > 0)
                prepareChain(x, int(x->blocksize));
        }

        if (x->format == fcc("AIFF")) {
            // The header reader wants a file handle, so the bytes in memory are wrapped as one; a
            // file on disk is opened a second time. Failure in either case leaves the extras zero,
            // and the open still succeeds.
            if (s.contents) {
                t_sysfile *f = nullptr;
                if (sysfile_openptrsize(s.contents, t_ptr_size(size), 0, &f) == 0 && f) {
                    readAiffExtras(s, f);
                    sysfile_close(f);
                }
            } else {
                t_sysfile *f = nullptr;
                if (path_opensysfile(name, path, &f, PATH_READ_PERM) == 0 && f) {
                    readAiffExtras(s, f);
                    sysfile_close(f);
                }
            }
        }
        return 0;
    } catch (...) {
        // Whatever was half built is dropped, so the object is left closed.
        jsoundfile_close(x);
        return -1;
    }
}

// Writes interleaved floats; dest must have room for frames * channels of them. Asking for one
// channel of a multichannel file gives the average of all its channels.
long jsoundfile_readfloats(t_jsoundfile *x, float *dest, t_atom_long start, t_atom_long frames, long channels)
{
    if (!x || !x->state || !x->state->reader || !dest || frames <= 0 || channels <= 0 || channels > 1024)
        return -1;
    juce::AudioFormatReader &r = *x->state->reader;
    // One call reads at most 268435455 frames, which keeps the count within the int that JUCE
    // takes.
    const int n = int(std::min<t_atom_long>(frames, INT_MAX / 8));
    const bool mix = r.numChannels > 1 && channels == 1;
    const int readChannels = mix ? int(r.numChannels) : int(channels);
    try {
        std::vector<std::vector<int>> data(static_cast<size_t>(readChannels), std::vector<int>(static_cast<size_t>(n)));
        std::vector<int *> ptrs;
        for (auto &d : data)
            ptrs.push_back(d.data());
        // The final true fills channels the file lacks with copies, so a mono file read as two
        // channels gives the same signal in both.
        if (!r.read(ptrs.data(), readChannels, start, n, true)) {
            kiv::posting::cpostError("jsoundfile fail\n");
            return -1;
        }
        const bool isFloat = r.usesFloatingPointData;
        // JUCE passes float samples as bit patterns in the int arrays, to be copied and not
        // converted. Integers are scaled to full 32-bit range whatever the file's depth:
        // 1073741824 becomes 0.5.
        auto value = [isFloat](int v) {
            if (isFloat) {
                float f;
                std::memcpy(&f, &v, 4);
                return f;
            }
            return float(double(v) * (1.0 / 2147483648.0));
        };
        for (int k = 0; k < n; k++) {
            if (mix) {
                double sum = 0;
                for (int c = 0; c < readChannels; c++)
                    sum += value(data[size_t(c)][size_t(k)]);
                // Values of 0.5 and -0.25 give 0.125. Dividing by the channel count keeps the mix
                // within the range of its inputs.
                dest[k] = float(sum / readChannels);
            } else {
                // Interleaved: frame 3, channel 1 of a two-channel read lands at index 7. The
                // size_t casts keep the product from overflowing an int.
                for (int c = 0; c < readChannels; c++)
                    dest[size_t(k) * size_t(readChannels) + size_t(c)] = value(data[size_t(c)][size_t(k)]);
            }
        }
        return 0;
    } catch (...) {
        kiv::posting::cpostError("jsoundfile fail\n");
        return -1;
    }
}

long jsoundfile_writefloats(t_jsoundfile *x, const float *samples, t_atom_long frames, long channels, long bits,
                            long isfloat)
{
    // Zero frames are allowed, even with null samples, and write a file with no audio.
    if (!x || !x->state || channels <= 0 || channels > 1024 || frames < 0 || (frames > 0 && !samples))
        return -1;
    if (bits == 0)
        bits = 24;
    // The writer first: a format that cannot be written leaves the file alone.
    std::unique_ptr<juce::AudioFormat> format;
    if (x->format == fcc("AIFF"))
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (x->format == fcc("WAVE"))
        format = std::make_unique<juce::WavAudioFormat>();
    else if (x->format == fcc("FLAC"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else {
        object_error(&x->ob, "jsoundfile_writefloats: bogus format specified");
        return -1;
    }
    // JUCE's WAV writer stores 32-bit samples as floats.
    if (isfloat && x->format == fcc("WAVE"))
        bits = 32;
    // Floating point is accepted for WAV alone. The depth must be one the format lists: FLAC in
    // JUCE has no 32-bit depth, so 32 is refused there.
    if (!format->getPossibleBitDepths().contains(int(bits)) || (isfloat && x->format != fcc("WAVE"))) {
        object_error(&x->ob, "jsoundfile_writefloats: this format cannot hold %ld-bit%s samples", bits,
                     isfloat ? " floating-point" : "");
        return -1;
    }
    if (!x->state->file) {
        object_error(&x->ob,
                     "jsoundfile_writefloats: could not create output stream. check permissions of output directory.");
        return -1;
    }
    try {
        // Written aside, then put in place: a failed write keeps the old file.
        juce::TemporaryFile temp(*x->state->file);
        std::unique_ptr<juce::FileOutputStream> out = temp.getFile().createOutputStream();
        if (!out || out->failedToOpen()) {
            object_error(
                &x->ob,
                "jsoundfile_writefloats: could not create output stream. check permissions of output directory.");
            return -1;
        }
        std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
            out.get(), double(x->sr > 0 ? x->sr : 44100), unsigned(channels), int(bits), {}, 0));
        // The stream still belongs to out at this point, so returning here closes it and the
        // temporary file is removed.
        if (!writer) {
            object_error(&x->ob, "jsoundfile_writefloats: could not make a writer for these samples");
            return -1;
        }
        out.release(); // the writer owns the stream now
        // The writer, not the isfloat argument, decides the conversion: 32-bit WAV takes floats
        // even when isfloat is 0.
        const bool floatData = writer->isFloatingPoint();
        constexpr int kChunk = 4096;
        std::vector<std::vector<int>> data(static_cast<size_t>(channels), std::vector<int>(kChunk));
        std::vector<const int *> ptrs;
        for (auto &d : data)
            ptrs.push_back(d.data());
        ptrs.push_back(nullptr); // the writer's channel list ends with a null
        bool ok = true;
        for (t_atom_long done = 0; done < frames && ok;) {
            // 10000 frames go out as 4096, 4096 and 1808.
            const int n = int(std::min<t_atom_long>(kChunk, frames - done));
            for (int k = 0; k < n; k++) {
                for (long c = 0; c < channels; c++) {
                    const float v = samples[size_t(done + k) * size_t(channels) + size_t(c)];
                    int word;
                    if (floatData) {
                        std::memcpy(&word, &v, 4);
                    } else {
                        const double clamped = std::clamp(double(v), -1.0, 1.0);
                        // Scaled by 2147483647, since 1.0 times 2147483648 would not fit an int.
                        // The writer takes full-range 32-bit values and reduces them to the file's
                        // depth.
                        word = int(clamped * 2147483647.0);
                    }
                    data[size_t(c)][size_t(k)] = word;
                }
            }
            ok = writer->write(ptrs.data(), n);
            done += n;
        }
        // Must precede the move below: the header is completed and the stream closed when the
        // writer is deleted.
        writer.reset(); // finishes the file
        // After a failed write the move is skipped, so the old file stays as it was.
        if (!ok || !temp.overwriteTargetFileWithTemporary()) {
            object_error(&x->ob, "jsoundfile_writefloats: could not write %s",
                         x->state->file->getFullPathName().toRawUTF8());
            return -1;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

void jsoundfile_sr(t_jsoundfile *x, double sr)
{
    // Zero, negative, NaN and too large rates are ignored and the old one stays. Fractions are
    // cut: 44100.7 is kept as 44100.
    if (x && sr > 0 && sr < double(INT32_MAX))
        x->sr = long(sr);
}

// Takes whatever code it is given; jsoundfile_writefloats refuses those it has no writer for.
void jsoundfile_format(t_jsoundfile *x, t_fourcc format)
{
    if (x)
        x->format = format;
}

t_fourcc jsoundfile_getformat(t_jsoundfile *x) { return x ? x->format : 0; }

// The rate of the opened file, or 0 when none is open. The rate set by "sr" is not reported here.
long jsoundfile_getsr(t_jsoundfile *x)
{
    return x && x->state && x->state->reader ? long(x->state->reader->sampleRate) : 0;
}

long jsoundfile_getchannelcount(t_jsoundfile *x)
{
    return x && x->state && x->state->reader ? long(x->state->reader->numChannels) : 0;
}

// Counted in frames at the file's own rate, not in single samples of all channels.
t_atom_long jsoundfile_getlength(t_jsoundfile *x)
{
    return x && x->state && x->state->reader ? t_atom_long(x->state->reader->lengthInSamples) : 0;
}

// Each getter gives 0 when no file is open, which can't be told apart from a stored 0.
#define KIV_JSOUNDFILE_INSTGETTER(name, field) \
    long jsoundfile_##name(t_jsoundfile *x) { return x && x->state && x->state->reader ? x->state->inst.field : 0; }
KIV_JSOUNDFILE_INSTGETTER(getsustainloopmode, sustainMode)
KIV_JSOUNDFILE_INSTGETTER(getsustainloopstart, sustainStart)
KIV_JSOUNDFILE_INSTGETTER(getsustainloopend, sustainEnd)
KIV_JSOUNDFILE_INSTGETTER(getreleaseloopmode, releaseMode)
KIV_JSOUNDFILE_INSTGETTER(getreleaseloopstart, releaseStart)
KIV_JSOUNDFILE_INSTGETTER(getreleaseloopend, releaseEnd)
KIV_JSOUNDFILE_INSTGETTER(getbasepitch, basePitch)
KIV_JSOUNDFILE_INSTGETTER(getdetune, detune)
KIV_JSOUNDFILE_INSTGETTER(getlowpitch, lowPitch)
KIV_JSOUNDFILE_INSTGETTER(gethighpitch, highPitch)
KIV_JSOUNDFILE_INSTGETTER(getlowvelocity, lowVelocity)
KIV_JSOUNDFILE_INSTGETTER(gethighvelocity, highVelocity)
KIV_JSOUNDFILE_INSTGETTER(getgain, gain)
#undef KIV_JSOUNDFILE_INSTGETTER

long jsoundfile_searchmarkers(t_jsoundfile *x, long identifier)
{
    if (!x || !x->state)
        return 0;
    const std::vector<unsigned char> &m = x->state->markers;
    // The 8-byte chunk header and the 2-byte marker count come before the first marker.
    if (m.size() < 10)
        return 0;
    // The chunk's own size plus its header, cut to the bytes held, so an overlong size cannot lead
    // the walk outside the data.
    const size_t end = std::min(m.size(), size_t(hostU32(m.data() + 4)) + 8);
    const unsigned count = hostU16(m.data() + 8);
    size_t p = 10;
    // Each marker needs 7 bytes before its name: a 2-byte id, a 4-byte position and a name length.
    // The test stops a count larger than the data.
    for (unsigned i = 0; i < count && p + 7 <= end; i++) {
        const unsigned nameLength = m[p + 6];
        // Both sides are cut to 16 signed bits, so the signed ids kept in the loop fields match.
        if (static_cast<int16_t>(hostU16(m.data() + p)) == static_cast<int16_t>(identifier))
            return long(hostU32(m.data() + p + 2));
        // The length byte and text together are padded to an even size: a 4-letter name advances 7
        // + 4 + 1 = 12 bytes, a 3-letter one 7 + 3 = 10.
        p += 7 + nameLength + ((nameLength & 1) ? 0 : 1);
    }
    // Also the answer for a marker at frame 0, so callers cannot tell that from a missing one.
    return 0;
}

void jsoundfile_start(t_jsoundfile *x)
{
    if (!x || !x->state || !x->state->transport)
        return;
    // Start plays from the beginning; jsoundfile_resume carries on from where the transport
    // stopped.
    x->state->transport->setNextReadPosition(0);
    x->state->transport->start();
    x->started = true;
}

void jsoundfile_stop(t_jsoundfile *x)
{
    if (x && x->state && x->state->transport)
        x->state->transport->stop();
}

void jsoundfile_pause(t_jsoundfile *x) { jsoundfile_stop(x); }

void jsoundfile_resume(t_jsoundfile *x)
{
    if (x && x->state && x->state->transport)
        x->state->transport->start();
}

void jsoundfile_loop(t_jsoundfile *x, long flag)
{
    // Without a chain the flag is dropped, and open turns looping off, so it has to be set again
    // after each open.
    if (!x || !x->state || !x->state->transport)
        return;
    x->state->transport->setLooping(flag != 0);
    // This is the flag that takes effect: the reversible source asks the reader source whether it
    // loops, also when wrapping backwards.
    x->state->readerSource->setLooping(flag != 0);
}

void jsoundfile_speed(t_jsoundfile *x, const double *ratio)
{
    // The ratio comes by pointer because the call is untyped and cannot carry a float. The
    // self-comparison turns away NaN.
    if (!x || !x->state || !ratio || !x->state->resampler || !(*ratio == *ratio))
        return;
    const double r = *ratio;
    // The sign picks the direction and the size sets the resampling: -0.5 plays backwards at half
    // speed.
    x->state->reversible->setForward(r >= 0);
    const double magnitude = std::fabs(r);
    // The resampler needs a ratio above zero, so a speed of 0 leaves the last ratio in force.
    if (magnitude > 0)
        x->state->resampler->setResamplingRatio(magnitude);
}

void jsoundfile_preparetoplay(t_jsoundfile *x, long blocksize, const double *sr)
{
    if (!x)
        return;
    x->blocksize = blocksize;
    // A null or unusable rate keeps the old one. A new rate also applies to files written later.
    if (sr && *sr > 0 && *sr < double(INT32_MAX))
        x->sr = long(*sr);
    // The block size is kept even with no chain, for the next open to use. The limit matches that
    // of the sample buffer.
    if (x->state && x->state->resampler && blocksize > 0)
        prepareChain(x, int(std::min<long>(blocksize, 1 << 24)));
}

void jsoundfile_playsamples(t_jsoundfile *x, long channels, long frames, double **outputs)
{
    if (!x || !outputs || frames <= 0)
        return;
    State *s = x->state;
    // With nothing to play the outputs are still filled with zeros, as the caller may pass buffers
    // holding old data.
    if (!s || !s->resampler || !s->buffer) {
        for (long c = 0; c < channels; c++)
            if (outputs[c])
                std::fill(outputs[c], outputs[c] + frames, 0.0);
        return;
    }
    if (!s->prepared)
        prepareChain(x, int(std::min<long>(frames, s->buffer->getNumSamples())));
    const int length = s->buffer->getNumSamples();
    const int bufferChannels = s->buffer->getNumChannels();
    // In pieces that stay inside the sample buffer.
    for (long done = 0; done < frames;) {
        // The buffer is used as a ring: each call goes on where the last one ended and wraps at
        // the end.
        if (s->startSample >= length)
            s->startSample = 0;
        // With a 1000-frame buffer, 2500 frames are rendered as 1000, 1000 and 500, and the next
        // call starts at 500.
        const int n = int(std::min<long>(frames - done, length - s->startSample));
        renderInto(*s, s->startSample, n);
        for (long c = 0; c < channels; c++) {
            if (!outputs[c])
                continue;
            if (c < bufferChannels) {
                const float *from = s->buffer->getReadPointer(int(c), s->startSample);
                for (int k = 0; k < n; k++)
                    outputs[c][done + k] = from[k];
            } else {
                // Outputs beyond the channels the buffer was opened with are silent.
                std::fill(outputs[c] + done, outputs[c] + done + n, 0.0);
            }
        }
        s->startSample += n;
        done += n;
    }
    if (s->startSample >= length)
        s->startSample -= length;
    // Reached when the file has run out and also after jsoundfile_stop. The flag is cleared before
    // the callback, so the callback may call jsoundfile_start again without that start being lost.
    if (x->started && !s->transport->isPlaying()) {
        x->started = false;
        if (x->callback)
            x->callback(x->owner);
    }
}

// The owner is handed back to fn as it is and isn't owned here. A null fn turns the notice off.
void jsoundfile_setcallback(t_jsoundfile *x, t_object *owner, t_jsoundfile_callback fn)
{
    if (!x)
        return;
    x->owner = owner;
    x->callback = fn;
}

void jsoundfile_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("jsoundfile", as_method(jsoundfile_new), as_method(jsoundfile_free), sizeof(t_jsoundfile),
                           nullptr, 0);
    // s_class stays null, so the next call tries again and jsoundfile_new returns null meanwhile.
    if (!c)
        return;
    struct Entry {
        method fn;
        const char *name;
    };
    const Entry entries[] = {
        {as_method(jsoundfile_open), "open"},
        {as_method(jsoundfile_close), "close"},
        {as_method(jsoundfile_readfloats), "readfloats"},
        {as_method(jsoundfile_writefloats), "writefloats"},
        {as_method(jsoundfile_getsr), "getsr"},
        {as_method(jsoundfile_format), "format"},
        {as_method(jsoundfile_getformat), "getformat"},
        {as_method(jsoundfile_getchannelcount), "getchannelcount"},
        {as_method(jsoundfile_getlength), "getlength"},
        {as_method(jsoundfile_getsustainloopmode), "getsustainloopmode"},
        {as_method(jsoundfile_getsustainloopstart), "getsustainloopstart"},
        {as_method(jsoundfile_getsustainloopend), "getsustainloopend"},
        {as_method(jsoundfile_getreleaseloopmode), "getreleaseloopmode"},
        {as_method(jsoundfile_getreleaseloopstart), "getreleaseloopstart"},
        {as_method(jsoundfile_getreleaseloopend), "getreleaseloopend"},
        {as_method(jsoundfile_getbasepitch), "getbasepitch"},
        {as_method(jsoundfile_getdetune), "getdetune"},
        {as_method(jsoundfile_getlowpitch), "getlowpitch"},
        {as_method(jsoundfile_gethighpitch), "gethighpitch"},
        {as_method(jsoundfile_getlowvelocity), "getlowvelocity"},
        {as_method(jsoundfile_gethighvelocity), "gethighvelocity"},
        {as_method(jsoundfile_getgain), "getgain"},
        {as_method(jsoundfile_searchmarkers), "searchmarkers"},
        {as_method(jsoundfile_start), "start"},
        {as_method(jsoundfile_stop), "stop"},
        {as_method(jsoundfile_pause), "pause"},
        {as_method(jsoundfile_resume), "resume"},
        {as_method(jsoundfile_loop), "loop"},
        {as_method(jsoundfile_speed), "speed"},
        {as_method(jsoundfile_preparetoplay), "preparetoplay"},
        {as_method(jsoundfile_playsamples), "playsamples"},
        {as_method(jsoundfile_setcallback), "setcallback"},
    };
    // Arguments of A_CANT methods aren't checked or converted, so callers must match the C
    // signatures above exactly; changing one means changing its callers too.
    for (const Entry &e : entries)
        class_addmethod(c, e.fn, e.name, A_CANT, 0);
    // A float cannot travel through the untyped call: "sr" is a typed message.
    class_addmethod(c, as_method(jsoundfile_sr), "sr", A_FLOAT, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

} // extern "C"
