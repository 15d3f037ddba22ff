// The patcher window's toolbar: items from a toolbar of the interface
// definition, refreshed from the command enablers every 333 ms while the
// window is active (or once when the mouse enters or leaves the toolbar).
#include "jpatcherlib/windows/PatcherToolbarComponent.h"

#include <cmath>

#include "guilib-ext/KivLookAndFeel.h"
#include "jpatcherlib/windows/PatcherFrameComponent.h"
#include "jpatcherlib/windows/ToolbarCaptionComponent.h"
#include "kiv/attr.h"
#include "kiv/jclue.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/linklist.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

bool isNamed(t_symbol *s) { return s && s->name && *s->name; }

// Library ids of the separator records.
int separatorId(t_symbol *name)
{
    if (!isNamed(name))
        return 0;
    const std::string n = name->name;
    if (n == "-")
        return juce::ToolbarItemFactory::separatorBarId;
    if (n == " ")
        return juce::ToolbarItemFactory::spacerId;
    if (n == "--")
        return juce::ToolbarItemFactory::flexibleSpacerId;
    return 0;
}

// An icon file found on the search path, read as a drawable; null when it
// cannot be found or read.
std::unique_ptr<juce::Drawable> loadIcon(t_symbol *icon)
{
    if (!isNamed(icon))
        return nullptr;
    char name[MAX_PATH_CHARS];
    juce::String(juce::CharPointer_UTF8(icon->name)).copyToUTF8(name, 512);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0)
        return nullptr;
    char full[MAX_PATH_CHARS], native[MAX_PATH_CHARS];
    if (path_topathname(path, name, full) != 0 ||
        path_nameconform(full, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) != 0)
        return nullptr;
    return juce::Drawable::createFromImageFile(juce::File(juce::String::fromUTF8(native)));
}

t_object *windowOf(t_object *view)
{
    t_object *window = nullptr;
    if (view)
        object_method(view, gensym("getwind"), &window);
    return window;
}

// The dial: a white disc with a dark rim and a pointer turned through 270
// degrees, from 45 degrees past straight down, clockwise.
void paintDial(juce::Graphics &g, int w, int h, long value, long maximum)
{
    const juce::Colour dark(59, 59, 59);
    const juce::Rectangle<float> disc(2.0f, 2.0f, (float)w - 4, (float)h - 4);
    g.setColour(juce::Colours::white);
    g.fillEllipse(disc);
    g.setColour(dark);
    g.drawEllipse(disc, 2.0f);

    const float cx = (float)w / 2, cy = (float)h / 2;
    juce::Path pointer;
    pointer.addEllipse(cx - 2, cy - 2, 4, 4);
    pointer.addRectangle(cx - 1, cy, 2, (float)h / 2 - 2);
    const float angle = (float)((double)value / (double)(maximum > 0 ? maximum : 1) * 4.712389 + 0.7853982);
    pointer.applyTransform(juce::AffineTransform::rotation(angle, cx, cy));
    g.setColour(dark);
    g.fillPath(pointer);
    g.setColour(juce::Colours::white);
    g.strokePath(pointer, juce::PathStrokeType(0.5f));
}

} // namespace

// ---- mouse listener ----

class PatcherToolbarMouseListener : public juce::MouseListener {
public:
    explicit PatcherToolbarMouseListener(PatcherToolbarComponent *t) : toolbar(t) {}
    void mouseEnter(const juce::MouseEvent &) override { toolbar->setIsMouseInside(true); }
    void mouseExit(const juce::MouseEvent &e) override
    {
        // Moving between items leaves one child and enters another.
        if (!toolbar->getLocalBounds().contains(e.getEventRelativeTo(toolbar).getPosition()))
            toolbar->setIsMouseInside(false);
    }

    PatcherToolbarComponent *toolbar;
};

// ---- factory ----

PatcherToolbarItemFactory::PatcherToolbarItemFactory(PatcherToolbarComponent *t, t_object *v, t_symbol *id)
    : toolbar(t), view(v), toolbarId(id)
{
    t_jtoolbar *definition = isNamed(id) ? jtoolbar_lookup(id) : nullptr;
    if (!definition || !definition->items)
        return;
    const t_atom_long n = linklist_getsize(definition->items);
    for (t_atom_long i = 0; i < n; i++)
        items.push_back(static_cast<_jtoolbaritem *>(linklist_getindex(definition->items, i)));
}

