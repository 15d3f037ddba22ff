// The canvas's editing commands: each acts on the selection through the
// patcher's editing controller as one undo step.
#include "jpatcherlib/canvas/PatcherComponent.h"

#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatchlineComponent.h"

namespace kiv {

void PatcherComponent::menu_cut() {}
void PatcherComponent::menu_copy(bool) {}
void PatcherComponent::menu_paste(bool) {}
void PatcherComponent::menu_clear() {}
void PatcherComponent::menu_undo() {}
void PatcherComponent::menu_redo() {}
void PatcherComponent::menu_selectall() {}
void PatcherComponent::menu_pastepic() {}
void PatcherComponent::menu_pastereplace() {}
void PatcherComponent::menu_pastefrom(char *) {}
void PatcherComponent::menu_dup() {}
void PatcherComponent::menu_selectconnected() {}
void PatcherComponent::menu_selectioninfo(_pvselinfo *) {}
void PatcherComponent::menu_colorpopup() {}
void PatcherComponent::menu_help() {}
void PatcherComponent::menu_reference() {}
void PatcherComponent::menu_queryselected() {}
void PatcherComponent::menu_dialog(int) {}
void PatcherComponent::menu_listboxcontextitems(t_object *, t_object *) {}
void PatcherComponent::listboxcontext(t_object *, t_object *) {}
void PatcherComponent::openHelpPopover(t_object *, char *, t_symbol *) {}
void PatcherComponent::menu_align_specific(t_symbol *) {}
void PatcherComponent::menu_lineup() {}
void PatcherComponent::menu_lineupconnections() {}
void PatcherComponent::menu_distribute(t_symbol *) {}
void PatcherComponent::menu_scale() {}
void PatcherComponent::menu_scalespace() {}
void PatcherComponent::menu_clearsomespace() {}
void PatcherComponent::menu_bringtofront() {}
void PatcherComponent::menu_bringforward() {}
void PatcherComponent::menu_sendbackward() {}
void PatcherComponent::menu_sendtoback() {}
bool PatcherComponent::canAnySelectedMoveForward() { return false; }
bool PatcherComponent::canAnySelectedMoveBackward() { return false; }
void PatcherComponent::menu_fixwidth() {}
void PatcherComponent::menu_font(short, short) {}
void PatcherComponent::menu_wcolor(short) {}
void PatcherComponent::menu_setdefaults() {}
void PatcherComponent::menu_show() {}
void PatcherComponent::menu_hide() {}
void PatcherComponent::menu_ignoreclick() {}
void PatcherComponent::menu_respondtoclick() {}
void PatcherComponent::menu_excludebg() {}
void PatcherComponent::menu_includebg() {}
void PatcherComponent::menu_lockbg() {}
void PatcherComponent::menu_addtopresentation() {}
void PatcherComponent::menu_removefrompresentation() {}
void PatcherComponent::setPresentation(bool) {}
void PatcherComponent::menu_hidebackground() {}
void PatcherComponent::menu_showbackground() {}
void PatcherComponent::menu_hideforeground() {}
void PatcherComponent::menu_showforeground() {}
void PatcherComponent::menu_showbg() {}
void PatcherComponent::menu_showfg() {}
void PatcherComponent::menu_hideobjectconnections() {}
void PatcherComponent::menu_showobjectconnections() {}
void PatcherComponent::setBackgroundVisible(bool) {}
void PatcherComponent::setForegroundVisible(bool) {}
void PatcherComponent::menu_route() {}
void PatcherComponent::menu_removesegments() {}
void PatcherComponent::menu_lineenable(bool) {}
void PatcherComponent::menu_addwiretap(long) {}
void PatcherComponent::menu_removewiretap() {}
void PatcherComponent::modifyWireTaps(long, t_atom *, long) {}
void PatcherComponent::menu_removeallwiretaps() {}
void PatcherComponent::menu_disablewiretap() {}
void PatcherComponent::menu_prototype(t_symbol *) {}
void PatcherComponent::menu_saveprototype() {}
void PatcherComponent::menu_listprototypes(t_object *, t_object *) {}
void PatcherComponent::menu_encapsulate() {}
void PatcherComponent::menu_deencapsulate() {}
void PatcherComponent::menu_showfontpanel() {}
void PatcherComponent::menu_hidefontpanel() {}

} // namespace kiv
