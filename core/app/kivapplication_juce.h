// The JUCE application class of the program and its event timer.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/kivapplication.h"

// Drives the kernel: every tick of it calls kiv_tick. While a tick leaves
// nothing queued and no clock due for a while, the timer rests until the
// next clock; work arriving for the tick restarts it at the event interval.
class KivApplicationTimer : public juce::Timer {
public:
    void timerCallback() override;
    // (Re)starts ticking at the event interval (milliseconds, at least 1).
    void startTicking(int ms);
    // Ticking again after a rest; any thread.
    void resume();
    // The event interval, whether ticking or resting.
    int interval() const { return period.load(); }

private:
    void restIfIdle();
    std::atomic<int> period{2};
};

class KivApplication : public juce::JUCEApplication, public juce::FocusChangeListener, private juce::AsyncUpdater {
public:
    KivApplication();
    ~KivApplication() override;

    // The process's arguments, as given, for initialise: set by the process
    // entry before the GUI library starts.
    static void setArguments(std::vector<std::string> args);

    void initialise(const juce::String &commandline) override;
    void shutdown() override;
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted(const juce::String &commandline) override;
    void systemRequestedQuit() override;
    void globalFocusChanged(juce::Component *focused) override;

    // Texts of the application menu; no Linux menu asks for them, so they are
    // plain members rather than overrides.
    juce::String getServicesMenuItem();
    juce::String getHideApplicationMenuItem();
    juce::String getHideOthersMenuItem();
    juce::String getShowAllMenuItem();
    juce::String getQuitApplicationMenuItem();
    void registerFileAssociations() {}
    void registerFileAssociation() {}

    // Opens the files the arguments name, each as given; arguments after
    // "/sms" or a "kfl_" socket name belong to the object server.
    void processCommandLine(const std::vector<std::string> &args);
    // The same for a command line joined into one string.
    void processCommandLine(const juce::String &commandline);

    // Reacts to the process going to (false) or coming back from (true) the
    // background: each change is reported once.
    void noteForeground(bool foreground);

    bool started = false;
    bool inbackground = false;
    // Linux has no menu bar without a window: a GUI run quits when its last
    // window closes, unless it ends by its own time limit.
    bool quitsWithLastWindow = false;

private:
    // The foreground check after a focus change (see globalFocusChanged).
    void handleAsyncUpdate() override;

    void installQuitSignals();
    void removeQuitSignals();
    // SIGINT, SIGTERM or SIGHUP: the quit, also from under a question or menu.
    void quitBySignal();

    // "-time=MS": a main-thread clock that sends "quit" MS logical
    // milliseconds after the last command-line file has loaded.
    void startTimeLimit(long long ms);
    struct _clock *timeLimitClock = nullptr;
    int signalFd = -1;
    // SIGHUP is ours (it was not ignored when the run started).
    bool hangUpQuits = false;
    // A signal's quit left the message loops first: the windows close in
    // shutdown, once no frame below a loop remains.
    bool closeWindowsAtShutdown = false;
};

namespace kiv {

// kivapplication_init without starting the event timer.
t_kivapplication *makeApplicationObject(void *app);
// Starts the event timer when it is not running and the application is not
// quitting.
void startEventTimerUnlessQuitting(t_kivapplication *x);

// What "quit" at level 0 with force does (the application's quit); tests put
// their own here. Null restores the default. Returns the previous one.
using QuitAction = void (*)();
QuitAction setQuitAction(QuitAction action);

// One focus change seen by the application: updates inbackground and gives
// the activity to report to the windows (1 active, 0 inactive), or -1 when
// the state did not change.
int focusChange(bool &inbackground, bool foreground);

// A window of the application hid or went: once the events in hand are
// served, a run that quits with its last window does so ("quit" to the kiv
// object) when no window is left on screen. Nothing happens outside the
// application (test programs).
void noteWindowClosed();

} // namespace kiv
