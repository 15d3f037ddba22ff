// The base of the data view cell components.
#include "DataTableCell.h"

namespace kiv {

// Entering or leaving any child of a cell component counts as entering or
// leaving the cell.
class DataTableComponent::MouseForwarder : public juce::MouseListener {
public:
    explicit MouseForwarder(DataTableComponent &c) : cell(c) {}
    void mouseEnter(const juce::MouseEvent &e) override
    {
        // The listener is registered with nested children included, so it hears the cell's own
        // events too. Those already reach mouseEnter directly, and without this test the owner
        // would be told twice. A child's event is converted to cell coordinates first.
        if (e.eventComponent != &cell)
            cell.mouseEnter(e.getEventRelativeTo(&cell));
    }
    void mouseExit(const juce::MouseEvent &e) override
    {
        if (e.eventComponent != &cell)
            cell.mouseExit(e.getEventRelativeTo(&cell));
    }

private:
    DataTableComponent &cell;
};

// Options are only stored here. The cell stays at a null section, row 0 and column 0 until
// setSectionRowAndColumn places it.
DataTableComponent::DataTableComponent(DataTableCellOwner &o, int opts) : owner(o), options(opts)
{
    mouseListener = std::make_unique<MouseForwarder>(*this);
    addMouseListener(mouseListener.get(), true);
}

DataTableComponent::~DataTableComponent()
{
    removeMouseListener(mouseListener.get());
    mouseListener.reset();
    // Component members of derived classes are already destroyed and detached by now, so this
    // deletes only children still attached, which must be heap-allocated and owned by nobody else.
    deleteAllChildren();
}

void DataTableComponent::notifyClicked()
{
    owner.notifySectionCellClicked(section, rowIndex, columnId);
}

void DataTableComponent::notifyContextualClicked()
{
    owner.notifySectionCellContextualClicked(section, rowIndex, columnId);
}

void DataTableComponent::mouseEnter(const juce::MouseEvent &e)
{
    owner.mouseEnteredSectionCell(section, rowIndex, columnId, e);
}

void DataTableComponent::mouseExit(const juce::MouseEvent &e)
{
    owner.mouseExitedSectionCell(section, rowIndex, columnId, e);
}

void DataTableComponent::paint(juce::Graphics &g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(juce::Colours::black.withAlpha(0.2f));
    g.fillRect(w - 1, 0, 1, h);
    if (owner.shouldDrawBottomLine(section, rowIndex, columnId))
        g.fillRect(0, h - 1, w, 1);
}

void DataTableComponent::setSectionRowAndColumn(void *s, int row, int column)
{
    section = s;
    rowIndex = row;
    columnId = column;
    // Comes last because a kind's setState may read the three fields just set.
    setState();
}

void DataTableComponent::labelWentAway()
{
    labelGoneTime = juce::Time::getApproximateMillisecondCounter();
    labelEverWentAway = true;
}

bool DataTableComponent::labelJustWentAway() const
{
    if (!labelEverWentAway)
        return false;
    // Unsigned subtraction survives the counter's wrap: gone at 4294967290 and now 10 gives 16,
    // which is under 50.
    return juce::Time::getApproximateMillisecondCounter() - labelGoneTime < 50;
}

void DataTableComponent::drawArrows(juce::Graphics &g, int x)
{
    // Integer halving: height 21 gives m = 10, so the up arrow spans y 6 to 9 and the down arrow
    // 11 to 14.
    const float m = (float)(getHeight() / 2);
    const float fx = (float)x;
    g.setColour(juce::Colour::fromRGBA(100, 100, 100, 255).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    juce::Path p;
    p.addTriangle(fx, m - 1, fx + 6, m - 1, fx + 3, m - 4);
    p.addTriangle(fx, m + 1, fx + 6, m + 1, fx + 3, m + 4);
    g.fillPath(p);
}

void DataTableComponent::calculateScreenRect(juce::Rectangle<int> &rect, int index, int xOffset)
{
    // With no item to align, rect keeps even its x, and xOffset is not applied.
    if (index == -1)
        return;
    int itemHeight = 0, itemWidth = 0;
    juce::LookAndFeel::getDefaultLookAndFeel().getIdealPopupMenuItemSize("Foo", false, -1, itemWidth, itemHeight);
    rect.setX(rect.getX() + xOffset);
    // With y 200, index 3 and items 22 high, the new y is 200 - 66 - 2 = 132.
    rect.setY(rect.getY() - index * itemHeight - 2);
    rect.setHeight(1);
}

} // namespace kiv
