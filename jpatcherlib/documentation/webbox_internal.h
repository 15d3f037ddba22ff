// The web box's record and what its parts share.
#pragma once

#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/documentation/WebBoxComponent.h"
#include "kiv/jbox.h"

namespace kiv::webbox {

struct HistoryEntry {
    t_object ob;
    symbol *url;
    symbol *title;
    t_atom_long views;
    t_atom_long last_access;
};

struct History {
    std::vector<HistoryEntry *> entries; // most recent first; owned
    std::vector<symbol *> stack;         // most recent first
    long long position = 0;
    ~History();
};

struct View {
    t_object *view;
    juce::Component::SafePointer<WebBoxComponent> component;
};

// What the next walk over the views does.
enum Pending : unsigned char { none, navigate, back, forward, reload, show, hide, findNext, findPrevious, copy };

} // namespace kiv::webbox

struct _jweb {
    t_jbox b;
    void *outlet;
    symbol *url;
    symbol *lastnavigated;
    symbol *title;
    std::vector<kiv::webbox::View> *views;
    unsigned char pending;
    char scrollbars;
    char res_report;
    char autosize;
    double rightmargin, bottommargin;
    kiv::webbox::History *history;
    unsigned char pushenabled;
    symbol *prevurl, *prevtitle;
    symbol *pendingurl;
    char patcher_title;
    symbol *patcher_title_prefix;
    char enablefind;
    t_object *findview;
    std::string *findtext;
};
typedef struct _jweb t_jweb;

namespace kiv::webbox {

// The box of an object, or null when it is no web box.
t_jweb *asWeb(t_object *o);

// What a view's page reports, on the main thread.
void pageTitle(t_jweb *x, const std::string &title);
void pageHistory(t_jweb *x, const std::string &address);
void pageError(t_jweb *x, const std::string &text);
void pageResource(t_jweb *x, long requested, long finished, long failed);
void pageLink(t_jweb *x, int flag, const std::string &text, const std::string &page);

// History steps (webbox_history.cpp).
HistoryEntry *historyAdd(t_jweb *x, std::string &address, symbol *title);
void historyPush(t_jweb *x, HistoryEntry *e);
symbol *historyBack(t_jweb *x);
symbol *historyForward(t_jweb *x);
bool historyCanBack(t_jweb *x);
bool historyCanForward(t_jweb *x);
void historyOutput(t_jweb *x);
void historyWrite(t_jweb *x, long argc, t_atom *argv);
// Whether a history file name stays inside the maker's folder.
bool safeHistoryName(const char *name);

} // namespace kiv::webbox
