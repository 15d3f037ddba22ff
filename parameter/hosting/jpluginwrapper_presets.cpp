// The wrapper's preset files: a VST instance's program or bank image written
// whole to a temporary file and renamed over the target, or read back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "guilib-ext/hosting/VSTPluginInstance.h"
#include "guilib-ext/hosting/VSTPresetFile.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "parameter/hosting/jpluginwrapper.h"

namespace kiv::pluginwrap {

namespace {

// The file's real path in the folder; empty when the folder is unknown.
std::string systemPath(const char *name, short path)
{
    char full[MAX_PATH_CHARS] = "";
    char native[MAX_PATH_CHARS] = "";
    // The native path must begin with a slash: replaceFile cuts the folder at the last slash, and
    // a relative path would depend on the process's working directory.
    if (path_topotentialname(path, name, full, 0) != 0 || path_tosystempath(full, native) != 0 || native[0] != '/')
        return {};
    return native;
}

// A single write may take fewer bytes than asked, so the loop moves on by n until nothing is left:
// if the first call takes 6 of 10 bytes, the second starts at p + 6 with size 4. With size 0 it
// returns true without a call.
bool writeWhole(int fd, const void *data, size_t size)
{
    const auto *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Writes data beside target, then renames it over target: the old file
// stays whole until the new one is. errno-style text on failure.
bool replaceFile(const std::string &target, const juce::MemoryBlock &data, std::string &why)
{
    // The temporary file goes into the target's own folder, because rename cannot move a file
    // across file systems. The + 1 keeps the slash: "/a/b.fxp" gives "/a/".
    const std::string folder = target.substr(0, target.rfind('/') + 1);
    // One counter for the whole process, so two saves running at once get different names; the
    // process id in the name keeps other processes apart.
    static std::atomic<unsigned> serial{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        temp = folder + ".kivpreset-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
        // O_EXCL makes open fail with EEXIST when the name is taken, and the loop then tries the
        // next number. Another error, such as a missing folder, ends the loop at once.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // A replaced file keeps its permissions.
    struct stat old;
    const bool had = ::stat(target.c_str(), &old) == 0;
    // The chain stops at the first failure, so errno below belongs to that step. The fsync must
    // come before the rename: otherwise a crash could leave the target's name on a file whose data
    // never reached the disk.
    bool ok = (!had || fchmod(fd, old.st_mode & 07777) == 0) && writeWhole(fd, data.getData(), data.getSize()) &&
              fsync(fd) == 0;
    if (!ok)
        why = std::strerror(errno);
    // close can report a late write error, so it decides too. An earlier failure keeps its own
    // text, because why is set here only while ok still holds.
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        why = std::strerror(errno);
    }
    // After a successful rename the temporary name is gone, so it is removed only on failure.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// The whole file, refused above the size any preset may have.
bool readWhole(const std::string &file, juce::MemoryBlock &out, std::string &why)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    // The checks ask the open descriptor and not the path, so they hold for the very file that is
    // read, even if the path is renamed meanwhile.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        why = "not a file";
    else if (uint64_t(st.st_size) > kiv::host::fx::kMaxFileBytes) {
        ok = false;
        why = "the file is larger than 128 MB";
    }
    if (ok) {
        out.setSize(size_t(st.st_size));
        size_t got = 0;
        while (got < out.getSize()) {
            // read may return less than asked, so each call writes at offset got and asks only for
            // the rest.
            const ssize_t n = ::read(fd, static_cast<char *>(out.getData()) + got, out.getSize() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        out.setSize(got);
    }
    ::close(fd);
    return ok;
}

// Null becomes an empty string, because printing a null pointer with %s is undefined.
const char *shown(const char *name) { return name ? name : ""; }

} // namespace

bool isPlainFileName(const char *name)
{
    // "." and ".." hold no separator, so the search below would let them through. "a.fxp" passes;
    // "../a.fxp" and "disk:a.fxp" do not.
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    // No folder separator, and no colon, which starts a volume in this
    // system's path names.
    return std::strpbrk(name, "/:") == nullptr;
}

void savePresetFile(t_jpluginwrapper *x, const char *name, short path, long bank)
{
    kiv::host::AudioPluginInstance *instance = x->instance.load();
    if (!instance)
        return;
    // An instance that keeps its own user presets gets just the name; path and bank play no part,
    // and the file name rule below is not applied.
    if (instance->canSaveUserPresets()) {
        instance->saveUserPreset(juce::String::fromUTF8(shown(name)), true);
        return;
    }
    if (!isPlainFileName(name)) {
        object_error(x->owner, "%s: a preset file name must not name a folder", shown(name));
        return;
    }
    juce::MemoryBlock block;
    if (bank)
        instance->getStateInformation(block);
    else
        instance->getCurrentProgramStateInformation(block);
    // Stops before replaceFile, so an existing preset is not replaced by an empty file.
    if (block.isEmpty()) {
        object_error(x->owner, "%s: the plug-in gave nothing to save", name);
        return;
    }
    const std::string target = systemPath(name, path);
    // replaceFile writes its own reason over this one, so this text is shown only when systemPath
    // came back empty.
    std::string why = "no such folder";
    if (target.empty() || !replaceFile(target, block, why))
        object_error(x->owner, "%s: cannot save the preset file (%s)", name, why.c_str());
}

void loadPresetFile(t_jpluginwrapper *x, const char *name, short path, long bank)
{
    kiv::host::AudioPluginInstance *instance = x->instance.load();
    if (!instance)
        return;
    if (instance->canSaveUserPresets()) {
        instance->loadUserPreset(juce::String::fromUTF8(shown(name)));
        return;
    }
    if (!isPlainFileName(name)) {
        object_error(x->owner, "%s: a preset file name must not name a folder", shown(name));
        return;
    }
    const std::string file = systemPath(name, path);
    juce::MemoryBlock block;
    std::string why = "no such folder";
    if (file.empty() || !readWhole(file, block, why)) {
        object_error(x->owner, "%s: cannot read the preset file (%s)", name, why.c_str());
        return;
    }
    // A VST instance gets the image through loadFxImage, whatever bank says, and the reason for a
    // refusal is posted. The other formats take the raw bytes below, where bank chooses between
    // the whole state and the current program.
    if (auto *vst = dynamic_cast<kiv::host::VSTPluginInstance *>(instance)) {
        juce::String refused;
        if (!kiv::host::loadFxImage(*vst, block.getData(), block.getSize(), &refused))
            object_error(x->owner, "%s: preset file refused: %s", name, refused.toRawUTF8());
        return;
    }
    if (bank)
        instance->setStateInformation(block.getData(), int(block.getSize()));
    else
        instance->setCurrentProgramStateInformation(block.getData(), int(block.getSize()));
}

} // namespace kiv::pluginwrap
