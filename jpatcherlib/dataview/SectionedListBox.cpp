/*
 * Paints the rows of a sectioned list and routes its clicks and keys to the model. Each row
 * handler first maps the flat row to a section and a row inside it, then follows a header or an
 * item path. When painting and on header clicks the model goes first, and the default runs only if
 * it declines. Toggling a section changes the model's state and then refreshes the list, so no row
 * layout is cached here.
 */
#include "SectionedListBox.h"

#include "kiv/translation.h"

namespace kiv {

// ---- model defaults ----

juce::String HierarchicalListBoxModel::getSectionHeaderShowMoreText(void *section)
{
    return juce::String::fromUTF8(str_tr(sectionShowsAll(section) ? "Show Less" : "Show More"));
}

void HierarchicalListBoxModel::getSectionItem(void *, int, juce::Image &icon, juce::String &name,
                                              juce::String &description)
{
    icon = juce::Image();
    name = juce::String();
    description = juce::String();
}

void HierarchicalListBoxModel::drawDisclosureTriangle(void *section, juce::Graphics &g, int, int height, bool open,
                                                      bool selected, bool keepColour)
{
    if (!keepColour)
        g.setColour(getSectionHeaderTextColour(section, selected));
    g.fillPath(sectioned::disclosureTriangle(height, open));
}

void HierarchicalListBoxModel::drawMoreOrLess(void *section, juce::Graphics &g, int width, int height)
{
    juce::String text = getSectionHeaderShowMoreText(section);
    // Measured in the current font, so the caller sets the header font first. With width 200 and
    // text 60 wide, the text starts at 135, leaving 5 pixels at the right edge.
    int w = g.getCurrentFont().getStringWidth(text);
    g.drawText(text, width - 5 - w, 0, w + 5, height, juce::Justification::centredLeft, true);
}

// ---- list box ----

HierarchicalListBox::HierarchicalListBox(juce::String const &name, HierarchicalListBoxModel *model)
    : SectionedBox(name, model)
{
    // A non-null model is asked for its row height here, so it must be ready for calls before it
    // is passed in.
    becomeOwnModel();
}

HierarchicalListBox::~HierarchicalListBox()
{
    // The list box base outlives this part of the object; it must not call back into it.
    juce::ListBox::setModel(nullptr);
}

void HierarchicalListBox::listBoxItemClicked(int row, juce::MouseEvent const &e)
{
    // A null section covers both a missing model and a row outside every section, so model_ needs
    // no check of its own below.
    const auto [section, r, header] = placeOf(row);
    if (section == nullptr)
        return;
    if (!header) {
        model_->sectionItemClicked(section, r, e);
        return;
    }
    if (model_->sectionHeaderClicked(section, e))
        return;
    // To the right of the triangle strip the whole header acts as the more/less control, even
    // where its text is not drawn.
    if (e.x <= 17)
        toggleHeaderOpen(section);
    else if (model_->sectionShowsMoreOrLess(section) != 0)
        toggleMoreOrLess(section);
}

void HierarchicalListBox::listBoxItemDoubleClicked(int row, juce::MouseEvent const &e)
{
    const auto [section, r, header] = placeOf(row);
    if (section == nullptr)
        return;
    if (header)
        toggleHeaderOpen(section);
    else
        model_->sectionItemDoubleClicked(section, r, e);
}

juce::Component *HierarchicalListBox::refreshComponentForRow(int row, bool selected, juce::Component *existing)
{
    // For an item row the model takes over the existing component and must reuse or delete it.
    if (const sectioned::RowPlace p = placeOf(row); p.isItem())
        return model_->refreshComponentForSectionRow(p.section, p.row, selected, existing);
    // A reused row may still carry an item's component when it becomes a header or falls past the
    // end.
    delete existing;
    return nullptr;
}

bool HierarchicalListBox::otherKeyPressed(juce::KeyPress const &key, int lastRowSelected)
{
    // Up and Down count as used even when the selection cannot move, so the model never receives
    // them here.
    if (stepSelection(key))
        return true;
    return model_ != nullptr && model_->otherKeyPressed(key, lastRowSelected);
}

void HierarchicalListBox::paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected)
{
    const auto [section, r, header] = placeOf(row);
    if (section == nullptr)
        return;
    HierarchicalListBoxModel &m = *model_;

    if (header) {
        if (m.paintSectionHeader(section, g, width, height, selected))
            return;
        g.fillAll(m.getSectionHeaderBackgroundColour(section, m.sectionHeaderIsSelectable(section) && selected));
        bool open = m.isSectionOpen(section);
        m.drawDisclosureTriangle(section, g, width, height, open, selected, false);
        g.setFont(m.getSectionHeaderFont(section));
        g.setColour(m.getSectionHeaderTextColour(section, selected));
        juce::String label = m.getSectionHeaderName(section);
        if (m.getSectionHeaderShowItemCount(section))
            label << " (" << m.getNumRowsForSection(section) << ")";
        g.drawText(label, 23, 0, width - 23, height, juce::Justification::centredLeft, true);
        // The control is left out when it would overlap the label: at width 200 with a label of
        // 100, 77 pixels remain, so text of 60 is drawn and text of 80 is not.
        if (open && m.sectionShowsMoreOrLess(section) != 0) {
            juce::Font font = g.getCurrentFont();
            int textWidth = font.getStringWidth(m.getSectionHeaderShowMoreText(section));
            if (textWidth < (width - 23) - font.getStringWidth(label))
                m.drawMoreOrLess(section, g, width, height);
        }
        return;
    }

    if (m.paintSectionRowItem(section, r, g, width, height, selected))
        return;
    g.fillAll(m.getSectionItemBackgroundColour(section, r, selected));
    juce::Font font = m.getSectionItemFont(section, r);
    g.setColour(m.getSectionItemTextColour(section, r, selected));
    juce::Image icon;
    juce::String name, description;
    m.getSectionItem(section, r, icon, name, description);
    if (icon.isValid())
        g.drawImageAt(icon, 16, 4);
    juce::Font bold = font.boldened();
    g.setFont(bold);
    g.drawText(name, 36, 0, width - 36, height, juce::Justification::centredLeft, true);
    if (description.isNotEmpty()) {
        // The name was painted in bold, so the description's offset needs the bold width.
        int w = bold.getStringWidth(name);
        g.setFont(font);
        g.drawText(" " + description, 36 + w, 0, width - 36 - w, height, juce::Justification::centredLeft, true);
    }
}

} // namespace kiv
