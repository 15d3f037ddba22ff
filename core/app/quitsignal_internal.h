// A quit asked for by SIGINT, SIGTERM or SIGHUP while the main thread is
// busy. The quit itself runs from the message loop; long loads look at this
// between steps and give up, so that the loop gets to it within moments.
#pragma once

namespace kiv {

bool quitPending();

} // namespace kiv
