#include "SectionedListBox.h"

#include "SectionedRows.h"
#include "kiv/translation.h"

namespace kiv {

// ---- model defaults ----

int HierarchicalListBoxModel::getNumExtraRowsForSection(void *section)
{
    int n = getNumRowsForSection(section);
    int d = getSectionDefaultShowingItemCount(section);
    return (d != 0 && d < n) ? n - d : 0;
}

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

juce::Colour HierarchicalListBoxModel::getSectionItemBackgroundColour(void *, int row, bool selected)
{
    if (selected)
        return juce::Colour(0xFFADD8E6);
    return (row & 1) ? juce::Colour(0xFFFFFFFF) : juce::Colour(0xFFF5F5F5);
}

void HierarchicalListBoxModel::drawDisclosureTriangle(void *section, juce::Graphics &g, int, int height, bool open,
                                                      bool selected, bool keepColour)
{
    float c = (float)height * 0.5f;
    juce::Path triangle;
    if (open)
        triangle.addTriangle(9.0f, c - 4.0f, 13.5f, c + 4.0f, 18.0f, c - 4.0f);
    else
        triangle.addTriangle(10.0f, c - 4.5f, 17.0f, c, 10.0f, c + 4.5f);
    if (!keepColour)
        g.setColour(getSectionHeaderTextColour(section, selected));
    g.fillPath(triangle);
}

void HierarchicalListBoxModel::drawMoreOrLess(void *section, juce::Graphics &g, int width, int height)
{
    juce::String text = getSectionHeaderShowMoreText(section);
    int w = g.getCurrentFont().getStringWidth(text);
    g.drawText(text, width - 5 - w, 0, w + 5, height, juce::Justification::centredLeft, true);
}

// ---- list box ----

HierarchicalListBox::HierarchicalListBox(juce::String const &name, HierarchicalListBoxModel *model)
    : juce::ListBox(name, nullptr), model_(model)
{
    // The model base is built after the list box base: hand it over only now.
    juce::ListBox::setModel(this);
    if (model_ != nullptr)
        setRowHeight(model_->getRowHeight());
    colourChanged();
}

HierarchicalListBox::~HierarchicalListBox()
{
    // The list box base outlives this part of the object; it must not call back into it.
    juce::ListBox::setModel(nullptr);
}

void HierarchicalListBox::setModel(HierarchicalListBoxModel *model)
{
    if (model == model_)
        return;
    model_ = model;
    if (model_ != nullptr)
        setRowHeight(model_->getRowHeight());
    repaint();
    updateContent();
}

int HierarchicalListBox::getNumRows()
{
    return model_ != nullptr ? sectioned::numRows(*model_) : 0;
}

int HierarchicalListBox::sectionRowCount(void *section)
{
    return model_ != nullptr ? sectioned::sectionRowCount(*model_, section) : 0;
}

void HierarchicalListBox::rowToSectionAndRow(int row, void *&section, int &rowInSection, bool &isHeader)
{
    isHeader = false;
    section = nullptr;
    if (model_ != nullptr)
        sectioned::rowToSectionAndRow(*model_, row, section, rowInSection, isHeader);
}

void HierarchicalListBox::sectionAndRowToRow(void *section, int rowInSection, int &row)
{
    row = model_ != nullptr ? sectioned::sectionAndRowToRow(*model_, section, rowInSection) : 0;
}

juce::SparseSet<int> HierarchicalListBox::transformRows(juce::SparseSet<int> const &rows, void *&section)
{
    section = nullptr;
    if (model_ == nullptr)
        return {};
    return sectioned::transformRows(*model_, rows, section);
}

void HierarchicalListBox::scrollToSectionHeader(void *section)
{
    if (model_ != nullptr)
        sectioned::scrollToSectionHeader(*this, *model_, section);
}

void HierarchicalListBox::setHeaderOpen(void *section, bool open)
{
    if (model_ == nullptr || section == nullptr)
        return;
    model_->sectionSetOpen(section, open);
    model_->sectionOpeningChanged(section);
    updateContent();
    repaint();
}

void HierarchicalListBox::toggleHeaderOpen(void *section)
{
    if (model_ != nullptr && section != nullptr)
        setHeaderOpen(section, !model_->isSectionOpen(section));
}

void HierarchicalListBox::toggleMoreOrLess(void *section)
{
    if (model_ == nullptr || section == nullptr)
        return;
    model_->sectionSetShowsAll(section, !model_->sectionShowsAll(section));
    model_->sectionShowingAllChanged(section);
    updateContent();
    repaint();
}

void HierarchicalListBox::selectPrevious()
{
    if (model_ != nullptr)
        sectioned::selectPrevious(*this, *model_, model_->getSelectionIsCircular(), model_->getTopIsSelectable());
}

void HierarchicalListBox::selectNext()
{
    if (model_ != nullptr)
        sectioned::selectNext(*this, *model_, model_->getSelectionIsCircular(), model_->getTopIsSelectable());
}

void HierarchicalListBox::listBoxItemClicked(int row, juce::MouseEvent const &e)
{
    void *section = nullptr;
    int r = 0;
    bool header = false;
    rowToSectionAndRow(row, section, r, header);
    if (section == nullptr)
        return;
    if (!header) {
        model_->sectionItemClicked(section, r, e);
        return;
    }
    if (model_->sectionHeaderClicked(section, e))
        return;
    if (e.x <= 17)
        toggleHeaderOpen(section);
    else if (model_->sectionShowsMoreOrLess(section) != 0)
        toggleMoreOrLess(section);
}

void HierarchicalListBox::listBoxItemDoubleClicked(int row, juce::MouseEvent const &e)
{
    void *section = nullptr;
    int r = 0;
    bool header = false;
    rowToSectionAndRow(row, section, r, header);
    if (section == nullptr)
        return;
    if (header)
        toggleHeaderOpen(section);
    else
        model_->sectionItemDoubleClicked(section, r, e);
}

void HierarchicalListBox::selectedRowsChanged(int lastRowSelected)
{
    void *section = nullptr;
    int r = 0;
    bool header = false;
    rowToSectionAndRow(lastRowSelected, section, r, header);
    if (section != nullptr && !header)
        model_->selectedRowsChangedInSection(section, r);
}

juce::Component *HierarchicalListBox::refreshComponentForRow(int row, bool selected, juce::Component *existing)
{
    void *section = nullptr;
    int r = 0;
    bool header = false;
    rowToSectionAndRow(row, section, r, header);
    if (section != nullptr && !header)
        return model_->refreshComponentForSectionRow(section, r, selected, existing);
    delete existing;
    return nullptr;
}

juce::var HierarchicalListBox::getDragSourceDescription(juce::SparseSet<int> const &rows)
{
    void *section = nullptr;
    juce::SparseSet<int> converted = transformRows(rows, section);
    if (section == nullptr)
        return juce::String();
    return model_->getSectionDragSourceDescription(section, converted);
}

bool HierarchicalListBox::otherKeyPressed(juce::KeyPress const &key, int lastRowSelected)
{
    if (key.isKeyCode(juce::KeyPress::upKey)) {
        selectPrevious();
        return true;
    }
    if (key.isKeyCode(juce::KeyPress::downKey)) {
        selectNext();
        return true;
    }
    return model_ != nullptr && model_->otherKeyPressed(key, lastRowSelected);
}

void HierarchicalListBox::paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected)
{
    void *section = nullptr;
    int r = 0;
    bool header = false;
    rowToSectionAndRow(row, section, r, header);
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
        int w = bold.getStringWidth(name);
        g.setFont(font);
        g.drawText(" " + description, 36 + w, 0, width - 36 - w, height, juce::Justification::centredLeft, true);
    }
}

bool HierarchicalListBox::keyPressed(juce::KeyPress const &key) { return sectioned::offerKeys<juce::ListBox>(*this, key); }

void HierarchicalListBox::paint(juce::Graphics &g)
{
    juce::ListBox::paint(g);
    sectioned::paintBehindRows(*this, g);
}

void HierarchicalListBox::colourChanged()
{
    juce::ListBox::colourChanged();
    getViewport()->setOpaque(false);
}

} // namespace kiv
