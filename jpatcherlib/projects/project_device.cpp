// Projects owned by a hosted device patcher: built from the patcher's
// "project" entry or through project_newfromdevice, looked up in the device's
// collective once frozen, and written out with the device by a snapshot.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "jpatcherlib/projects/project_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/collective.h"
#include "kiv/dictionary.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/json.h"
#include "kiv/kivzlib.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameter/param_object.h"
#include "core/kernel/posting_internal.h"

using namespace kiv::project;

namespace {

// Bounds both the bytes project_freezedevice_and_ziptofile reads and the span
// project_deviceheader_read searches, so an offset found by the search always lies inside the
// buffer.
constexpr long kHeaderRoom = 128;

// Built byte by byte, so host byte order and the alignment of p do not matter. Each byte is
// widened before the shift, which keeps a top byte of 0x80 or more out of signed overflow. The
// bytes 10 01 00 00 (hex) give 272.
uint32_t readLE32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Inverse of readLE32: the cast keeps the low eight bits of each shifted value, so 272 is stored
// as 10 01 00 00 (hex).
void writeLE32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The device patcher as JSON text: what follows the header of a frozen
// device file.
bool frozenPatcher(t_object *patcher, std::string &out)
{
    // Both the dictionary and the writer are released whichever step fails, and out is assigned
    // only when the whole chain succeeded.
    t_dictionary *d = dictionary_new();
    if (!d)
        return false;
    bool ok = false;
    if (jpatcher_appendtodictionary(patcher, d) == 0) {
        jsonwriter_initclass();
        if (t_jsonwriter *w = jsonwriter_new()) {
            t_handle h = nullptr;
            if (jsonwriter_writedictionary(w, d) == 0 && jsonwriter_getoutput(w, &h) == 0 && h && *h) {
                // Copies up to the first zero byte, and does so before the writer is freed below.
                out = *h;
                ok = true;
            }
            object_free(w);
        }
    }
    object_free(d);
    return ok;
}

bool writeAll(t_sysfile *f, const void *data, size_t size)
{
    // n carries the wanted count in and the written count out, so a short write fails even when
    // the call itself reports no error.
    t_ptr_size n = t_ptr_size(size);
    return sysfile_write(f, &n, data) == 0 && size_t(n) == size;
}

// The strict comparison leaves room for the terminating zero. Null and empty names fail as well.
bool fits(const char *name) { return name && name[0] && std::strlen(name) < MAX_FILENAME_CHARS; }

} // namespace

namespace kiv::project {

// Names the snapshot after the project plus the local time, in the form name_yyyymmdd_hhmmss.akvd,
// and leaves the real work to project_freezedevice_and_ziptofile. A null x gets through the naming
// with an empty base and is then refused there with -1.
long deviceSnapshot(t_project *x, short folder, const char *archive)
{
    std::string base = x && x->name ? x->name->name : "";
    // Cuts at the first ".akvd" wherever it stands, so "Synth.akvd" becomes "Synth" and the
    // extension is not doubled when it is added again behind the time.
    if (size_t at = base.find(".akvd"); at != std::string::npos)
        base.resize(at);
    // Stamp and extension add 21 characters to this. Whether the sum is usable is decided later by
    // fits, which refuses a name that is too long.
    if (base.size() > 512)
        base.resize(512);
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char device[MAX_FILENAME_CHARS * 2];
    std::snprintf(device, sizeof device, "%s_%4d%02d%02d_%02d%02d%02d%s", base.c_str(), t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ".akvd");
    const long r = project_freezedevice_and_ziptofile(x, device, folder, archive);
    if (r != 0)
        kiv_error("%s: could not create device project snapshot", x && x->name ? x->name->name : "");
    return r;
}

} // namespace kiv::project

