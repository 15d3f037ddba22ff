// Images from the system clipboard (the text half lives with the patcher
// model's clipboard). Headless, or without a display connection, the
// clipboard holds no image.
#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/ClipboardImage.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/clipboard.h"
#include "kiv/kivapplication.h"

extern "C" long systemclip_getimage(void **surface)
{
    if (surface)
        *surface = nullptr;
    if (kivapp_headless() || !juce::MessageManager::getInstanceWithoutCreating())
        return -1;
    juce::Image image;
    if (!kiv::ui::getImageFromClipboard(image, surface != nullptr))
        return -1;
    if (!surface)
        return 0;
    *surface = jgraphics_image_surface_create_from_juce_image(image);
    return *surface ? 0 : -1;
}
