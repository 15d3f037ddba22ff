// Check box, slider, colour and menu cell components, and the factory.
#include <algorithm>

#include "DataTableCells.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "kiv/atom.h"
#include "kiv/colorpanel.h"
#include "kiv/dictionary.h"
#include "kiv/jdrag.h"
#include "kiv/jgraphics.h"
#include "kiv/obex.h"
#include "kiv/fontpanel.h"
#include "kiv/jdataview.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace kiv {

namespace {

// Menu queries give the client room for this many items.
constexpr long kMenuCapacity = 512;

juce::String atomText(const t_atom &a)
{
    return juce::String::fromUTF8(atom_string(&a));
}

} // namespace

// Kind picks the class and options goes unchanged to its constructor, where the bits mean
// different things to different cells. An unknown kind gives null, so callers must test the
// result. The enabled state is set before initialize() runs, and the raw pointer is handed over
// without being kept here.
DataTableComponent *newDataTableCell(DataTableCellOwner &owner, long kind, long options)
{
    DataTableComponent *c = nullptr;
    switch (kind) {
    case kCellCheckBox:
        c = new CheckBoxCustomComponent(owner, (int)options);
        break;
    case kCellText:
        c = new LabelCustomComponent(owner, (int)options);
        break;
    case kCellSlider:
        c = new SliderCustomComponent(owner, (int)options);
        break;
    case kCellColour:
        c = new ColorCustomComponent(owner, (int)options);
        break;
    case kCellMenu:
        c = new MenuCustomComponent(owner, (int)options);
        break;
    default:
        return nullptr;
    }
    if (options & DataTableComponent::kDisabled)
        c->setEnabled(false);
    c->initialize();
    return c;
}

// ---- check box ----

CheckBoxCustomComponent::CheckBoxCustomComponent(DataTableCellOwner &o, int opts) : DataTableComponent(o, opts)
{
    button.setButtonText({});
    button.setWantsKeyboardFocus(false);
    button.setClickingTogglesState(true);
    // The box toggles on the press, not the release, so the value is written as soon as the mouse
    // goes down.
    button.setTriggeredOnMouseDown(true);
    button.addListener(this);
    addAndMakeVisible(button);
}

CheckBoxCustomComponent::~CheckBoxCustomComponent()
{
    button.removeListener(this);
}

void CheckBoxCustomComponent::resized()
{
    button.setBounds(getLocalBounds().reduced(2));
}

void CheckBoxCustomComponent::setState()
{
    // lastValue must match the button after every load: buttonStateChanged compares the two and
    // would otherwise take the loaded value for a user's change and write it back.
    lastValue = (int)owner.getSectionCellIntegerValue(section, rowIndex, columnId);
    button.setToggleState(lastValue != 0, juce::dontSendNotification);
}

void CheckBoxCustomComponent::buttonClicked(juce::Button *)
{
    // Just a mark. buttonStateChanged reports the click, so that the owner hears of it after the
    // new value has been stored.
    clicked = true;
}

void CheckBoxCustomComponent::buttonStateChanged(juce::Button *)
{
    // Storing a value can make the owner rebuild its cells and delete this one, so members are
    // touched after the store only if the pointer still holds.
    juce::Component::SafePointer<CheckBoxCustomComponent> alive(this);
    const bool on = button.getToggleState();
    // JUCE also calls this for hover and press changes, and the comparison filters those out. With
    // lastValue 0 and the box turned on, 1 is stored between begin and end; a later hover compares
    // on with on and stores nothing. A cell value of 5 counts as on and stays 5 until the box is
    // toggled.
    if (on != (lastValue != 0)) {
        lastValue = on ? 1 : 0;
        owner.notifyBeginChange(section, rowIndex, columnId);
        owner.setSectionCellIntegerValue(section, rowIndex, columnId, lastValue);
        if (!alive)
            return;
        owner.notifyEndChange(section, rowIndex, columnId);
    }
    if (alive && clicked) {
        clicked = false;
        notifyClicked();
    }
}

long CheckBoxCustomComponent::returnKeyPressed()
{
    // The key takes the same path as the mouse: JUCE posts the click, and the button callbacks
    // above then store the value.
    button.triggerClick();
    return 1;
}

// ---- slider ----

