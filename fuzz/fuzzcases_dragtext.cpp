// Drag descriptions: texts arrive at drop targets from the GUI library and
// only the exact text of a live drag may turn into one. The first byte picks
// how the rest is used: as it is, or glued to the text of a live drag (in
// front, behind, or replacing its tail). Every target call runs with it.
#include "fuzzcases.h"

#include <string>

#include "jpatcherlib/canvas/DragRecipient.h"
#include "jpatcherlib/canvas/jdrag_private.h"
#include "kiv/jdrag.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace kivfuzz {

namespace {

struct DragTextReceiver {
    t_object ob;
    long messages;
};

template <typename F> method asMethod(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

long receiver_acceptsdrag(DragTextReceiver *x, t_object *drag, t_object *)
{
    x->messages++;
    jdrag_add(drag, &x->ob, gensym("nothing"), "%s %n %d %s", nullptr);
    return 1;
}
void receiver_message(DragTextReceiver *x) { x->messages++; }

t_class *receiverClass()
{
    static t_class *c = [] {
        t_class *k = class_new("fuzz_dragtext_receiver", nullptr, nullptr, sizeof(DragTextReceiver), nullptr, 0, 0);
        class_addmethod(k, asMethod(receiver_acceptsdrag), "acceptsdrag", A_CANT, 0);
        for (const char *m : {"dragenter", "dragmove", "dragexit", "dragdrop", "nothing"})
            class_addmethod(k, asMethod(receiver_message), m, A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

class Target : public kiv::DragRecipient {
public:
    explicit Target(t_object *r) : target(r) {}
    t_object *getDragReceiver() override { return target; }

private:
    t_object *target;
};

} // namespace

int runDragtext(const uint8_t *data, size_t size)
{
    jdrag_initclass();
    const long liveBefore = jdrag_livecount();
    auto *r = static_cast<DragTextReceiver *>(object_alloc(receiverClass()));
    if (!r)
        fail("no receiver");
    r->messages = 0;
    t_object *drag = jdrag_new();
    const std::string live = jdrag_tostring(drag);
    const std::string rest = size ? std::string(reinterpret_cast<const char *>(data) + 1, size - 1) : std::string();
    std::string text;
    switch (size ? data[0] % 4 : 0) {
    case 0: text = rest; break;
    case 1: text = rest + live; break;
    case 2: text = live + rest; break;
    default: text = live.substr(0, live.size() / 2) + rest; break;
    }
    t_object *decoded = jdrag_fromstring(text.c_str());
    if (decoded && decoded != drag)
        fail("a text decoded to something other than the live drag");
    // C texts end at a zero byte: what comes after it is not read.
    if (decoded && std::string(text.c_str()) != live)
        fail("a text other than the drag's own decoded");

    Target target(&r->ob);
    const juce::DragAndDropTarget::SourceDetails details(juce::var(juce::String::fromUTF8(text.data(), int(text.size()))),
                                                        nullptr, {3, 4});
    const bool interested = target.isInterestedInDragSource(details);
    target.itemDragEnter(details);
    target.itemDragMove(details);
    target.itemDragExit(details);
    target.itemDropped(details);
    // A text that is not the live drag reaches no one; juce::var stops at a
    // zero byte, so a live text followed by one still names the drag.
    const bool named = jdrag_fromstring(juce::String::fromUTF8(text.data(), int(text.size())).toRawUTF8()) == drag;
    if (!named && (interested || r->messages != 0))
        fail("a text that is not a live drag reached the receiver");
    if (named && (!interested || r->messages == 0))
        fail("the live drag did not reach the receiver");

    jdrag_release(drag);
    object_free(r);
    if (jdrag_livecount() != liveBefore)
        fail("a drag outlived its release");
    if (jdrag_fromstring(live.c_str()))
        fail("a released drag still decodes");
    return 0;
}

} // namespace kivfuzz
