// Process entry: what the arguments ask before anything starts (help, the
// version, a bad option value) is answered here; otherwise JUCE's main makes
// the application, which takes the arguments from here, and runs its
// message loop.
#include <cstdio>
#include <string>
#include <vector>

#include "core/app/cmdline.h"
#include "core/app/kivapplication_juce.h"

JUCE_CREATE_APPLICATION_DEFINE(KivApplication)

int main(int argc, char *argv[])
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const kiv::EarlyAnswer early = kiv::cmdline_early(args);
    if (early.status >= 0) {
        std::fputs(early.out.c_str(), stdout);
        std::fputs(early.err.c_str(), stderr);
        // Output that could not be written is no answer.
        return std::fflush(stdout) == 0 || early.status != 0 ? early.status : 1;
    }
    // The GUI library reads arguments as UTF-8 and sizes its copy of one by
    // the characters it decodes: a name with a stray byte (a Latin-1 file
    // name) overruns the copy. It gets the program's name alone; the
    // application takes the arguments, byte for byte, from here.
    KivApplication::setArguments(args);
    const char *programOnly[] = {argc > 0 && argv[0] ? argv[0] : "kiv", nullptr};
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(1, programOnly);
}