SliderCustomComponent::SliderCustomComponent(DataTableCellOwner &o, int opts) : DataTableComponent(o, opts)
{
    slider.setName({});
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setWantsKeyboardFocus(false);
    // Bit 0x1 hides the number box. Bit 0x2 sets the range 0 to 1, with interval 0 so that values
    // do not snap to steps.
    if (opts & 0x1)
        slider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    if (opts & 0x2)
        slider.setRange(0.0, 1.0, 0.0);
    slider.addListener(this);
    addAndMakeVisible(slider);
}

SliderCustomComponent::~SliderCustomComponent()
{
    slider.removeListener(this);
}

void SliderCustomComponent::resized()
{
    slider.setBounds(getLocalBounds().reduced(2));
}

void SliderCustomComponent::setState()
{
    slider.setValue(owner.getSectionCellDoubleValue(section, rowIndex, columnId), juce::sendNotificationAsync);
}

void SliderCustomComponent::sliderValueChanged(juce::Slider *)
{
    owner.setSectionCellDoubleValue(section, rowIndex, columnId, slider.getValue());
}

// ---- colour ----

namespace {

// Turns the proxy's C callback into a call on the cell passed as data in openSelector. A null
// colour is passed on as null, because a phase can matter without a colour.
void colourProxyCallback(void *data, long phase, t_jrgba *c)
{
    auto *cell = static_cast<ColorCustomComponent *>(data);
    if (c) {
        const juce::Colour col = juce::Colour::fromFloatRGBA((float)c->red, (float)c->green, (float)c->blue,
                                                             (float)c->alpha);
        cell->colourChanged(phase, &col);
    } else {
        cell->colourChanged(phase, nullptr);
    }
}

t_jrgba toJrgba(juce::Colour c)
{
    return t_jrgba{c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
}

} // namespace

ColorCustomComponent::ColorCustomComponent(DataTableCellOwner &o, int opts) : DataTableComponent(o, opts) {}

ColorCustomComponent::~ColorCustomComponent()
{
    // The proxy holds this cell as its callback data, so it must not outlive the cell.
    if (proxy)
        object_free(proxy);
}

void ColorCustomComponent::setState()
{
    t_atom av[16];
    // Four values are asked for and ac comes back as the number given. On an error or with fewer
    // than three values the old colour stays. Three values such as 0.5 0.2 0.1 are taken as red,
    // green and blue with alpha 1.
    long ac = 4;
    if (owner.getSectionCellValues(section, rowIndex, columnId, &ac, av) != 0)
        return;
    if (ac < 3)
        return;
    const float a = ac > 3 ? (float)atom_getfloat(av + 3) : 1.0f;
    colour = juce::Colour::fromFloatRGBA((float)atom_getfloat(av), (float)atom_getfloat(av + 1),
                                         (float)atom_getfloat(av + 2), a);
    // A proxy from an earlier opening is told too, so it does not go on holding a colour the cell
    // has dropped.
    if (proxy) {
        const t_jrgba c = toJrgba(colour);
        colorproxy_setcolor(proxy, &c);
    }
}

void ColorCustomComponent::paint(juce::Graphics &g)
{
    const int w = getWidth(), h = getHeight();
    const juce::Colour top(selectorOpen ? 0xff888888 : 0xffd8d8d8);
    const juce::Colour bottom(selectorOpen ? 0xffdddddd : 0xffffffff);
    g.setGradientFill(juce::ColourGradient(top, 0.0f, 1.0f, bottom, 0.0f, (float)h, false));
    g.fillRect(0, 0, w, h);
    g.setColour(juce::Colour(0xff808080));
    g.drawRect(4, 4, w - 8, h - 8, 1);
    // The colour is laid over a grey and a white square. An opaque colour gives c1 equal to c2 and
    // a plain swatch; the more transparent it is, the more the checks show through.
    const juce::Colour c1 = juce::Colour(0xffdddddd).overlaidWith(colour);
    const juce::Colour c2 = juce::Colour(0xffffffff).overlaidWith(colour);
    g.fillCheckerBoard(juce::Rectangle<float>(5.0f, 5.0f, (float)(w - 10), (float)(h - 10)), 10.0f, 10.0f, c1, c2);
    if (dragOver) {
        g.setColour(juce::Colours::darkblue.withAlpha(0.5f));
        g.drawRect(1, 1, w - 2, h - 2, 2);
    }
    // The base class paints last, so whatever it draws lies on top of the swatch.
    DataTableComponent::paint(g);
}

void ColorCustomComponent::mouseDown(const juce::MouseEvent &)
{
    // While one of the owner's menus is up, the click is passed on as an outside click on that
    // menu and does not open the selector.
    if (owner.isMenuShowing()) {
        inputAttemptWhenModal();
        return;
    }
    // The owner may delete this cell in answer to the click, so the selector is opened only if the
    // cell is still there.
    juce::Component::SafePointer<ColorCustomComponent> alive(this);
    notifyClicked();
    if (alive)
        openSelector();
}

long ColorCustomComponent::returnKeyPressed()
{
    openSelector();
    return 1;
}

void ColorCustomComponent::openSelector()
{
    // The proxy is made at the first opening and reused later. Enabling it hands over the current
    // colour, so the panel starts from what the cell shows.
    if (!proxy)
        proxy = colorproxy_new(colourProxyCallback, this);
    if (proxy) {
        const t_jrgba c = toJrgba(colour);
        colorproxy_enable(proxy, &c);
    }
    selectorOpen = true;
    changeBegun = false;
    repaint();
}

void ColorCustomComponent::colourChanged(long phase, const juce::Colour *c)
{
    // Detaching closes a change still open and returns before the colour is looked at, so nothing
    // is stored at this point.
    if (phase == COLORPROXY_DETACHED) {
        endChange();
        // The proxy stays ours until the cell goes: the panel may still be
        // inside its callback.
        selectorOpen = false;
        repaint();
        return;
    }
    if (phase == COLORPROXY_END)
        endChange();
    // A colour may come along with this phase. The beginChange inside applyColour then finds the
    // change open and sends no second notice.
    if (phase == COLORPROXY_BEGIN)
        beginChange();
    if (c)
        applyColour(*c);
}

void ColorCustomComponent::applyColour(juce::Colour c)
{
    // Opens a change if none is open, so a colour that arrives without a begin phase, or from a
    // drop, is still stored inside one. The four floats go out in the red, green, blue, alpha
    // order that setState reads.
    beginChange();
    colour = c;
    t_atom av[4];
    atom_setfloat(av, c.getFloatRed());
    atom_setfloat(av + 1, c.getFloatGreen());
    atom_setfloat(av + 2, c.getFloatBlue());
    atom_setfloat(av + 3, c.getFloatAlpha());
    owner.setSectionCellValues(section, rowIndex, columnId, 4, av);
    repaint();
}

void ColorCustomComponent::beginChange()
{
    // Sends one begin for a run of colours: three applyColour calls in a row give one
    // notifyBeginChange and three stores.
    if (!changeBegun) {
        owner.notifyBeginChange(section, rowIndex, columnId);
        changeBegun = true;
    }
}

void ColorCustomComponent::endChange()
{
    // Does nothing when no change is open, so calling it twice in a row sends a single
    // notifyEndChange.
    if (changeBegun) {
        owner.notifyEndChange(section, rowIndex, columnId);
        changeBegun = false;
    }
}

// A colour drags out as the cached drag of that colour.
void ColorCustomComponent::mouseDrag(const juce::MouseEvent &e)
{
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container)
        return;
    // The drag image is a square of the cell's height, at least 1 because an image needs a size
    // above zero.
    const int side = std::max(1, getHeight());
    juce::Image image(juce::Image::ARGB, side, side, true);
    {
        juce::Graphics ig(image);
        ig.fillAll(colour);
        ig.setColour(juce::Colours::black);
        ig.drawRect(0, 0, side, side, 1);
    }
    image.multiplyAllAlphas(0.9f);
    const char *description = jdrag_color_tostring(colour.getFloatRed(), colour.getFloatGreen(),
                                                   colour.getFloatBlue(), colour.getFloatAlpha());
    if (!description)
        return;
    // JUCE wants the image's corner relative to the mouse. Grabbed at (12, 5) the offset is (-12,
    // -5), which puts the image's corner on the cell's corner.
    const juce::Point<int> offset = juce::Point<int>() - e.getPosition();
    container->startDragging(juce::String::fromUTF8(description), this, juce::ScaledImage(image), true, &offset);
}

