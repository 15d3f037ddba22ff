/* The kiv object's messages for documents, files, windows and URLs:
   patchers opened and closed by name, device files, URLs and HTML
   references, system queries and forwarding to named objects. */
#ifndef KIV_KIVDOCS_H
#define KIV_KIVDOCS_H

#include "kiv/types.h"

KIV_BEGIN_C

struct kivclass;

#ifdef KIV_INTERNAL
/* Registers these messages on the kiv class. A message the class already
   has is left as it is, so a second call adds nothing. */
KIV_EXPORT void kiv_docs_addmethods(struct kivclass *c);

/* Warns when a patcher was made by a newer major version than this one;
   always answers 0. */
KIV_EXPORT long kiv_checkpatcherversion(long major);

/* Opens an http, https or file URL with the desktop's handler (xdg-open,
   no shell). Any other scheme, or a URL holding control characters, is
   refused. 0 when the handler was started, -1 when refused, else the spawn
   error. */
KIV_EXPORT int kiv_launchurl(const char *url);

/* The cursor-hidden flag of hidecursor and showcursor: 0 or 1. */
KIV_EXPORT long kiv_cursorhidden(void);
#endif

KIV_END_C

#endif
