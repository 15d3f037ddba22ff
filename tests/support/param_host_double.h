// A stand-in for the outside workstation that hosts a patcher as a device:
// the plug interface ("plugcontext" 1), its automation output (a small
// buffer whose "write" answers 0 when full), an audio buffer answering
// "server_getschedtime", the device (answers and records the messages the
// parameter hub and boxes send it) and "host.remote~" remotes.
//
// As a host does, a test stores them in a new top-level patcher's obex
// (install) and then loads a patcher into it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kiv/types.h"

namespace kivtest {

// One automation event as the output received it.
struct HostEvent {
    double time;
    long long index;
    float value;
};

class HostDouble {
public:
    // capacity: events the output holds before "write" answers 0.
    explicit HostDouble(size_t capacity = 64, bool withAudioBuffer = true);
    ~HostDouble();
    HostDouble(const HostDouble &) = delete;
    HostDouble &operator=(const HostDouble &) = delete;

    // Stores the interface under "##pluginterface##" and the device under
    // "##plugdevice##" in the patcher's obex.
    void install(t_object *patcher);
    // Binds "##is_host_daw9##" to 1 (or unbinds it) for this test.
    static void setDaw9(bool on);

    t_object *interface() const { return plug; }
    t_object *device() const { return dev; }

    // The scheduling time the audio buffer answers.
    void setSchedTime(double t);

    std::vector<HostEvent> events() const;
    void clearEvents();
    // Messages the device received: "name arg arg ...".
    std::vector<std::string> deviceMessages() const;
    void clearDeviceMessages();
    // Answers of the device.
    void setDeviceState(long state);
    void setParameterState(long state);

    // A remote in the patcher's "_remote_hash" with that "lastindex"; the
    // object is owned by the patcher (freed with the table).
    static t_object *addRemote(t_object *patcher, const char *key, long lastindex);
    // The last "index" each remote was sent.
    static long remoteIndex(t_object *remote);
    static long remoteRelinks(t_object *remote);

private:
    t_object *plug = nullptr;
    t_object *dev = nullptr;
    t_object *out = nullptr;
    t_object *buffer = nullptr;
};

} // namespace kivtest