bool ColorCustomComponent::isInterestedInDragSource(const SourceDetails &details)
{
    // Description strings that yield no drag object are refused. Drags with the attribute role
    // count as interesting here, while itemDropped stores a colour only for those that have the
    // color role and lack the attribute role.
    t_object *drag = jdrag_fromstring(details.description.toString().toRawUTF8());
    if (!drag)
        return false;
    jdrag_clearactions(drag);
    return jdrag_matchdragrole(drag, gensym("attribute"), 0) || jdrag_matchdragrole(drag, gensym("color"), 0);
}

void ColorCustomComponent::itemDragEnter(const SourceDetails &)
{
    dragOver = true;
    repaint();
}

void ColorCustomComponent::itemDragExit(const SourceDetails &)
{
    dragOver = false;
    repaint();
}

void ColorCustomComponent::itemDropped(const SourceDetails &details)
{
    t_object *drag = jdrag_fromstring(details.description.toString().toRawUTF8());
    if (drag && jdrag_matchdragrole(drag, gensym("color"), 0) && !jdrag_matchdragrole(drag, gensym("attribute"), 0)) {
        // With a count of 0 and a null pointer the attribute call allocates the atoms itself, so
        // they are freed below whether or not they convert to a colour.
        long ac = 0;
        t_atom *av = nullptr;
        t_object *source = jdrag_getobject(drag, 0);
        if (source && object_attr_getvalueof(source, gensym("color"), &ac, &av) == KERNEL_ERR_NONE && av) {
            t_jrgba c{};
            if (ac > 0 && atoms_to_jrgba(ac, av, &c) == 0) {
                // The store and the endChange after it make the drop one complete change, since no
                // panel phase will come to close it.
                applyColour(juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
                endChange();
            }
        }
        if (av)
            sysmem_freeptr(av);
    }
    // JUCE may not call itemDragExit after a drop, so the highlight is cleared here as well.
    dragOver = false;
    repaint();
}

// ---- menu ----

MenuCustomComponent::MenuCustomComponent(DataTableCellOwner &o, int opts) : DataTableComponent(o, opts) {}

MenuCustomComponent::~MenuCustomComponent() = default;

void MenuCustomComponent::setState()
{
    // The index is needed only when the cell draws its own text from a menu. With bit 0x4 the
    // owner paints the cell, and without 0x1 the cell's value is itself the text.
    if (!(options & 0x4) && (options & 0x1))
        currentIndex = (int)owner.getSectionCellIntegerValue(section, rowIndex, columnId);
}

void MenuCustomComponent::paint(juce::Graphics &g)
{
    // Three ways to draw: with 0x4 the owner paints the whole content, with 0x1 the text is the
    // menu item at currentIndex, and otherwise it is the cell's first value.
    if (options & 0x4) {
        owner.paintSectionCell(g, section, rowIndex, columnId, getWidth(), getHeight(),
                               owner.isSectionRowSelected(section, rowIndex));
        DataTableComponent::paint(g);
        return;
    }
    juce::String text;
    bool haveText = false;
    std::vector<t_atom> av((size_t)kMenuCapacity);
    if (options & 0x1) {
        long count = kMenuCapacity, ticked = -1;
        char *enabled = nullptr;
        owner.getSectionCellMenu(section, rowIndex, columnId, &count, av.data(), &enabled, &ticked);
        // Count goes in as room and comes back as the number of items. It is clamped so that a
        // client naming more than 512 cannot lead past the end of av. An index outside the count,
        // such as 3 in a menu of 3, shows the arrows alone.
        count = std::clamp(count, 0L, kMenuCapacity);
        if (currentIndex >= 0 && currentIndex < count) {
            text = atomText(av[(size_t)currentIndex]);
            haveText = true;
        }
        if (enabled)
            sysmem_freeptr(enabled);
    } else {
        long count = kMenuCapacity;
        if (owner.getSectionCellValues(section, rowIndex, columnId, &count, av.data()) == 0 && count > 0) {
            text = atomText(av[0]);
            haveText = true;
        }
    }
    if (haveText) {
        juce::Colour colour = juce::Colours::black;
        owner.getSectionCellTextColour(section, rowIndex, columnId, colour);
        colour = colour.withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f);
        // The indent moves both arrows and text, and the width shrinks to match. With an indent of
        // 10 in a cell 100 wide, the arrows start at 16 and the text at 24 with 76 pixels, ending
        // at the cell's right edge.
        const int d = (int)owner.getSectionCellIndent(section, rowIndex, columnId);
        owner.drawTextInCell(g, colour, text.toRawUTF8(), d + 14, getWidth() - d - 14, getHeight(), 0);
        drawArrows(g, d + 6);
    } else {
        drawArrows(g, 6);
    }
    DataTableComponent::paint(g);
}

