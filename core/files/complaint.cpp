// Complaints about whole files, kept for the opener that says them itself.
#include "core/files/complaint_internal.h"

#include <utility>

#include "kiv/post.h"

namespace kiv::files {

namespace {

thread_local ComplaintListener *t_listener = nullptr;

void postComplaint(const Complaint &c)
{
    kiv_error("%s", c.error.c_str());
    if (!c.detail.empty())
        post("%s", c.detail.c_str());
}

} // namespace

void complain(const char *name, Complaint c)
{
    ComplaintListener *l = t_listener;
    if (l && !l->have_ && name && l->name_ == name) {
        l->kept_ = std::move(c);
        l->have_ = true;
        return;
    }
    postComplaint(c);
}

ComplaintListener::ComplaintListener(std::string name) : name_(std::move(name)), outer_(t_listener)
{
    t_listener = this;
}

ComplaintListener::~ComplaintListener()
{
    t_listener = outer_;
    if (have_ && !taken_)
        postComplaint(kept_);
}

std::string ComplaintListener::reason() const { return have_ ? oneLine(kept_.reason) : std::string(); }

std::string oneLine(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = ' ';
    return out;
}

} // namespace kiv::files
