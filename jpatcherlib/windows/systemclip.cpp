// Images from the system clipboard (the text half lives with the patcher
// model's clipboard). Headless, or without a display connection, the
// clipboard holds no image.
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "guilib-ext/ClipboardImage.h"
#include "kiv/clipboard.h"
#include "kiv/jgraphics.h"
#include "kiv/kivapplication.h"

extern "C" long systemclip_getimage(void **surface)
{
    if (surface)
        *surface = nullptr;
    if (kivapp_headless() || !juce::MessageManager::getInstanceWithoutCreating())
        return -1;
    if (!surface)
        return kiv::ui::getImageFromClipboard(nullptr) ? 0 : -1;
    std::vector<unsigned char> png;
    if (!kiv::ui::getImageFromClipboard(&png))
        return -1;
    // The image-file reader, which the image fuzz target covers.
    *surface = jgraphics_image_surface_create_from_filedata(png.data(), (unsigned long)png.size());
    return *surface ? 0 : -1;
}
