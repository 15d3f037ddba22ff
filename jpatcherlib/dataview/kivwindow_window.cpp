// The console object, its window and commands.
#include "jpatcherlib/dataview/kivwindow_private.h"

extern "C" {

void jkivwindow_initclass(void) {}
t_jkivwindow *jkivwindow_getinstance(void) { return nullptr; }
void jkivwindow_show(void) {}
t_object *jkivwindow_makeview(symbol *) { return nullptr; }
void jkivwindow_shutdown(void) {}
void jkivwindow_showpostrow(t_postrow *) {}
void jkivwindow_setfont(t_jkivwindow *, symbol *, double) {}
double jkivwindow_fontheight(void) { return 0; }

} // extern "C"
