// What a box component keeps for its box beyond painting: the cached layers
// by name, the class-wide state, file-name lists and the cursor hider.
#include "jpatcherlib/canvas/BoxComponent.h"

#include <cmath>
#include <string>

#include "jpatcherlib/canvas/boxlayer_internal.h"
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/jboxlayer.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/unicode.h"

namespace kiv {

const juce::Identifier BoxComponent::PROP_BOXCOMPONENT("BoxComponent");

// One copy serves the whole class, so a value set through one box component is what the others
// read.
juce::Point<int> BoxComponent::s_lastorigin;
std::vector<juce::KeyPress> BoxComponent::s_keysHeld;
bool BoxComponent::s_specialHitTestMode = false;
juce::Component *BoxComponent::s_caption = nullptr;
juce::Rectangle<int> BoxComponent::s_captionRect;
juce::String BoxComponent::s_captionText;

t_symbol *BoxComponent::s_framelayer = nullptr;
t_symbol *BoxComponent::s_bglayer = nullptr;
t_symbol *BoxComponent::s_paint = nullptr;
t_symbol *BoxComponent::s_gethintdelay = nullptr;
t_symbol *BoxComponent::s_boxmousemove = nullptr;
t_symbol *BoxComponent::s_boxmouseenter = nullptr;
t_symbol *BoxComponent::s_boxmouseleave = nullptr;
t_symbol *BoxComponent::s_paintoverchildren = nullptr;
t_symbol *BoxComponent::s_wantsunlockedinteraction = nullptr;

int BoxComponent::pixelMargin(double zoom)
{
    // Exact halves go up: 1.5 gives 2, 4.5 gives 5.
    return int(std::nearbyint(3.0 * zoom + 1.5e-8));
}

// Turns the whole-pixel margin back into canvas units: at zoom 1.5 that is 5 / 1.5, about 3.33. A
// zoom of zero or less cannot be a divisor and takes the plain margin instead.
double BoxComponent::canvasMargin(double zoom)
{
    return zoom > 0 ? pixelMargin(zoom) / zoom : getMargin();
}

// The table is made on the first call with a name, even when create is false. A layer that
// boxlayer_make fails to give is not stored, so a later call with create set tries again.
t_object *BoxComponent::getLayer(t_symbol *name, bool create)
{
    if (!name)
        return nullptr;
    if (!layers)
        layers = hashtab_new(0);
    t_object *layer = nullptr;
    if (hashtab_lookup(layers, name, &layer) == KERNEL_ERR_NONE && layer)
        return layer;
    if (!create)
        return nullptr;
    layer = reinterpret_cast<t_object *>(boxlayer_make(name));
    if (layer)
        hashtab_store(layers, name, layer);
    return layer;
}

long BoxComponent::invalidateLayer(t_symbol *name)
{
    // Looked up without creating, so invalidating an absent layer reports -1 and adds nothing to
    // the table.
    t_object *layer = getLayer(name, false);
    if (!layer)
        return -1;
    reinterpret_cast<t_boxlayer *>(layer)->invalid = 1;
    return 0;
}

void BoxComponent::invalidateAllLayers()
{
    if (!layers)
        return;
    long count = 0;
    t_symbol **keys = nullptr;
    if (hashtab_getkeys(layers, &count, &keys) != KERNEL_ERR_NONE)
        return;
    for (long i = 0; i < count; ++i)
        invalidateLayer(keys[i]);
    // The key array is a separate allocation that belongs to this call; the layers stay in the
    // table.
    if (keys)
        sysmem_freeptr(keys);
}

long BoxComponent::removeLayer(t_symbol *name)
{
    if (!layers)
        return -1;
    hashtab_delete(layers, name);
    // Once a table exists the result is 0, whether or not the name was in it.
    return 0;
}

bool BoxComponent::shouldCacheFrameToLayer(const t_jboxdrawparams &params) const
{
    return params.d_borderthickness > 0 && params.d_bordercolor.alpha > 0;
}

void BoxComponent::makeFilenameList(const juce::StringArray &files, long &count, t_atom *&atoms)
{
    // Both outputs are set before the early returns, so an empty list or a failed allocation
    // yields zero and null. Otherwise the array passes to the caller.
    count = 0;
    atoms = nullptr;
    if (files.isEmpty())
        return;
    atoms = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom) * size_t(files.size()))));
    if (!atoms)
        return;
    for (const juce::String &file : files) {
        const std::string path = file.toStdString();
        char *conformed = nullptr;
        long size = 0;
        // A path that cannot be conformed is used as it came, so each file still fills one atom
        // and count matches the list.
        if (kivstring_conform(path.c_str(), long(path.size()), &conformed, &size) && conformed) {
            atom_setsym(atoms + count, gensym(conformed));
            sysmem_freeptr(conformed);
        } else {
            atom_setsym(atoms + count, gensym(path.c_str()));
        }
        ++count;
    }
}

void BoxComponent::setSpecialHitTestMode(bool on)
{
    s_specialHitTestMode = on;
}

bool BoxComponent::getSpecialHitTestMode()
{
    return s_specialHitTestMode;
}

// ---- MouseHider ----

MouseHider *MouseHider::getInstance()
{
    // Held by pointer and not deleted here, so no destructor runs for it during static teardown.
    static MouseHider *instance = new MouseHider();
    return instance;
}

MouseHider::~MouseHider()
{
    showCursor();
}

void MouseHider::hideUntilMouseMoves()
{
    // A second call while hidden must not move hiddenAt, the point mouseMove measures from.
    if (hidden)
        return;
    auto &desktop = juce::Desktop::getInstance();
    desktop.addGlobalMouseListener(this);
    hiddenAt = desktop.getMainMouseSource().getScreenPosition();
    desktop.getMainMouseSource().hideCursor();
    hidden = true;
}

void MouseHider::showCursor()
{
    if (!hidden)
        return;
    auto &desktop = juce::Desktop::getInstance();
    desktop.removeGlobalMouseListener(this);
    desktop.getMainMouseSource().revealCursor();
    hidden = false;
}

void MouseHider::mouseMove(const juce::MouseEvent &e)
{
    // Measured from where the cursor was hidden, not from the last event, so slow drift adds up.
    // An offset of (3, 2) is about 3.6 and stays hidden; (4, 0) shows the cursor.
    if (e.source.getScreenPosition().getDistanceFrom(hiddenAt) >= 4.0f)
        showCursor();
}

void MouseHider::mouseDown(const juce::MouseEvent &)
{
    showCursor();
}

void MouseHider::mouseDrag(const juce::MouseEvent &)
{
    showCursor();
}

} // namespace kiv
