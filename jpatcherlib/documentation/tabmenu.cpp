// The action menu of a "?" tab: the interface's "tab_actionmenu", where a
// plain command is one item and an enumerated command adds the records its
// view lists (with an optional header). The choice goes to the view as the
// command's message, with the record's name and drag role for records.
#include <string>
#include <vector>

#include "jpatcherlib/documentation/tabmenu_internal.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "kiv/atom.h"
#include "kiv/docwindows.h"
#include "kiv/filekind.h"
#include "kiv/jmenu.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv::docwin {

// Frees the arrays that build took over from the view. Entries keep raw pointers into them, so
// neither an Entry nor its record may be used once the TabMenu is gone.
TabMenu::~TabMenu()
{
    for (t_objectinfo *a : arrays)
        sysmem_freeptr(a);
}

std::string TabMenu::recordText(const t_objectinfo &o)
{
    const std::string name = o.name ? o.name->name : "";
    // A null digest and an empty one are treated alike, so the name stands in for both.
    if (!o.digest || !o.digest->name[0])
        return name;
    // With name "metro" and digest "Send bangs", the role "object" gives " metro - Send bangs";
    // another role gives just "Send bangs".
    if (o.dragrole == gensym("object"))
        return " " + name + " - " + o.digest->name;
    return o.digest->name;
}

// Ids come from the entry count, and separators and headers use them up too: item, separator, item
// get 1, 2 and 3, of which find accepts only 1 and 3.
void TabMenu::build(t_object *view, t_jmenu *menu)
{
    if (!menu || !menu->items)
        return;
    for (long i = 0, n = long(linklist_getsize(menu->items)); i < n; ++i) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i));
        if (!item)
            continue;
        if (item->kind == JMENUITEM_SEPARATOR) {
            entries.push_back({Entry::Separator, "", nullptr, nullptr, int(entries.size()) + 1});
            continue;
        }
        t_jcommand *cmd = item->command;
        if (!cmd)
            continue;
        // A command without an enumeration message becomes one item, named by its label or,
        // lacking one, by its message.
        if (!cmd->enummsg || !cmd->enummsg->name[0]) {
            entries.push_back({Entry::Item, cmd->label ? cmd->label->name : cmd->message->name, cmd, nullptr,
                               int(entries.size()) + 1});
            continue;
        }
        // A view that does not answer the enumeration adds nothing.
        if (!view || !zgetfn(view, cmd->enummsg))
            continue;
        // These start out empty so that a view which fills in nothing yields no header and no
        // records.
        t_atom_long count = 0;
        t_objectinfo *records = nullptr;
        symbol *header = nullptr;
        object_method(view, cmd->enummsg, &count, &records, &header);
        // The header is added before the records are checked, so it can stand alone when the view
        // has none to list.
        if (header && header->name[0])
            entries.push_back({Entry::Header, header->name, nullptr, nullptr, int(entries.size()) + 1});
        if (!records)
            continue;
        // The array is kept whole, even for a count of zero, because the entries below point
        // straight into it.
        arrays.push_back(records);
        for (t_atom_long r = 0; r < count; ++r)
            entries.push_back({Entry::Item, recordText(records[r]), cmd, records + r, int(entries.size()) + 1});
    }
}

const TabMenu::Entry *TabMenu::find(int id) const
{
    // Headers and separators have ids but give null here, as does an unknown id. The result points
    // into entries, so a later build can invalidate it.
    for (const Entry &e : entries)
        if (e.id == id && e.kind == Entry::Item)
            return &e;
    return nullptr;
}

void TabMenu::choose(t_object *view, int id) const
{
    const Entry *e = find(id);
    if (!view || !e || !e->command || !e->command->message)
        return;
    t_atom av[2];
    long ac = 0;
    if (e->record) {
        // A missing name or role is sent as the empty symbol, so a record's message has two
        // arguments in a fixed order, name then role. Plain commands send none.
        atom_setsym(av, e->record->name ? e->record->name : gensym(""));
        atom_setsym(av + 1, e->record->dragrole ? e->record->dragrole : gensym(""));
        ac = 2;
    }
    t_atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(view, e->command->message, ac, ac ? av : nullptr, &rv);
}

} // namespace kiv::docwin

extern "C" void tabmenu_popup(t_object *view, void *, long x, long y)
{
    kiv::docwin::TabMenu model;
    // If the lookup gives null, build adds nothing and the popup is made without entries.
    model.build(view, jmenu_lookup(gensym("tab_actionmenu")));
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return;
    jpopupmenu_setstandardstyle(menu, 1, 0, 10.5);
    for (const auto &e : model.entries) {
        switch (e.kind) {
        case kiv::docwin::TabMenu::Entry::Separator: jpopupmenu_addseperator(menu); break;
        case kiv::docwin::TabMenu::Entry::Header: jpopupmenu_addheader(menu, e.text.c_str()); break;
        case kiv::docwin::TabMenu::Entry::Item: {
            // Only a record with a drag role gets an icon; plain commands are shown without one.
            t_jsurface *icon = e.record && e.record->dragrole
                                   ? static_cast<t_jsurface *>(filekind_nametoicon(e.record->dragrole))
                                   : nullptr;
            jpopupmenu_additem(menu, e.id, e.text.c_str(), nullptr, 0, 0, icon);
            break;
        }
        }
    }
    const int chosen = jpopupmenu_popup(menu, t_pt{double(x), double(y)}, 0);
    // The popup can go before the choice is sent, since choose reads only the model, which lives
    // until this function returns.
    jpopupmenu_destroy(menu);
    // Ids start at 1, so zero or less counts as no choice.
    if (chosen > 0)
        model.choose(view, chosen);
}