void PatcherToolbarItemFactory::getDefaultItemSet(juce::Array<int> &ids)
{
    for (size_t i = 0; i < items.size(); i++) {
        const int sep = items[i] ? separatorId(items[i]->name) : 0;
        ids.add(sep ? sep : (int)i + 1);
    }
}

void PatcherToolbarItemFactory::getAllToolbarItemIds(juce::Array<int> &ids)
{
    bool bar = false, spacer = false, flexible = false;
    for (size_t i = 0; i < items.size(); i++) {
        switch (items[i] ? separatorId(items[i]->name) : 0) {
        case separatorBarId: bar = true; break;
        case spacerId: spacer = true; break;
        case flexibleSpacerId: flexible = true; break;
        default: ids.add((int)i + 1);
        }
    }
    if (bar)
        ids.add(separatorBarId);
    if (spacer)
        ids.add(spacerId);
    if (flexible)
        ids.add(flexibleSpacerId);
}

_jtoolbaritem *PatcherToolbarItemFactory::getItem(int itemId) const
{
    return itemId >= 1 && itemId <= (int)items.size() ? items[(size_t)itemId - 1] : nullptr;
}

juce::ToolbarItemComponent *PatcherToolbarItemFactory::createItem(int itemId)
{
    _jtoolbaritem *record = getItem(itemId);
    return record ? new PatcherToolbarItemComponent(itemId, record, view) : nullptr;
}

t_object *PatcherToolbarItemFactory::statusView()
{
    // The view only knows its frame once the frame is built.
    if (!frame && view)
        object_method(view, gensym("getframecomponent"), &frame);
    if (auto *f = dynamic_cast<PatcherFrameComponent *>(frame))
        if (t_object *v = f->viewToActivate())
            return v;
    return view;
}

void PatcherToolbarItemFactory::updateToolbar()
{
    if (!toolbar)
        return;
    t_object *target = statusView();
    const bool live = toolbar->isWindowActive() || toolbar->isMouseInsideToolbar();
    for (int i = 0; i < toolbar->getNumItems(); i++) {
        juce::ToolbarItemComponent *c = toolbar->getItemComponent(i);
        _jtoolbaritem *record = c ? getItem(c->getItemId()) : nullptr;
        if (!record)
            continue;
        long state = 0, enabled = 1;
        jtoolbaritem_getstatus(record, target, &state, &enabled);
        c->setEnabled(live && enabled != 0);
        if (auto *item = dynamic_cast<PatcherToolbarItemComponent *>(c)) {
            item->setState(state);
            item->updateCaption();
        }
    }
}

// ---- item ----

PatcherToolbarItemComponent::PatcherToolbarItemComponent(int itemId, _jtoolbaritem *record, t_object *v)
    : juce::ToolbarItemComponent(itemId, {}, true), item(record), view(v)
{
    setLookAndFeel(&kivLookAndFeel());
    t_symbol *icon = nullptr, *downIcon = nullptr;
    command = item ? jcommand_lookup(item->name) : nullptr;
    if (command) {
        hideCaptionOnClick = (command->flags & JCOMMAND_FLAG_TOOLBARSTYLE1) != 0;
        icon = command->icon;
        downIcon = command->downicon;
    } else if (t_jmenu *menu = item ? jmenu_lookup(item->name) : nullptr) {
        icon = menu->icon;
        downIcon = menu->downicon;
        setTriggeredOnMouseDown(true);
        hideCaptionOnClick = true;
    }
    normal = loadIcon(icon);
    if (!normal) {
        // The item's name as text, as wide as the text.
        t_symbol *shown = isNamed(icon) ? icon : item ? item->name : nullptr;
        const juce::String label = isNamed(shown) ? juce::String::fromUTF8(shown->name) : juce::String();
        const juce::Font font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain);
        auto text = std::make_unique<juce::DrawableText>();
        text->setText(label);
        text->setFont(font, true);
        text->setColour(juce::Colours::darkslategrey);
        text->setJustification(juce::Justification::centred);
        const int width = juce::jmax(1, font.getStringWidth(label));
        text->setBoundingBox(juce::Parallelogram<float>(juce::Rectangle<float>(0, 0, (float)width, font.getHeight())));
        preferredSize = width;
        normal = std::move(text);
    }
    if (isNamed(downIcon))
        down = loadIcon(downIcon);
    if (command) {
        if (command->flags & JCOMMAND_FLAG_TOOLBARSTYLE2)
            kind = dial;
        else if (command->flags & JCOMMAND_FLAG_TOOLBARSTYLE3)
            kind = dialButton;
    }
}

