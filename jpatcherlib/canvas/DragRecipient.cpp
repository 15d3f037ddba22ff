// Drop targets of in-process drags: the GUI library's target calls become
// messages to the receiving model object. A description that is not a live
// drag of this process reaches no one.
#include "jpatcherlib/canvas/DragRecipient.h"

#include <string>

#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jclue.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/legacycompat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace kiv {

namespace {

symbol *S(const char *s) { return gensym(s); }

// The first item's "dragrole", or "item".
std::string headlineRole(t_object *drag)
{
    t_object *o = jdrag_getobject(drag, 0);
    if (o && object_attr_get(o, S("dragrole"))) {
        symbol *role = object_attr_getsym(o, S("dragrole"));
        if (role && role->name && *role->name)
            return role->name;
    }
    return "item";
}

// "patcher" for a patcher; for a box, the class of the object it holds.
std::string headlineTarget(t_object *receiver)
{
    symbol *name = object_classname(receiver);
    if (name == S("jpatcher"))
        return "patcher";
    if (jbox_isbox(receiver))
        if (t_object *o = jbox_get_object(receiver))
            name = object_classname(o);
    return name && name->name ? name->name : "";
}

// "Drag %s to %s" with its two values; the format is never given to printf.
std::string fillHeadline(const std::string &role, const std::string &target)
{
    std::string out;
    const char *values[2] = {role.c_str(), target.c_str()};
    int next = 0;
    for (const char *p = str_tr("Drag %s to %s"); p && *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next < 2) {
            out += values[next++];
            ++p;
            continue;
        }
        out += *p;
    }
    return out;
}

// The drag messages take the point as two doubles, which the untyped call
// cannot carry: the receiver's method is called with its own shape.
using PointMethod = void *(*)(t_object *, t_object *, t_object *, void *, double, double);
using PlainMethod = void *(*)(t_object *, t_object *, t_object *, void *);

void sendPoint(t_object *receiver, const char *message, t_object *drag, t_object *view, void *source, double x,
               double y)
{
    if (method m = object_getmethod(receiver, S(message)))
        reinterpret_cast<PointMethod>(reinterpret_cast<void (*)()>(m))(receiver, drag, view, source, x, y);
}

} // namespace

t_object *DragRecipient::getDrag(const juce::var &description)
{
    if (!receiver)
        receiver = getDragReceiver();
    if (!receiver)
        return nullptr;
    reference = getDragReference();
    const juce::String text = description.toString();
    return jdrag_fromstring(text.toRawUTF8());
}

bool DragRecipient::isInterestedInDragSource(const SourceDetails &details)
{
    t_object *drag = getDrag(details.description);
    if (!drag || !zgetfn(receiver, S("acceptsdrag")))
        return false;
    jdrag_clearactions(drag);
    return object_method(receiver, S("acceptsdrag"), drag, reference) != nullptr;
}

void DragRecipient::itemDragEnter(const SourceDetails &details)
{
    if (t_object *drag = getDrag(details.description))
        sendPoint(receiver, "dragenter", drag, reference, details.sourceComponent.get(), details.localPosition.x,
                  details.localPosition.y);
}

void DragRecipient::itemDragMove(const SourceDetails &details)
{
    t_object *drag = getDrag(details.description);
    if (!drag || jdrag_actioncount(drag) < 1)
        return;
    sendPoint(receiver, "dragmove", drag, reference, details.sourceComponent.get(), details.localPosition.x,
              details.localPosition.y);
    const std::string headline = fillHeadline(headlineRole(drag), headlineTarget(receiver));
    jclue_writetext(0, headline.c_str(), clueText(drag).c_str());
}

std::string DragRecipient::clueText(t_object *drag)
{
    const long n = jdrag_actioncount(drag);
    long which = 0;
    if (OptionKeyDown()) {
        if (n != 2)
            return str_tr("Multiple actions possible, menu will appear when item dropped");
        which = 1;
    }
    return jdrag_getactiondescription(drag, which);
}

void DragRecipient::itemDragExit(const SourceDetails &details)
{
    t_object *drag = getDrag(details.description);
    if (!drag)
        return;
    object_method(receiver, S("dragexit"), drag, reference, details.sourceComponent.get());
    jclue_writetext(0, "", "");
}

void DragRecipient::itemDropped(const SourceDetails &details)
{
    deliverDrop(details, details.localPosition.x, details.localPosition.y);
}

void DragRecipient::deliverDrop(const SourceDetails &details, double x, double y)
{
    t_object *drag = getDrag(details.description);
    if (!drag)
        return;
    if (recipientcomponent) {
        const auto screen = recipientcomponent->localPointToGlobal(details.localPosition);
        jdrag_setglobalcoords(drag, screen.x, screen.y);
    }
    sendPoint(receiver, "dragdrop", drag, reference, details.sourceComponent.get(), x, y);
}

} // namespace kiv
