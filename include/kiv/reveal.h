/* Showing files and folders in the desktop's file browser, and the one
   place where the application starts a helper program (xdg-open) for that
   and for opening URLs. Programs are started with posix_spawnp and an
   argument vector, never through a shell. */
#ifndef KIV_REVEAL_H
#define KIV_REVEAL_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Starts argv[0] (looked up on PATH) with the null-terminated argv, its
   standard input and output on /dev/null, and reaps it in the background.
   0 when the program was started, else the spawn error (an errno value);
   -1 for an empty argv. */
typedef int (*kiv_spawnfn)(const char *const *argv);
#ifdef KIV_INTERNAL
KIV_EXPORT int kiv_spawn(const char *const *argv);
/* Replaces the function kiv_spawn hands its work to (null: the real spawn);
   answers the previous one. Tests record the command instead of running it. */
KIV_EXPORT kiv_spawnfn kiv_spawn_setfn(kiv_spawnfn fn);

/* Opens a file, folder or URL with the desktop's default handler:
   kiv_spawn of { "xdg-open", target }. Answers what kiv_spawn answers, or -1
   for an empty target. Callers check what they hand over (a URL's scheme). */
KIV_EXPORT int kiv_xdg_open(const char *target);

/* The class "workspace" (nobox): made by name with no arguments; its message
   "revealinfinder" (path ID, file name symbol) shows the folder of the path
   ID in the file browser (for a file name, the folder that holds it: the
   file must exist and its name must stay inside the folder). Registered
   once. */
KIV_EXPORT void workspace_initclass(void);

/* What the reveal commands do: makes a "workspace" object by name, sends it
   "revealinfinder" with path and name (null: the folder itself) and frees it.
   Without the class nothing happens and nothing is posted. */
KIV_EXPORT void workspace_reveal(short path, symbol *name);
#endif

KIV_END_C

#endif