void MenuCustomComponent::mouseDown(const juce::MouseEvent &)
{
    if (!owner.isMenuShowing())
        openMenu();
}

long MenuCustomComponent::returnKeyPressed()
{
    openMenu();
    return 1;
}

void MenuCustomComponent::openMenu()
{
    if (!isEnabled())
        return;
    // The click notice, the menu's own event loop and the stores can all lead to this cell being
    // deleted. Owner and position are therefore copied to locals, and members are read after those
    // calls only once alive has been tested.
    juce::Component::SafePointer<MenuCustomComponent> alive(this);
    DataTableCellOwner &o = owner;
    void *sect = section;
    const int row = rowIndex, col = columnId;
    if (options & 0x8) {
        o.notifySectionCellClicked(sect, row, col);
        if (!alive)
            return;
    }
    juce::PopupMenu menu;
    int position = -1;
    std::vector<t_atom> items;
    if (options & 0x2) {
        t_atom av[kMenuCapacity];
        long count = kMenuCapacity;
        t_symbol *current = nullptr;
        if (o.getSectionCellValues(sect, row, col, &count, av) == 0 && count > 0)
            current = atom_getsym(av);
        position = buildFontMenu(menu, current);
    } else {
        items.resize((size_t)kMenuCapacity);
        long count = kMenuCapacity, ticked = -1;
        char *enabled = nullptr;
        o.getSectionCellMenu(sect, row, col, &count, items.data(), &enabled, &ticked);
        count = std::clamp(count, 0L, kMenuCapacity);
        items.resize((size_t)count);
        if (count >= 2) {
            // Ids are the item index plus one, because JUCE returns 0 for a dismissed menu. A
            // separator uses up its index: A, -, B gives ids 1 and 3, so result - 1 still finds B
            // at index 2.
            for (long i = 0; i < count; ++i) {
                const juce::String t = atomText(items[(size_t)i]);
                if (t == "-")
                    menu.addSeparator();
                else
                    menu.addItem((int)i + 1, t, !enabled || enabled[i] != 0, i == ticked);
            }
        }
        // The flags are freed before the early return below, which leaves without a menu when
        // there are fewer than two items to choose from.
        if (enabled)
            sysmem_freeptr(enabled);
        if (count < 2)
            return;
        position = (int)ticked;
    }

    // Raised for as long as the menu is up: mouseDown in the menu and colour cells asks for it and
    // opens nothing more meanwhile.
    o.setMenuShowing(true);
    jpopupmenu_setstandardstyle_forjucemenu(&menu, 1, nullptr, 0);
    juce::Rectangle<int> at = getScreenBounds();
    // With a known position the rectangle is worked out for that item; otherwise the menu hangs
    // from the cell's lower left corner.
    if (position != -1)
        calculateScreenRect(at, position, 0);
    else
        at = juce::Rectangle<int>(at.getX(), at.getBottom(), 0, 0);
    // Blocks until the user chooses or dismisses. On dismissal, or if the cell was deleted
    // meanwhile, nothing is stored and no change is begun.
    const int result = menu.showAt(at);
    o.setMenuShowing(false);
    if (result == 0 || !alive)
        return;

    o.notifyBeginChange(sect, row, col);
    // With bit 0x1 the cell stores the item's index, so choosing the third item stores 2. A plain
    // menu stores the item's atom, and a font menu decodes the id given by buildFontMenu.
    if (options & 0x1) {
        o.setSectionCellIntegerValue(sect, row, col, result - 1);
    } else if (!(options & 0x2)) {
        if (result - 1 < (int)items.size())
            o.setSectionCellValues(sect, row, col, 1, &items[(size_t)(result - 1)]);
    } else {
        const bool clear = (options & 0x20) != 0;
        t_atom a;
        bool set = false;
        if (result == 1) {
            jdataview_updatefontpanelforclient(o.getDataView(), 1);
        } else if (clear && result == 2) {
            atom_setsym(&a, gensym(""));
            // This id has to be tested before the favourites, whose range from 1000 upwards would
            // otherwise take it in.
            set = true;
        } else if (result == 2000) {
            t_atom av[kMenuCapacity];
            long count = kMenuCapacity;
            if (o.getSectionCellValues(sect, row, col, &count, av) == 0 && count > 0)
                fontpanel_addfavorite(atom_getsym(av));
        } else if (result <= 999) {
            // Undoes the numbering of buildFontMenu. With a Clear item, id 5 gives 5 - 2 - 1 = 2,
            // the third recent font. recentFonts and favoriteFonts are the lists saved when the
            // menu was built, so the id matches what the user saw even if the font panel's lists
            // have changed since.
            const int i = result - 2 - (clear ? 1 : 0);
            if (i >= 0 && i < (int)recentFonts.size()) {
                atom_setsym(&a, recentFonts[(size_t)i]);
                set = true;
            }
        } else if (result >= 1000) {
            const int i = result - 1000;
            if (i >= 0 && i < (int)favoriteFonts.size()) {
                atom_setsym(&a, favoriteFonts[(size_t)i]);
                set = true;
            }
        }
        if (set)
            o.setSectionCellValues(sect, row, col, 1, &a);
    }
    o.notifyEndChange(sect, row, col);
    if (alive) {
        // Reads the value back from the owner, which may have stored something other than what was
        // chosen.
        setState();
        repaint();
    }
}

