// Brings up the patcher library once at start-up: its predefined symbols,
// then every class set-up in a fixed order, each announced in the system
// log first so that the last line names the step a failed start-up died in.
#include <atomic>

#include "jpatcherlib/canvas/GLBox.h"
#include "jpatcherlib/canvas/MagnifierApi.h"
#include "jpatcherlib/windows/drawercontroller.h"
#include "kiv/dependencylist.h"
#include "kiv/hostwind.h"
#include "kiv/jgraphics.h"
#include "kiv/jinspector.h"
#include "kiv/clipboard.h"
#include "kiv/colorpanel.h"
#include "kiv/dictfiles.h"
#include "kiv/dictview.h"
#include "kiv/docboxes.h"
#include "kiv/project.h"
#include "kiv/docwindow.h"
#include "kiv/docwindows.h"
#include "kiv/explorer.h"
#include "kiv/jboxlayer.h"
#include "kiv/jclue.h"
#include "kiv/jdataview.h"
#include "kiv/jdrag.h"
#include "kiv/jdatatree.h"
#include "kiv/jboxports.h"
#include "kiv/jbpatcher.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatchersyms.h"
#include "kiv/jpatcherholder.h"
#include "kiv/jpatcherview.h"
#include "kiv/jpatchline.h"
#include "kiv/jpopupholder.h"
#include "kiv/jsoundfile.h"
#include "kiv/jed.h"
#include "kiv/jwind.h"
#include "kiv/kivapplication.h"
#include "kiv/kivwindow.h"
#include "kiv/jtextfield.h"
#include "kiv/jweb.h"
#include "kiv/localize.h"
#include "kiv/markup.h"
#include "kiv/mgraphics.h"
#include "kiv/objdata.h"
#include "kiv/objbox.h"
#include "kiv/pluginwrapper.h"
#include "kiv/post.h"
#include "kiv/preset.h"
#include "kiv/qd.h"
#include "kiv/querykind.h"
#include "kiv/wiretap.h"
#include "parameter/hosting/jaudiowrapper.h"

namespace {

std::atomic<bool> s_started{false};

struct Step {
    const char *name;
    void (*run)(void);
    // Only views use it: a run without a GUI skips it. Every box with text
    // gets a text field once its class exists, which costs a headless load
    // of 1,000 object boxes about 6% more instructions for nothing.
    bool viewsOnly = false;
};

void patcherCompanions(void)
{
    // Companions the patcher class's own set-up makes.
    jpatcher_classfactory_initclass();
    patcherdomain_info_initclass();
}

void objdataInit(void) { objdata_init(); }

} // namespace

extern "C" void jpatcher_api_init(void)
{
    if (s_started.exchange(true))
        return;
    // Steps whose subsystem is not built yet are left out where they belong;
    // the log names only what really runs.
    static const Step steps[] = {
        {"jpatcher_syms_init", jpatcher_syms_init},
        {"jgraphics_init", jgraphics_init},
        {"mgraphics_initclass", mgraphics_initclass},
        {"jpatcher_initclass", jpatcher_initclass},
        // Views and their windows: a headless run registers neither, so
        // showing a patcher makes no view and no X connection.
        {"patcherview_initclass", patcherview_initclass, true},
        {"jwind_initclass", jwind_initclass, true},
        {"jpatchline_initclass", jpatchline_initclass},
        {"jpatchercontroller_initclass", jpatchercontroller_initclass},
        {"jundo_initclass", jundo_initclass},
        {"jsoundfile_initclass", jsoundfile_initclass},
        {"localize_init", localize_init},
        {"jnewobj_initclass", jnewobj_initclass},
        {"textfield_initclass", textfield_initclass, true},
        {"jinlet_initclass", jinlet_initclass},
        {"joutlet_initclass", joutlet_initclass},
        {"clipboard_initclass", clipboard_initclass},
        // The console: no console object is made without a display.
        {"jkivwindow_initclass", jkivwindow_initclass, true},
        // The web box answers headless too; its pages need a display.
        {"jweb_initclass", jweb_initclass},
        // GL boxes put a native window in a view; without views they have none.
        {"jglbox_initclass", jglbox_initclass, true},
        {"qd_initclass", qd_initclass},
        {"jbpatcher_initclass", jbpatcher_initclass},
        {"jpatcherholder_initclass", jpatcherholder_initclass, true},
        {"jgraphics_tester_initclass", jgraphics_tester_initclass},
        // The data view and data tree test boxes show something only in a
        // view; registering them costs a headless start-up about 6%.
        {"jdatatest_initclass", jdatatest_initclass, true},
        {"indexmap_initclass", indexmap_initclass},
        {"jdataview_initclass", jdataview_initclass},
        {"jdatatree_initclass", jdatatree_initclass, true},
        {"jinspector_initclass", jinspector_initclass, true},
        // jdrag_initclass, wiretap_initclass: console, web, GL and bpatcher
        // boxes, window holders, data views, inspector, drag and drop, watchpoints.
        {"jdrag_initclass", jdrag_initclass},
        {"wiretap_initclass", wiretap_initclass},
        {"jbogus_initclass", jbogus_initclass},
        {"jclue_initclass", jclue_initclass},
        {"magnifier_initclass", magnifier_initclass, true},
        {"refbarwindow_initclass", refbarwindow_initclass, true},
        // The text editor: its editors need a display, the code box loads
        // and saves headless too.
        {"jed_initclass", jed_initclass},
        {"drawercontroller_initclass", drawercontroller_initclass, true},
        {"jpreset_initclass", jpreset_initclass},
        {"boxlayer_initclass", boxlayer_initclass},
        // The popup holder and the device window inside a hosting program.
        {"jpopupholder_initclass", jpopupholder_initclass, true},
        {"hostwind_initclass", hostwind_initclass, true},
        {"dependencylist_initclass", dependencylist_initclass},
        {"dependency_initclass", dependency_initclass},
        // objectpalette_definepreferences: the object palette.
        // The object catalogue; without its file the application runs on
        // with empty category lists.
        {"objdata_init", objdataInit},
        {"explorer_initclass", explorer_initclass},
        {"details_initclass", details_initclass},
        {"obc_initclass", obc_initclass},
        // iconpalette_initclass: the icon palette.
        {"querykind_initclass", querykind_initclass},
        {"querylist_initclass", querylist_initclass},
        {"refbar_initclass", refbar_initclass},
        {"rolodex_initclass", rolodex_initclass},
        {"projectview_initclass", projectview_initclass},
        // Plug-in hosting: the plug-in wrapper, then the audio device wrapper.
        {"jpluginwrapper_initclass", jpluginwrapper_initclass},
        {"jaudiowrapper_initclass", jaudiowrapper_initclass},
        // The colour panel and selector objects answer headless too.
        {"colorpanel_initclass", colorpanel_initclass},
        {"dictionaryview_initclass", dictionaryview_initclass},
        // The markup box and the markup layout class.
        {"markup_initclass", markup_initclass},
        {"helpover_initclass", helpover_initclass, true},
        // The documentation window: a window, so only with views.
        {"docwindow_initclass", docwindow_initclass, true},
        {"jpatcher_registerfileformats", jpatcher_registerfileformats},
    };
    for (const Step &step : steps) {
        if (step.viewsOnly && kivapp_headless())
            continue;
        cpost("startup call: %s\n", step.name);
        step.run();
        if (step.run == jpatcher_initclass)
            patcherCompanions();
    }
}
