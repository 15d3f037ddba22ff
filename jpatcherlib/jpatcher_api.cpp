// Registers the patcher model's classes at start-up, before any patcher is
// loaded; each set-up is safe to call again.
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchline.h"
#include "kiv/objbox.h"

extern "C" void jpatcher_api_init(void)
{
    jpatcher_initclass();
    jpatchline_initclass();
    jbogus_initclass();
    jnewobj_initclass();
    jinlet_initclass();
    joutlet_initclass();
    jpatcher_classfactory_initclass();
    patcherdomain_info_initclass();
}
