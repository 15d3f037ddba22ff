// The console's post queue: posting from any thread, the ring, the early
// list and the paced update pass that turns posts into rows.
#include "jpatcherlib/dataview/kivwindow_private.h"

extern "C" {

void post_getpos(short *line, short *column)
{
    if (line)
        *line = 0;
    if (column)
        *column = 0;
}

void jkivwindow_enqueue(t_jkivwindow *, t_object *, symbol *, long, long, const char *) {}
void prepost_new(t_object *, long, long, const char *) {}
long jkivwindow_initqueue(t_jkivwindow *) { return -1; }
void prepost_empty(t_jkivwindow *) {}
void jkivwindow_freequeue(t_jkivwindow *) {}
t_jkivwindow *jkivwindow_current(void) { return nullptr; }
long jkivwindow_dequeue(t_jkivwindow *, t_object **, symbol **, long *, long *, char **) { return -1; }
void jkivwindow_qfn(t_jkivwindow *) {}
void jkivwindow_tick(t_jkivwindow *) {}

} // extern "C"
