// Patchers of parameter-enabled probe boxes for the hub's tests: a probe
// ("hubprobe") keeps one number as its value and counts its sets.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/dictionary.h"
#include "kiv/obex.h"
#include "kiv/parameter.h"
#include "parameter/param_hub.h"
#include "parameter/param_object.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace hubtest {

struct Probe {
    t_object ob;
    double value;
    long sets;
};

// Registers "hubprobe" and the parameter classes (once).
void init();

// One probe box: long name, order, type, visibility, range; extra JSON
// members for the "valueof" settings (", \"parameter_initial\":[3]" ...).
struct ProbeParam {
    std::string longname;
    long order = 0;
    long type = PARAMETER_TYPE_FLOAT;
    long visibility = PARAMETER_VISIBILITY_AUTOMATED;
    double min = 0, max = 1;
    std::string extra;
};

// The JSON of a probe box with id "obj-N".
std::string probeBox(const ProbeParam &s, int n);
// A patcher dictionary (JSON) of probes, plus any more boxes given as JSON.
std::string patcherOf(const std::vector<ProbeParam> &probes, const std::string &moreBoxes = "",
                      const std::string &moreEntries = "");

// Loads the JSON into the patcher (a new one when null) and runs its load
// pass, as opening a file does. The patcher is kept by the fixture.
t_object *load(patcherprobe::Patchers &keep, const std::string &json, t_object *into = nullptr);
// A new empty top-level patcher (for a host to install its objects first).
t_object *emptyPatcher(patcherprobe::Patchers &keep);

t_object *hubOf(t_object *patcher);
// The probe object of the box with that id.
Probe *probe(t_object *patcher, const char *id);
t_param_object *recordOf(t_object *patcher, const char *id);

// Hub messages by name (the hub's messages answer 0 or -1).
long call(t_object *hub, const char *msg, void *a = nullptr, void *b = nullptr, void *c = nullptr,
          void *d = nullptr);
long paramCount(t_object *hub);
std::string paramName(t_object *hub, long index);
// The host's double-argument messages.
long setAutomation(t_object *hub, long index, double value, double time, double duration);
long tick(t_object *hub);

} // namespace hubtest