PatcherToolbarItemComponent::~PatcherToolbarItemComponent()
{
    caption.reset();
    setLookAndFeel(nullptr);
}

bool PatcherToolbarItemComponent::getToolbarItemSizes(int depth, bool, int &preferred, int &minimum, int &maximum)
{
    preferred = minimum = maximum = preferredSize ? preferredSize : depth;
    return true;
}

void PatcherToolbarItemComponent::setState(long value)
{
    if (kind == button) {
        setToggleState(value != 0, juce::dontSendNotification);
        state = value != 0;
        return;
    }
    if (value != state) {
        state = value;
        repaint();
    }
}

long PatcherToolbarItemComponent::dragDial(long value, int lastY, int y)
{
    return juce::jlimit(0L, dialMaximum, value + (long)(lastY - y));
}

juce::Drawable *PatcherToolbarItemComponent::currentDrawable()
{
    if (kind == button && state && down)
        return down.get();
    return normal.get();
}

void PatcherToolbarItemComponent::paintButtonArea(juce::Graphics &g, int w, int h, bool over, bool isDown)
{
    const bool enabled = isEnabled();
    const juce::Rectangle<float> area(2.0f, 2.0f, (float)w - 4, (float)h - 4);
    auto draw = [&](juce::Graphics &gg, float dx, float dy) {
        if (kind != button) {
            gg.addTransform(juce::AffineTransform::translation(dx, dy));
            paintDial(gg, w, h, state, dialMax);
        } else if (juce::Drawable *d = currentDrawable()) {
            d->drawWithin(gg, area.translated(dx, dy), juce::RectanglePlacement::centred, 1.0f);
        }
    };
    if (enabled) {
        juce::Graphics::ScopedSaveState s(g);
        draw(g, 0, 0);
    } else if (w > 4 && h > 4) {
        juce::Image faded(juce::Image::ARGB, w - 4, h - 4, true);
        {
            juce::Graphics ig(faded);
            draw(ig, -2, -2);
        }
        faded.multiplyAllAlphas(0.3f);
        g.drawImageAt(faded, 2, 2);
    }
    if (over && isDown && enabled) {
        g.setColour(juce::Colours::black.withAlpha(0.3f));
        g.fillRoundedRectangle(area, 4.0f);
    }
}

void PatcherToolbarItemComponent::mouseDown(const juce::MouseEvent &e)
{
    pressPosition = e.getScreenPosition();
    lastPosition = e.getPosition();
    if (kind == dial) {
        // A dial is turned, never clicked.
        juce::MouseInputSource source = e.source;
        source.hideCursor();
        return;
    }
    juce::ToolbarItemComponent::mouseDown(e);
}

void PatcherToolbarItemComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (kind != dial) {
        juce::ToolbarItemComponent::mouseDrag(e);
        return;
    }
    long checked = 0, enabled = 1;
    if (item)
        jtoolbaritem_getstatus(item, view, &checked, &enabled);
    if (!enabled)
        return;
    state = dragDial(state, lastPosition.y, e.y);
    repaint();
    lastPosition = e.getPosition();
    dialValueChanged();
}

void PatcherToolbarItemComponent::mouseUp(const juce::MouseEvent &e)
{
    if (kind != dial) {
        juce::ToolbarItemComponent::mouseUp(e);
        return;
    }
    juce::MouseInputSource source = e.source;
    source.revealCursor();
    juce::Desktop::setMousePosition(pressPosition);
}

void PatcherToolbarItemComponent::clicked()
{
    if (!item)
        return;
    t_object *window = windowOf(view);
    const juce::Point<int> at = localPointToGlobal(juce::Point<int>(0, getHeight()));
    if (hideCaptionOnClick && caption)
        deleteCaption();
    // The click may rebuild the toolbar and delete this item.
    juce::Component::SafePointer<PatcherToolbarItemComponent> self(this);
    _jtoolbaritem *record = item;
    if (view)
        object_method(view, gensym("toolbarclick"), record);
    jtoolbaritem_processclick(record, window, 1, at.x, at.y);
    if (!self)
        return;
    if (auto *toolbar = findParentComponentOfClass<PatcherToolbarComponent>())
        toolbar->updateToolbar();
}

