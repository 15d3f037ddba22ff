/*
 * Dialog stubs that return 0 without touching their arguments, and a menu status posted as 0.
 */
#include "core/standins/clue_dialog_standins.h"

#include "kiv/post.h"

extern "C" {

long jdialog_showtext(const char *, const char *, long, char **) { return 0; }

long jdialog_getnameandpassword(char *, char *) { return 0; }

void cocoa_utils_editmenustatus(void) { post("menu mode %d", 0); }

} // extern "C"
