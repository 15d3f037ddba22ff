#include "core/standins/clue_dialog_standins.h"

#include <string>

#include "kiv/post.h"

namespace {
bool s_written = false;
std::string s_headline, s_text;
} // namespace

extern "C" {

void jclue_writetext(long, const char *headline, const char *text)
{
    s_written = true;
    s_headline = headline ? headline : "";
    s_text = text ? text : "";
}

void jclue_clear(void)
{
    s_written = false;
    s_headline.clear();
    s_text.clear();
}

long jdialog_showtext(const char *, const char *, long, char **) { return 0; }

long jdialog_getnameandpassword(char *, char *) { return 0; }

void cocoa_utils_editmenustatus(void) { post("menu mode %d", 0); }

} // extern "C"

namespace kiv::clue_standin {

bool lastText(std::string *headline, std::string *text)
{
    if (headline)
        *headline = s_headline;
    if (text)
        *text = s_text;
    return s_written;
}

void forget()
{
    s_written = false;
    s_headline.clear();
    s_text.clear();
}

} // namespace kiv::clue_standin
