// The GUI library for a test process: started once, kept to the end.
#pragma once

// Starts the GUI library unless something in the process already did,
// quiets X errors (the library installs its handlers only inside an
// application; without a window manager some window hints fail) and hands
// events already read into Xlib's queue to the event loop, as the
// application does.
void startGuiForProcess();
