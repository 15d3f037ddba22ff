// The canvas as the drop target and drag container of in-process drags.
#include "jpatcherlib/canvas/PatcherComponent.h"

#include "kiv/jdrag.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kiv {

void PatcherComponent::itemDropped(const SourceDetails &details)
{
    // A description that yields no drag object is ignored.
    t_object *drag = getDrag(details.description);
    if (!drag)
        return;
    const auto screen = localPointToGlobal(details.localPosition);
    // The drag object gets its screen position before deliverDrop runs, so it is already set when
    // the drop is handled.
    object_method(drag, gensym("setglobalcoords"), reinterpret_cast<void *>(t_ptr_int(screen.x)),
                  reinterpret_cast<void *>(t_ptr_int(screen.y)));
    double cx = 0, cy = 0;
    componentPositionToCanvas(this, details.localPosition.x, details.localPosition.y, cx, cy);
    deliverDrop(details, cx, cy);
}

void PatcherComponent::dragOperationEnded(const juce::DragAndDropTarget::SourceDetails &details)
{
    // The UTF-8 pointer lasts only to the end of this statement, so the string must be parsed
    // within it.
    jdrag_release(jdrag_fromstring(details.description.toString().toRawUTF8()));
}

} // namespace kiv