extern "C" {

// Walks chunks made of a four-byte tag, a little-endian length and that many data bytes, until it
// meets "ptch". The result is the offset just past that chunk's length field, which is where the
// patcher text starts, and lengthoffset receives the position of the field itself. With a single
// leading chunk of 4 data bytes, "ptch" stands at 12, lengthoffset is 16 and the result is 20.
// Without a "ptch" both are -1.
long project_deviceheader_read(const unsigned char *bytes, long size, long *lengthoffset)
{
    if (lengthoffset)
        *lengthoffset = -1;
    if (!bytes || size < 0)
        return -1;
    const long room = size < kHeaderRoom ? size : kHeaderRoom;
    // Held in 64 bits because a stored length can be close to 4 GiB; the sum must not wrap back
    // into the valid range.
    int64_t pos = 0;
    // Tag and length must both be present before either is read, so a truncated tail ends the
    // search with -1.
    while (pos + 8 <= room) {
        const unsigned char *chunk = bytes + pos;
        if (std::memcmp(chunk, "ptch", 4) == 0) {
            if (lengthoffset)
                *lengthoffset = long(pos + 4);
            return long(pos + 8);
        }
        // A chunk's data must lie within the header's room too.
        pos += 8 + int64_t(readLE32(chunk + 4));
        if (pos > kHeaderRoom)
            return -1;
    }
    return -1;
}

// The patcher pointer alone is not enough: the patcher must also hold a "##plugdevice##" object of
// class "hostowner", and the host check must pass. The answer is worked out anew on each call and
// is 0 while devicepatcher is unset.
long project_is_device(t_project *x)
{
    if (!x || !x->devicepatcher || !param_host_is_daw9())
        return 0;
    t_object *owner = nullptr;
    return object_obex_lookup(x->devicepatcher, S("##plugdevice##"), &owner) == KERNEL_ERR_NONE && owner &&
                   object_classname(owner) == S("hostowner")
               ? 1
               : 0;
}

long project_is_frozendevice(t_project *x, t_object **collective)
{
    // Cleared first, so a caller that ignores a 0 result still finds null and not a stale pointer.
    if (collective)
        *collective = nullptr;
    if (!project_is_device(x))
        return 0;
    t_object *coll = jpatcher_get_collective(x->devicepatcher);
    if (!coll)
        return 0;
    if (collective)
        *collective = coll;
    return 1;
}

// Answers 0 only for a frozen device whose collective holds the file; on -1, outpath is left
// untouched.
short project_device_collectivefile(t_project *x, char *name, short *outpath)
{
    t_object *coll = nullptr;
    if (!name || !outpath || !project_is_frozendevice(x, &coll))
        return -1;
    const short vol = xpcoll_getvol(reinterpret_cast<t_xpcoll *>(coll));
    if (!vol)
        return -1;
    short target = 0;
    t_fourcc type = 0;
    // The search is only a test of presence. The caller gets the collective's volume, not the
    // folder stored in target.
    if (path_findfile(name, vol, &target, &type, nullptr, 0, 0, 0) != 0)
        return -1;
    *outpath = vol;
    return 0;
}

t_dataspec *project_create_dataspec_forjpatcher(t_project *x, t_object *patcher)
{
    if (!x || !patcher || !x->name)
        return nullptr;
    // PROJECT_DEVICEFOLDER marks the item as the device's own patcher; serializeContents skips
    // items with that folder, so the patcher is not listed in its own saved project.
    t_dataspec *d = initDataspec(x, x->name, S("patcher"), 1, 1, 1, PROJECT_DEVICEFOLDER);
    if (!d)
        return nullptr;
    d->deviceobject = patcher;
    d->openpatcher = patcher;
    // The item passes to the project only when this succeeds; until then it is ours to delete.
    if (addDataspec(x, d) != 0) {
        delete d;
        return nullptr;
    }
    // The item starts out with an open patcher, so it has to be counted as open straight away.
    ++x->opencount;
    return d;
}

void project_embed_in_existing_patcher(t_project *x, t_object *patcher)
{
    if (!x || !patcher)
        return;
    auto *jp = reinterpret_cast<t_jpatcher *>(patcher);
    // Embedding the same project again is no conflict; only a different one is reported and
    // detached.
    if (jp->project && jp->project != &x->ob) {
        kiv::posting::cpostWarning("existing project found while embedding project in patcher. freeing, but this should be "
              "investigated.\n");
        // An embedded one is the patcher's own and goes with "embedproject"
        // below; one the patcher only belongs to is not ours to free.
        if (!jp->embedproject)
            object_attr_setobj(patcher, S("project"), nullptr);
    }
    object_method(patcher, S("embedproject"), x);
    project_create_dataspec_forjpatcher(x, patcher);
}

t_project *project_newfromdevice(symbol *name, t_object *patcher)
{
    if (!param_host_is_daw9() || !name || !name->name[0] || !patcher)
        return nullptr;
    t_project *x = project_new(name, PROJECT_DEVICEFOLDER, 1);
    if (!x)
        return nullptr;
    x->hideprojectwindow = 1;
    // Must precede whatever asks project_is_device, which answers 0 without it.
    x->devicepatcher = patcher;
    project_embed_in_existing_patcher(x, patcher);
    return x;
}

t_project *project_newfrompatcherdictionary(t_object *patcher, t_dictionary *d)
{
    if (!param_host_is_daw9() || !patcher || !d)
        return nullptr;
    symbol *name = nullptr;
    // The name comes from the patcher and not from the dictionary, since project_serialize writes
    // no "name" for a device.
    if (object_obex_lookupsym(patcher, S("##devicename##"), &name) != KERNEL_ERR_NONE || !name || !name->name[0]) {
        kiv_warn("device project: device patcher has no name!");
        return nullptr;
    }
    t_project *x = project_new(name, PROJECT_DEVICEFOLDER, 1);
    if (!x)
        return nullptr;
    // Set before project_deserialize, which would otherwise treat this as an ordinary project and
    // compare its name with the dictionary's.
    x->devicepatcher = patcher;
    clearItems(x);
    project_deserialize(x, d);
    scheduleUpdate(x);
    // Comes after clearItems and the stored contents, so that the item made for the device's own
    // patcher is not cleared away again.
    project_embed_in_existing_patcher(x, patcher);
    openactionsSchedule(x);
    return x;
}

// Takes the header from the device's file on disk, corrects the length in it, appends the
// patcher's present state as JSON and zips the result to archive in folder. Answers 0 on success
// and -1 for any failure.
long project_freezedevice_and_ziptofile(t_project *x, const char *devicefile, short folder, const char *archive)
{
    if (!project_is_device(x) || !fits(devicefile) || !fits(archive) || !folder)
        return -1;
    // The attribute is wider than a path id, so its range is checked before it is narrowed to
    // short. The device must also exist as a file there, because its header is reused.
    const t_atom_long vol = object_attr_getlong(x->devicepatcher, S("vol"));
    if (!vol || vol < -32768 || vol > 32767 || !x->name || !path_exists(short(vol), x->name->name))
        return -1;
    unsigned char header[kHeaderRoom] = {};
    t_ptr_size got = 0;
    {
        t_sysfile *f = nullptr;
        if (path_opensysfile(x->name->name, short(vol), &f, PATH_READ_PERM) != 0 || !f)
            return -1;
        got = kHeaderRoom;
        const short err = sysfile_read(f, &got, header);
        sysfile_close(f);
        // An error counts only when nothing arrived: a device file shorter than 128 bytes can
        // still hold a complete header.
        if (err != 0 && got == 0)
            return -1;
    }
    long lengthAt = -1;
    const long headerSize = project_deviceheader_read(header, long(got), &lengthAt);
    if (headerSize < 0 || lengthAt < 0)
        return -1;
    std::string json;
    // The header's length field has 32 bits, so longer text could not be described by it.
    if (!frozenPatcher(x->devicepatcher, json) || json.size() > UINT32_MAX)
        return -1;
    // The four bytes at lengthAt end exactly at headerSize, which is at most 128, so this stays
    // inside header.
    writeLE32(header + lengthAt, uint32_t(json.size()));
    const short temp = path_tempfolder();
    if (!temp)
        return -1;
    {
        t_sysfile *f = nullptr;
        if (path_createsysfile(devicefile, temp, KIV_FOURCC('a', 'k', 'v', 'd'), &f) != 0 || !f)
            return -1;
        // Cutting the file to zero first removes the tail of a longer file of the same name. Only
        // headerSize bytes of the buffer are written, as those behind them are the old patcher
        // text.
        const bool ok = sysfile_seteof(f, 0) == 0 && writeAll(f, header, size_t(headerSize)) &&
                        writeAll(f, json.data(), json.size());
        sysfile_close(f);
        if (!ok)
            return -1;
    }
    // kivzip packs a folder: the frozen file goes alone into one of its own.
    std::string stage = std::string(devicefile) + ".snapshot";
    // The suffix adds nine characters, so a device name that passed fits before may fail here.
    if (!fits(stage.c_str()))
        return -1;
    short stageId = 0;
    if (path_createnewfolder(temp, stage.c_str(), &stageId) != 0 || !stageId)
        return -1;
    long result = -1;
    char source[MAX_PATH_CHARS] = "", target[MAX_PATH_CHARS] = "";
    if (path_copyfile(temp, devicefile, stageId, devicefile) == 0 &&
        path_topathname(temp, stage.c_str(), source) == 0 && path_topotentialname(folder, archive, target, 0) == 0) {
        kivzlib_initclass();
        t_object *zip = static_cast<t_object *>(object_new(CLASS_NOBOX, S("kivzlib")));
        // Without "kivzip" the call would answer 0 having written nothing.
        if (zip && object_getmethod(zip, S("kivzip")))
            result = object_method(zip, S("kivzip"), source, target) == nullptr ? 0 : -1;
        if (zip)
            object_free(zip);
    }
    // Reached whether or not zipping worked, so the staging folder goes in both cases.
    path_deletefolder(temp, stage.c_str());
    return result;
}

} // extern "C"
