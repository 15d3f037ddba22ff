// Drop targets of in-process drags.
#include "jpatcherlib/canvas/DragRecipient.h"

namespace kiv {

bool DragRecipient::isInterestedInDragSource(const SourceDetails &) { return false; }
void DragRecipient::itemDragEnter(const SourceDetails &) {}
void DragRecipient::itemDragMove(const SourceDetails &) {}
void DragRecipient::itemDragExit(const SourceDetails &) {}
void DragRecipient::itemDropped(const SourceDetails &) {}
t_object *DragRecipient::getDrag(const juce::var &) { return nullptr; }

} // namespace kiv
