// The clue window (being built: texts are kept, no window yet).
#include "kiv/jclue.h"

#include <string>

#include "jpatcherlib/windows/jclue_private.h"

namespace {
std::string s_lastHeadline, s_lastText;
long s_lastUserText = 0;
} // namespace

namespace kiv::clue {
const std::string &lastHeadline() { return s_lastHeadline; }
const std::string &lastText() { return s_lastText; }
long lastUserText() { return s_lastUserText; }
long readTable(const char *) { return -1; }
} // namespace kiv::clue

extern "C" {

void jclue_initclass(void) {}
t_object *jclue_getinstance(void) { return nullptr; }
void jclue_show(void) {}
void jclue_shutdown(void) {}

void jclue_writetext(long flag, const char *headline, const char *text)
{
    if (headline != s_lastHeadline.c_str())
        s_lastHeadline = headline ? headline : "";
    if (text != s_lastText.c_str())
        s_lastText = text ? text : "";
    if (flag < 0)
        flag = s_lastUserText;
    else
        s_lastUserText = flag;
}

void jclue_clear(void) { jclue_writetext(-1, "", ""); }

long jclue_getmessage(const char *, const char *, const char **, const char **) { return 0; }

void jclue_writemessage(const char *classname, const char *id)
{
    const char *head = nullptr, *text = nullptr;
    if (jclue_getmessage(classname, id, &head, &text))
        jclue_writetext(0, head, text);
}

void jcluelistener_initclass(void) {}
t_object *jcluelistener_new(jclue_textfn, void *) { return nullptr; }

} // extern "C"
