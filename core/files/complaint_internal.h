// Why a file could not be read, said once. Readers that give up on a whole
// file complain through here; an opener that reports the failure in its own
// words (the command line: "unable to open NAME: REASON") listens for the
// file's complaint and takes it, so the console does not get a second line
// for the same failure.
#pragma once

#include <string>

namespace kiv::files {

struct Complaint {
    std::string reason; // short, for the opener's line: "not a patcher file"
    std::string error;  // the console's error line when nobody takes it
    std::string detail; // a plain console line after it, or empty
};

// Posts the complaint about the file called name (an error, then the detail),
// unless a listener for that name keeps it.
void complain(const char *name, Complaint c);

// Listens, on this thread and while alive, for the first complaint about the
// file called name (the name a reader posts: the file name alone).
class ComplaintListener {
public:
    explicit ComplaintListener(std::string name);
    ~ComplaintListener(); // posts a complaint kept and not taken
    ComplaintListener(const ComplaintListener &) = delete;
    ComplaintListener &operator=(const ComplaintListener &) = delete;

    // The kept complaint's reason, one line; empty when none came.
    std::string reason() const;
    // The opener says it: nothing is posted for it.
    void take() { taken_ = true; }

private:
    friend void complain(const char *, Complaint);
    std::string name_;
    Complaint kept_;
    bool have_ = false, taken_ = false;
    ComplaintListener *outer_ = nullptr;
};

// Text made one line of printable UTF-8: control characters (C0, DEL, C1),
// the line and paragraph separators and bytes of no UTF-8 character each
// become a blank.
std::string oneLine(const std::string &text);

} // namespace kiv::files
