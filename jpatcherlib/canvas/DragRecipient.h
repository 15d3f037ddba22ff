// The drop-target side of in-process drags: turns the GUI library's target
// calls into "acceptsdrag", "dragenter", "dragmove", "dragexit" and
// "dragdrop" messages to a model object (a patcher or a box).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kiv/types.h"

namespace kiv {

class DragRecipient : public juce::DragAndDropTarget {
public:
    DragRecipient() = default;
    ~DragRecipient() override = default;

    bool isInterestedInDragSource(const SourceDetails &details) override;
    void itemDragEnter(const SourceDetails &details) override;
    void itemDragMove(const SourceDetails &details) override;
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;

    virtual t_object *getDragReceiver() { return nullptr; }
    virtual t_object *getDragReference() { return nullptr; }
    virtual void setRecipientComponent(juce::Component *component) { recipientcomponent = component; }

    // The live drag the description names, or null; looks up the receiver
    // first and refreshes the reference.
    t_object *getDrag(const juce::var &description);

protected:
    // Delivers the drop with the point in the receiver's coordinates.
    void deliverDrop(const SourceDetails &details, double x, double y);
    // The Clue window's text for the current modifier keys.
    static std::string clueText(t_object *drag);

    t_object *receiver = nullptr;
    t_object *reference = nullptr;
    juce::Component *recipientcomponent = nullptr;
};

} // namespace kiv