// Fills the menu and returns the place of the current font for the caller to line up with, or -1
// if it is not among the recent ones. Ids: 1 shows the font panel, 2 is Clear if offered, recent
// fonts follow, favourites start at 1000 and 2000 adds a favourite. openMenu decodes the same
// numbers, so the two must change together.
int MenuCustomComponent::buildFontMenu(juce::PopupMenu &menu, t_symbol *current)
{
    const bool clear = (options & 0x20) != 0;
    const int extra = clear ? 1 : 0;
    menu.addItem(1, juce::String::fromUTF8(str_tr("Show Fonts")), !(options & 0x10));
    if (clear)
        menu.addItem(2, juce::String::fromUTF8(str_tr("Clear")));
    // Done before the recent list is read, so that the current font can turn up in it.
    if (current)
        fontpanel_addrecent(current);

    int position = -1;
    // Copies the sorted keys out before the key array goes back to the dictionary. The symbols
    // themselves are interned and stay valid. A null dictionary or a failed query gives an empty
    // list.
    auto keysOf = [](t_dictionary *d) {
        std::vector<t_symbol *> out;
        long n = 0;
        t_symbol **keys = nullptr;
        if (d && dictionary_getkeys(d, &n, &keys) == 0 && keys) {
            symbolarray_sort(n, keys);
            out.assign(keys, keys + n);
            dictionary_freekeys(d, n, keys);
        }
        return out;
    };

    recentFonts = keysOf(fontpanel_getrecent());
    if (!recentFonts.empty()) {
        menu.addSeparator();
        menu.addSectionHeader(juce::String::fromUTF8(str_tr("Recently Used")) + ":");
        for (size_t i = 0; i < recentFonts.size(); ++i) {
            const bool isCurrent = recentFonts[i] == current;
            menu.addItem((int)i + 2 + extra, juce::String::fromUTF8(recentFonts[i]->name), true, isCurrent);
            // The position is one more than the id: without a Clear item the first recent font has
            // id 2 and position 3.
            if (isCurrent)
                position = (int)i + 3 + extra;
        }
    }

    favoriteFonts = keysOf(fontpanel_getfavorites());
    // Comparing pointers is enough, because equal names share one symbol.
    const bool currentIsFavourite =
        current && std::find(favoriteFonts.begin(), favoriteFonts.end(), current) != favoriteFonts.end();
    if (!favoriteFonts.empty()) {
        menu.addSeparator();
        menu.addSectionHeader(juce::String::fromUTF8(str_tr("Favorites")) + ":");
        for (size_t i = 0; i < favoriteFonts.size(); ++i)
            menu.addItem(1000 + (int)i, juce::String::fromUTF8(favoriteFonts[i]->name));
        if (current && !currentIsFavourite)
            menu.addSeparator();
    }
    // Offered only for a current font that has a name and is not yet a favourite.
    if (current && !currentIsFavourite && current->name[0]) {
        char text[1024];
        snprintf_tr(text, sizeof text, "Add %s to Favorites", current->name);
        menu.addItem(2000, juce::String::fromUTF8(text));
    }
    return position;
}

} // namespace kiv