void PatcherToolbarItemComponent::dialValueChanged()
{
    if (!item)
        return;
    t_object *window = windowOf(view);
    if (command)
        command->state = state;
    jtoolbaritem_processclick(item, window, 0, 0, 0);
    updateCaption();
}

juce::String PatcherToolbarItemComponent::getCaption() const
{
    t_symbol *caption_ = nullptr, *downcaption = nullptr, *label = nullptr;
    if (command) {
        caption_ = command->caption;
        downcaption = command->downcaption;
        label = command->label;
    } else if (t_jmenu *menu = item ? jmenu_lookup(item->name) : nullptr) {
        caption_ = menu->caption;
        downcaption = menu->downcaption;
        label = menu->label;
    } else {
        return {};
    }
    t_symbol *chosen = (kind == button && state) ? downcaption : caption_;
    if (!isNamed(chosen))
        chosen = label;
    return isNamed(chosen) ? juce::String::fromUTF8(chosen->name) : juce::String();
}

void PatcherToolbarItemComponent::createCaptionComponent()
{
    deleteCaption();
    const bool statusBar = view && object_attr_getchar(view, gensym("statusbarvisible")) != 0;
    caption = std::make_unique<ToolbarCaptionComponent>(getCaption(), isEnabled(), statusBar);
    caption->showBelow(*this);
}

void PatcherToolbarItemComponent::updateCaption()
{
    if (caption)
        caption->setText(getCaption());
}

void PatcherToolbarItemComponent::deleteCaption() { caption.reset(); }

void PatcherToolbarItemComponent::mouseEnter(const juce::MouseEvent &e)
{
    juce::ToolbarItemComponent::mouseEnter(e);
    // The toolbar hears of the mouse after its item: enable first, so the
    // caption takes the enabled look.
    if (auto *toolbar = findParentComponentOfClass<PatcherToolbarComponent>())
        toolbar->setIsMouseInside(true);
    createCaptionComponent();
    if (command)
        jcommand_showclue(command, caption ? caption->getText().toRawUTF8() : nullptr);
    else if (item && isNamed(item->name))
        jclue_writemessage("commands", item->name->name);
}

void PatcherToolbarItemComponent::mouseExit(const juce::MouseEvent &e)
{
    juce::ToolbarItemComponent::mouseExit(e);
    deleteCaption();
    jclue_clear();
}

void PatcherToolbarItemComponent::visibilityChanged()
{
    juce::ToolbarItemComponent::visibilityChanged();
    deleteCaption();
}

// ---- toolbar ----

PatcherToolbarComponent::PatcherToolbarComponent(t_object *v, t_symbol *id) : view(v), toolbarId(id)
{
    if (!toolbarId && view)
        toolbarId = object_attr_getsym(view, gensym("toolbarid"));
    setMouseClickGrabsKeyboardFocus(true);
    setWantsKeyboardFocus(false);
    setLookAndFeel(&kivLookAndFeel());
    setBounds(0, 0, 1000, depth);
    setStyle(juce::Toolbar::iconsOnly);
    init();
    mouseListener = std::make_unique<PatcherToolbarMouseListener>(this);
    addMouseListener(mouseListener.get(), true);
    hookMissingItemsButton();
}

PatcherToolbarComponent::~PatcherToolbarComponent()
{
    stopTimer();
    removeMouseListener(mouseListener.get());
    mouseListener.reset();
    clear();
    factory.reset();
    setLookAndFeel(nullptr);
}

void PatcherToolbarComponent::init()
{
    if (factory)
        return;
    factory = std::make_unique<PatcherToolbarItemFactory>(this, view, toolbarId);
    addDefaultItems(*factory);
    for (int i = 0; i < getNumItems(); i++)
        if (auto *c = getItemComponent(i)) {
            c->setMouseClickGrabsKeyboardFocus(true);
            c->setWantsKeyboardFocus(false);
        }
}

void PatcherToolbarComponent::toolbarChanged()
{
    clear();
    factory.reset();
    toolbarId = view ? object_attr_getsym(view, gensym("toolbarid")) : nullptr;
    init();
}

void PatcherToolbarComponent::updateToolbar()
{
    if (factory)
        factory->updateToolbar();
}

