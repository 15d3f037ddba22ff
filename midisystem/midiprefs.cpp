// Per-driver settings files and the port menu model.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/prefsfolder.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "midisystem/midisys_internal.h"

using namespace kiv::midisys;

namespace {

// Saves and restores a MIDI driver's port settings in a text file named after the driver, builds
// the port menus and decodes choices made in them. Saving writes messages addressed to #SM, so
// reading the file replays them on the system object, which must already be bound to that symbol.
// The menu functions work on a copy of the port list and share one item numbering, which
// sysmidi_portmenu_choose turns back into a port.
std::string fileName(t_object *driver)
{
    auto *d = reinterpret_cast<t_mididriver *>(driver);
    return std::string("midi@") + (d->d_name ? d->d_name->name : "") + ".txt";
}

char *dup(const std::string &s)
{
    auto *p = static_cast<char *>(sysmem_newptr(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The copy is made under the list lock, so callers can walk it while ports come and go. The system
// object must exist; callers check that first.
std::vector<t_sysmidi_port *> portsOf(long isinput)
{
    std::lock_guard<std::mutex> g(listLock());
    return isinput ? system()->inports : system()->outports;
}

// Position of the current port in the list, -1 when none or absent.
long positionOf(const std::vector<t_sysmidi_port *> &ports, t_sysmidi_port *current)
{
    for (size_t i = 0; i < ports.size(); i++)
        if (ports[i] == current)
            return long(i);
    return -1;
}

// The caller receives a sysmem array of separately allocated strings. One slot is allocated even
// for no texts, so the array pointer is never null on success.
bool giveItems(const std::vector<std::string> &texts, long *count, char ***items)
{
    auto **v = reinterpret_cast<char **>(sysmem_newptrclear(sizeof(char *) * (texts.size() ? texts.size() : 1)));
    if (!v)
        return false;
    for (size_t i = 0; i < texts.size(); i++)
        v[i] = dup(texts[i]);
    *count = long(texts.size());
    *items = v;
    return true;
}

} // namespace

extern "C" {

void sysmidi_savedriverprefs(t_object *driver, t_object *)
{
    if (!driver || !system())
        return;
    short folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0)
        return;
    void *buf = textpreferences_open();
    if (!buf)
        return;
    textpreferences_add(buf, "sss", gensym("midi"), gensym("driverselect"), gensym(""));
    symbol *sm = gensym("#SM");
    for (long isinput : {1L, 0L}) {
        symbol *dir = gensym(isinput ? "innum" : "outnum");
        for (t_sysmidi_port *p : portsOf(isinput)) {
            if (p->p_driver != driver || !p->p_persistent)
                continue;
            // Read back by the system's "createport", which remakes the port through this driver.
            if (p->p_dynamic)
                textpreferences_addraw(buf, "ssss", sm, gensym("createport"), dir, p->p_name);
            // The lines from here on find the port by name when read back, so a dynamic port's
            // createport line has to precede them.
            textpreferences_addraw(buf, "ssssl", sm, gensym("portabbrev"), dir, p->p_name, int(p->p_abbrev));
            textpreferences_addraw(buf, "ssssl", sm, gensym("portoffset"), dir, p->p_name, int(p->p_offset));
            // The last value is the direction as sm_portenable expects it: 0 for an input, 1 for
            // an output.
            textpreferences_addraw(buf, "sssll", sm, gensym("portenable"), p->p_name, int(p->p_enabled),
                                   int(isinput ? 0 : 1));
        }
    }
    if (zgetfn(driver, gensym("saveprefs")))
        object_method(driver, gensym("saveprefs"), gensym("#MD"), buf);
    else
        object_error(driver, "doesn't understand \"saveprefs\"");
    textpreferences_close(buf, fileName(driver).c_str(), folder);
}

void sysmidi_restoreprefs(t_object *, t_object *driver)
{
    if (!driver)
        return;
    symbol *md = gensym("#MD");
    // Bound only during the read: createport lines take the driver to use from here and do nothing
    // once it is null.
    md->thing = driver;
    // The older shared file belongs to the platform's default driver.
    if (textpreferences_read(fileName(driver).c_str(), 0, 0) != 0 &&
        reinterpret_cast<t_mididriver *>(driver)->d_name == sysmidi_defaultdrivername())
        textpreferences_read("kivmidiprefs.txt", 0, 0);
    md->thing = nullptr;
}

// The leading "-" fills slot 0, so a slot's index equals the item number that
// sysmidi_portmenu_choose takes. The current entry is marked with "!". Without ports, count and
// items are left as they were.
void sysmidi_listportitems(long mode, t_sysmidi_port *current, long isinput, long *count, char ***items)
{
    if (!system() || !count || !items)
        return;
    std::vector<t_sysmidi_port *> ports = portsOf(isinput);
    if (ports.empty())
        return;
    long pos = positionOf(ports, current);
    std::vector<std::string> texts{"-"};
    if (!(mode & 1)) {
        const char *all = "All Devices by Channel";
        texts.push_back(pos < 0 ? std::string("!") + all : all);
        texts.push_back("-");
    }
    for (size_t i = 0; i < ports.size(); i++) {
        std::string name = ports[i]->p_name ? ports[i]->p_name->name : "";
        texts.push_back(long(i) == pos ? "!" + name : name);
    }
    giveItems(texts, count, items);
}

long sysmidi_portmenu(long mode, t_sysmidi_port *current, long isinput, long *count, char ***items, long *checked,
                      long *shift)
{
    if (!system())
        return -1;
    std::vector<t_sysmidi_port *> ports = portsOf(isinput);
    if (ports.empty())
        return -1;
    long pos = positionOf(ports, current);
    long first = (mode & 1) ? 1 : 3;
    std::vector<std::string> texts;
    if (!(mode & 1)) {
        texts.push_back("All Devices by Channel");
        texts.push_back("-");
    }
    for (t_sysmidi_port *p : ports)
        texts.push_back(p->p_name ? p->p_name->name : "");
    // With the second port current (pos 1), the full menu gives item 4 and shift 2; with the low
    // mode bit set it gives item 2 and shift 1.
    if (checked)
        *checked = pos >= 0 ? pos + first : 1;
    if (shift)
        *shift = (mode & 1) ? pos : (pos >= 0 ? pos + 1 : 0);
    if (count && items && !giveItems(texts, count, items))
        return -1;
    return 0;
}

long sysmidi_portmenu_choose(long mode, long item, long isinput, t_sysmidi_port **port)
{
    item &= 0x7FFF;
    if (!system() || !port || item == 0)
        return 0;
    if (!(mode & 1) && item == 1) {
        *port = nullptr;
        return 1;
    }
    // In the full menu item 3 is the first port. Item 2, the separator, becomes index -1, finds no
    // port and returns 0.
    long first = (mode & 1) ? 1 : 3;
    t_sysmidi_port *p = sysmidi_indextoport(item - first, isinput);
    if (!p)
        return 0;
    *port = p;
    return 1;
}

long sysmidi_inputdialog(t_symbol *, long, t_sysmidi_port **) { return 0; }
long sysmidi_outputdialog(t_symbol *, long, t_sysmidi_port **) { return 0; }

} // extern "C"