bool PatcherToolbarComponent::isWindowActive() const { return isInActiveWindow(*this); }

void PatcherToolbarComponent::updateTimer()
{
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    t_object *controller = patcher ? jpatcher_get_controller(patcher) : nullptr;
    const bool transaction = controller && jpatchercontroller_toptransaction(controller);
    if (isVisible() && isWindowActive() && !transaction) {
        if (!isTimerRunning())
            startTimer(refreshMs);
        return;
    }
    if (!transaction)
        timerCallback();
    stopTimer();
}

void PatcherToolbarComponent::timerCallback() { updateToolbar(); }

void PatcherToolbarComponent::setIsMouseInside(bool inside)
{
    if (inside == mouseInside)
        return;
    mouseInside = inside;
    updateTimer();
    updateToolbar();
    repaint();
}

void PatcherToolbarComponent::visibilityChanged()
{
    juce::Toolbar::visibilityChanged();
    updateTimer();
}

void PatcherToolbarComponent::paint(juce::Graphics &g)
{
    const bool active = isWindowActive();
    if (active != windowActive) {
        windowActive = active;
        updateTimer();
        updateToolbar();
    }
    juce::Toolbar::paint(g);
}

void PatcherToolbarComponent::resized()
{
    if (!factory)
        init();
    updateToolbar();
    juce::Toolbar::resized();
}

void PatcherToolbarComponent::lookAndFeelChanged()
{
    // The library makes a new button for the hidden items.
    juce::Toolbar::lookAndFeelChanged();
    hookMissingItemsButton();
}

void PatcherToolbarComponent::hookMissingItemsButton()
{
    // The library's button for the items that do not fit is its only
    // always-on-top button child.
    for (auto *c : getChildren())
        if (auto *b = dynamic_cast<juce::Button *>(c))
            if (b->isAlwaysOnTop() && !dynamic_cast<juce::ToolbarItemComponent *>(b)) {
                if (b == hookedButton)
                    return;
                hookedButton = b;
                missingItemsClick = b->onClick;
                juce::Button *button = b;
                b->onClick = [this, button] { buttonClicked(button); };
                return;
            }
}

void PatcherToolbarComponent::buttonClicked(juce::Button *)
{
    auto *lf = dynamic_cast<KivLookAndFeel *>(&getLookAndFeel());
    if (!lf || !missingItemsClick)
        return;
    // The menu of hidden items is drawn in the toolbar's colours while it is
    // up; the library shows it asynchronously, as a modal window.
    auto &modal = *juce::ModalComponentManager::getInstance();
    const int before = modal.getNumModalComponents();
    lf->setDrawPopupMenuBackgroundIsInToolbar(true);
    missingItemsClick();
    if (modal.getNumModalComponents() <= before) {
        lf->setDrawPopupMenuBackgroundIsInToolbar(false);
        return;
    }
    menuWatch.start(lf, before);
}

void PatcherToolbarComponent::MenuWatch::start(KivLookAndFeel *lf, int modalCount)
{
    lookAndFeel = lf;
    count = modalCount;
    startTimer(50);
}

void PatcherToolbarComponent::MenuWatch::timerCallback()
{
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > count)
        return;
    stopTimer();
    if (lookAndFeel)
        lookAndFeel->setDrawPopupMenuBackgroundIsInToolbar(false);
}

PatcherToolbarComponent::MenuWatch::~MenuWatch()
{
    if (isTimerRunning() && lookAndFeel)
        lookAndFeel->setDrawPopupMenuBackgroundIsInToolbar(false);
}

PatcherToolbarItemComponent *PatcherToolbarComponent::getToolbarItemComponent(t_symbol *name) const
{
    for (int i = 0; i < getNumItems(); i++)
        if (auto *item = dynamic_cast<PatcherToolbarItemComponent *>(getItemComponent(i)))
            if (item->item && item->item->name == name)
                return item;
    return nullptr;
}

void PatcherToolbarComponent::getToolbarItemScreenBounds(t_symbol *name, double *rect) const
{
    if (!rect)
        return;
    rect[0] = rect[1] = rect[2] = rect[3] = 0;
    if (auto *item = getToolbarItemComponent(name)) {
        const auto r = item->getScreenBounds();
        rect[0] = r.getX();
        rect[1] = r.getY();
        rect[2] = r.getWidth();
        rect[3] = r.getHeight();
    }
}

} // namespace kiv
