// The completion popup of an object box being typed, its description pane,
// and the link target of the descriptions.
#include "jpatcherlib/canvas/AutoCompletion.h"

#include <cstdint>
#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/dictfiles.h"
#include "kiv/markup.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace kiv {

namespace {

using kiv::objsys::as_method;

const juce::Colour kPaneColour(222, 228, 234);
// Height of the strip below the content. getBorderThickness reserves it and paint fills it, so
// both must use the same value.
constexpr int kResizeStrip = 20;

// Calls o's method for msg with the arguments, or answers fallback when o
// has none (no completion object answers nothing).
template <typename R, typename... A> R ask(t_object *o, const char *msg, R fallback, A... args)
{
    if (!o)
        return fallback;
    method m = object_getmethod(o, gensym(msg));
    if (!m)
        return fallback;
    // The argument types are deduced from the call and become the method's signature, so callers
    // must pass exactly the types the method takes; that is why some of them cast.
    return reinterpret_cast<R (*)(t_object *, A...)>(reinterpret_cast<void (*)()>(m))(o, args...);
}

void freeQuery(AutoCompletionComponent::_ACQuery &q)
{
    sysmem_freeptr(q.names);
    sysmem_freeptr(q.roles);
    // Resetting the struct drops the freed pointers, so freeing the same query again cannot
    // release them twice.
    q = {};
}

bool isBlank(juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Index of the first blank at or after from, or -1. "abc 12" gives 3, and callers take -1 to mean
// that the word runs to the end of the text.
int firstBlank(const juce::String &text, int from = 0)
{
    for (int i = from; i < text.length(); ++i)
        if (isBlank(text[i]))
            return i;
    return -1;
}

juce::String utf8(const char *text) { return juce::String::fromUTF8(text ? text : ""); }

// The link target of every description: clicked "object NAME" links open
// the class's reference page.
t_class *s_actantClass = nullptr;
t_object *s_actant = nullptr;

void *actant_new(symbol *) { return object_alloc(s_actantClass); }

// Parses the link's text into atoms and acts only on the word object followed by a symbol. "object
// 5" does nothing, since 5 parses as a number, and atoms after the second are ignored.
void actant_action(t_object *, const char *text)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!text || atom_setparse(&ac, &av, text) != KERNEL_ERR_NONE)
        return;
    if (ac >= 2 && atom_gettype(av) == A_SYM && atom_getsym(av) == gensym("object") && atom_gettype(av + 1) == A_SYM)
        openrefpage(atom_getsym(av + 1)->name);
    sysmem_freeptr(av);
}

// Runs for every new pane but makes the class and the target once. The two are tested separately,
// so if creating the target failed, a later call retries it without registering the class again.
void actantSetup()
{
    if (s_actant)
        return;
    if (!s_actantClass) {
        s_actantClass = class_new("autocompletion_actant", as_method(actant_new), nullptr, sizeof(t_object), nullptr,
                                  A_DEFSYM, 0);
        class_addmethod(s_actantClass, as_method(actant_action), "action", A_CANT, 0);
        class_register(CLASS_NOBOX, s_actantClass);
    }
    s_actant = static_cast<t_object *>(object_new(CLASS_NOBOX, gensym("autocompletion_actant")));
    // The markup layout class the descriptions are laid out by.
    markup_initclass();
}

} // namespace

// ---- the description pane ----

AutoCompletionContentComp::AutoCompletionContentComp(HierarchicalListBox *l, AutoCompletionComponent *)
    : list(l)
{
    // Must come first, because the markup component below is given the target this creates.
    actantSetup();
    if (list)
        addAndMakeVisible(list.getComponent());
    markup = std::make_unique<MarkupComponent>(s_actant, true);
    markup->setBorderSize(5);
    markup->setBackgroundColor(kPaneColour);
    markup->getLayout()->setJustification(juce::Justification::left);
    addAndMakeVisible(markup.get());
    elements = hashtab_new(0);
    // The "object %s" form matches what actant_action looks for, so a click on such an element can
    // open the reference page of the name it holds.
    t_markup_element *o = element_new(gensym("o"), gensym("object %s"), 1, 0, 0, 1, nullptr);
    // The element is stored as plain data and not as an object, so the destructor has to free it
    // by hand. If it cannot be stored, it is freed at once.
    if (elements && o)
        hashtab_storeflags(elements, gensym("o"), reinterpret_cast<t_object *>(o), OBJ_FLAG_DATA);
    else
        element_free(o);
}

AutoCompletionContentComp::~AutoCompletionContentComp()
{
    // The list belongs to the popup.
    if (list && list->getParentComponent() == this)
        removeChildComponent(list.getComponent());
    if (elements) {
        t_object *o = nullptr;
        // The element has to be fetched before the table is freed, as the table holds the only
        // pointer to it.
        if (hashtab_lookup(elements, gensym("o"), &o) == KERNEL_ERR_NONE)
            element_free(reinterpret_cast<t_markup_element *>(o));
        object_free(elements);
    }
}

void AutoCompletionContentComp::setDescriptionText(const char *text)
{
    MarkupLayoutStyle style{};
    style.face = gensym("Arial");
    style.size = 11;
    style.textcolor = {0, 0, 0, 1};
    style.linkbold = 0;
    style.linkunderline = 1;
    style.linkcolor = {0, 0, 1, 1};
    style.justification = 0;
    markup_layout_into(markup.get(), text ? text : "", reinterpret_cast<t_object *>(elements), style, nullptr, nullptr,
                       nullptr);
    markup->repaint();
}

// Joins the tokens of the finished layout, so the result is the text as shown and not the markup
// passed to setDescriptionText.
juce::String AutoCompletionContentComp::getDescriptionText() const
{
    juce::String shown;
    const TextLayout &l = markup->getLayout()->getTextLayout();
    for (int i = 0; i < l.getTokenCount(); ++i)
        shown += l.getToken(i).text;
    return shown;
}

void AutoCompletionContentComp::resized()
{
    const int w = getWidth(), h = getHeight();
    // The list gets all but the description's height and one pixel for the dividing line. In a
    // pane shorter than that its height is held at 0 and does not go negative.
    if (list)
        list->setBounds(0, 0, w, juce::jmax(0, h - (kDescriptionHeight + 1)));
    markup->setBounds(0, h - kDescriptionHeight, w, kDescriptionHeight);
}

void AutoCompletionContentComp::paint(juce::Graphics &g)
{
    const int w = getWidth(), h = getHeight();
    if (h < kDescriptionHeight + 1) {
        g.fillAll(juce::Colours::white);
        return;
    }
    g.setColour(kPaneColour);
    g.fillRect(0, h - (kDescriptionHeight + 1), w, kDescriptionHeight + 1);
    g.setColour(juce::Colours::darkgrey);
    g.drawLine(0.0f, float(h - kDescriptionHeight), float(w), float(h - kDescriptionHeight), 0.5f);
}

// ---- the popup ----

symbol *AutoCompletionComponent::nameSectionRefs[3] = {nullptr, nullptr, nullptr};
// These settings are static, so sections opened or closed in one popup stay that way in the next
// one.
bool AutoCompletionComponent::textCompletionOpen = true;
bool AutoCompletionComponent::nameMatchOpen = true;
bool AutoCompletionComponent::descriptionsTagsOpen = true;
bool AutoCompletionComponent::argumentsOpen = true;
bool AutoCompletionComponent::attributesOpen = true;
bool AutoCompletionComponent::textCompletionShowsAll = true;
bool AutoCompletionComponent::nameMatchShowsAll = false;
bool AutoCompletionComponent::descriptionsTagsShowsAll = false;
// Content size last chosen by the user, shared by all popups. While both are 0, updateList derives
// a size from the number of rows.
int AutoCompletionComponent::windowHSize = 0;
int AutoCompletionComponent::windowVSize = 0;

AutoCompletionComponent::AutoCompletionComponent(juce::TextEditor *e, t_object *co)
    : juce::ResizableWindow(juce::String(), false), juce::ComponentMovementWatcher(e), editor(e), completionobject(co)
{
    // The section handles are interned symbols compared by address, so they need to be looked up
    // only once for all popups.
    if (!nameSectionRefs[0]) {
        nameSectionRefs[0] = gensym("text_completion");
        nameSectionRefs[1] = gensym("name_matches");
        nameSectionRefs[2] = gensym("descriptions_tags");
    }
    setOpaque(true);
    setResizeLimits(250, 150, 5000, 5000);
    if (editor)
        editor->addListener(this);
    // The keyboard must stay with the editor: when it loses the focus, textEditorFocusLost removes
    // the list.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setBroughtToFrontOnMouseClick(false);
    addMouseListener(this, true);
    setResizable(true, true);
    setBackgroundColour(juce::Colours::white);
    if (editor) {
        topLevel = editor->getTopLevelComponent();
        // The window around the editor is listened to as well, because moving it carries the
        // editor away from the popup.
        if (topLevel && topLevel.getComponent() != editor.getComponent())
            topLevel->addComponentListener(this);
    }
}

AutoCompletionComponent::~AutoCompletionComponent()
{
    if (topLevel)
        topLevel->removeComponentListener(this);
    // The list uses this object as its model, so it goes while the queries and the info arrays
    // still exist.
    removeListBox();
    if (editor)
        editor->removeListener(this);
    clearContentComponent();
    freeQuery(textcompletion);
    freeQuery(namematches);
    freeQuery(descriptionstags);
    freeInfo();
}

juce::Point<int> AutoCompletionComponent::defaultContentSize(int rows)
{
    // The row count is held between 7 and 10: 3 rows get the height of 7, and 25 rows get the
    // height of 10. The width is fixed.
    return {350, juce::jlimit(7, 10, rows) * kRowHeight + 67};
}

// ---- completing ----

void AutoCompletionComponent::tryToComplete(bool fill)
{
    // Runs on typing: the completion object says which kind of token the caret is in, and that
    // mode picks names (0), arguments (1) or attributes (2). With fill set, name mode also writes
    // the best match into the editor.
    if (!editor)
        return;
    const juce::String text = editor->getText();
    if (text.isEmpty()) {
        removeListBox();
        return;
    }
    const std::string bytes = text.toStdString();
    const int caret = editor->getCaretPosition();
    // The editor counts characters but the completion object counts UTF-8 bytes. A caret after one
    // "é" is at character 1 and byte 2.
    const long caretBytes = long(text.substring(0, caret).getNumBytesAsUTF8());
    const char *token = nullptr;
    // Without a completion object or a tokenmode method the answer is 0, so the text is treated as
    // a name.
    const long answered = ask<long>(completionobject, "tokenmode", 0L, bytes.c_str(), caretBytes, &token);
    const unsigned previous = mode;
    mode = unsigned(answered);
    const juce::String rest = token ? utf8(token) : text.trimStart();
    // The selected row and its description belong to the previous mode's sections, which are about
    // to be replaced.
    if (mode != previous && listbox)
        clearSelectionAndDescription();
    if (rest.isEmpty()) {
        removeListBox();
        return;
    }
    switch (mode) {
    case 2:
        attributeCompletion(rest, previous);
        break;
    case 1:
        argumentCompletion(rest, previous);
        break;
    case 0:
        nameCompletion(rest);
        // Has to follow nameCompletion, which refreshes the matches and the typed text that
        // autofill compares.
        if (fill)
            autofill();
        break;
    default:
        break;
    }
}

// Looks up the first word in three ways, one query for each section. The kind number is also the
// section's index, so the order here must agree with nameSectionRefs and queryFor.
void AutoCompletionComponent::nameCompletion(const juce::String &text)
{
    const int blank = firstBlank(text);
    const std::string word = (blank < 0 ? text : text.substring(0, blank)).toStdString();
    // Results are collected in locals first, so the stored queries are replaced only when at least
    // one lookup found something.
    _ACQuery q[3];
    bool any = false;
    for (long kind = 0; kind < 3; ++kind) {
        ask<long>(completionobject, "autocompletion_query", 0L, word.c_str(), kind, &q[kind].count, &q[kind].names,
                  &q[kind].roles);
        // An answer lacking names or roles counts as no match, because rows read both arrays at
        // the same index.
        if (q[kind].count <= 0 || !q[kind].names || !q[kind].roles) {
            sysmem_freeptr(q[kind].names);
            sysmem_freeptr(q[kind].roles);
            q[kind] = {};
        }
        any = any || q[kind].count > 0;
    }
    if (any) {
        freeQuery(textcompletion);
        freeQuery(namematches);
        freeQuery(descriptionstags);
        // Copying the structs hands their arrays over to the members; the locals must not be freed
        // after this.
        textcompletion = q[0];
        namematches = q[1];
        descriptionstags = q[2];
    }
    updateList(text, any);
}

void AutoCompletionComponent::argumentCompletion(const juce::String &text, unsigned previousMode)
{
    const int blank = firstBlank(text);
    fetchNameInfo(blank < 0 ? text : text.substring(0, blank));
    // Every name begins with the empty prefix, so all attributes that have a name are marked here.
    attributeprefix.clear();
    markAttributes();
    updateList(text, hasinfo);
    // The sections are set only on entering this mode. Later keystrokes leave them alone, so a
    // section the user opened or closed stays as it is.
    if (previousMode != 1) {
        argumentsOpen = true;
        attributesOpen = false;
        if (listbox)
            listbox->updateContent();
    }
}

void AutoCompletionComponent::attributeCompletion(const juce::String &text, unsigned previousMode)
{
    const int blank = firstBlank(text);
    fetchNameInfo(blank < 0 ? text : text.substring(0, blank));
    // Takes the word after the last @ as the filter: "foo @fr 3" leaves "fr 3", which is then cut
    // at the blank to "fr".
    juce::String prefix = text.fromLastOccurrenceOf("@", false, false);
    if (const int b = firstBlank(prefix); b >= 0)
        prefix = prefix.substring(0, b);
    attributeprefix = prefix;
    markAttributes();
    updateList(text, hasinfo);
    if (previousMode != 2) {
        argumentsOpen = false;
        attributesOpen = true;
        if (listbox)
            listbox->updateContent();
    }
}

void AutoCompletionComponent::fetchNameInfo(const juce::String &name)
{
    // The info of the last name is kept, so typing on within its arguments does not ask again.
    // removeListBox clears the name, which forces a new request.
    if (infoname == name && infoname.isNotEmpty())
        return;
    freeInfo();
    symbol *s = gensym(name.toRawUTF8());
    ask<long>(completionobject, "getargumentinfo", 0L, s, &argumentcount, &argumentinfo);
    ask<long>(completionobject, "getattributeinfo", 0L, s, &attributecount, &attributeinfo);
    // A count without an array is set to 0, because the loops and the row checks rely on the count
    // alone.
    if (!argumentinfo)
        argumentcount = 0;
    if (!attributeinfo)
        attributecount = 0;
    infoname = name;
    hasinfo = argumentcount > 0 || attributecount > 0;
}

void AutoCompletionComponent::freeInfo()
{
    sysmem_freeptr(argumentinfo);
    sysmem_freeptr(attributeinfo);
    argumentinfo = nullptr;
    attributeinfo = nullptr;
    // The counts must fall together with the arrays, or the row lookups would index freed memory.
    argumentcount = attributecount = markedcount = 0;
}

// Marks the attributes whose name starts with the typed prefix, ignoring case, and counts them.
// That count is the number of rows in the section, so this must run whenever the prefix or the
// info changes.
void AutoCompletionComponent::markAttributes()
{
    markedcount = 0;
    for (long i = 0; i < attributecount; ++i) {
        t_jnewobj_attribute &a = attributeinfo[i];
        const bool marked = a.name && utf8(a.name->name).startsWithIgnoreCase(attributeprefix);
        a.mark = marked ? 1 : 0;
        markedcount += marked ? 1 : 0;
    }
}

t_jnewobj_attribute *AutoCompletionComponent::markedAttribute(int row) const
{
    for (long i = 0; i < attributecount; ++i)
        if (attributeinfo[i].mark && row-- == 0)
            return &attributeinfo[i];
    return nullptr;
}

void AutoCompletionComponent::autofill()
{
    if (mode != 0 || !listbox || !editor || textcompletion.count <= 0)
        return;
    // The first match is the default, but a name equal to the typed text wins; its extra length is
    // then 0 and nothing is filled in.
    symbol *best = textcompletion.names[0];
    for (long i = 0; i < textcompletion.count; ++i)
        if (textcompletion.names[i] && utf8(textcompletion.names[i]->name) == typedtext) {
            best = textcompletion.names[i];
            break;
        }
    if (!best)
        return;
    const int longer = utf8(best->name).length() - typedtext.length();
    if (longer <= 0)
        return;
    const int caret = nameAutocomplete(best, false);
    if (caret >= 0 && editor) {
        // Only the added letters are selected, so the next key typed replaces them. With "met"
        // completed to "metro" and the caret at 3, the selection runs from 3 to 5.
        editor->setHighlightedRegion({caret, caret + longer});
        autofilled = true;
    }
}

// ---- the list ----

void AutoCompletionComponent::updateList(const juce::String &text, bool show)
{
    if (!show) {
        removeListBox();
        return;
    }
    showListBox();
    // Has to be set before the content updates and before autofill runs, and topWasSelected later
    // restores the editor from it.
    typedtext = text;
    listbox->updateContent();
    listbox->scrollToSectionHeader(getSectionAtIndex(0));
    // A size chosen by the user takes precedence over the one worked out from the rows.
    if (windowHSize != 0 || windowVSize != 0) {
        setContentSize(windowHSize, windowVSize);
    } else {
        const juce::Point<int> size = defaultContentSize(listbox->getNumRows());
        setContentSize(size.x, size.y);
    }
}

void AutoCompletionComponent::setContentSize(int w, int h)
{
    // While this is set, resized does not take the new size for one chosen by the user.
    sizingItself = true;
    setContentComponentSize(w, h);
    sizingItself = false;
}

void AutoCompletionComponent::showListBox()
{
    if (!listbox) {
        listbox = new HierarchicalListBox(juce::String(), this);
        descriptionpane = new AutoCompletionContentComp(listbox, this);
        sizingItself = true;
        // The window owns the pane. removeListBox deletes only the list, so an earlier pane stays
        // until this call replaces it.
        setContentOwned(descriptionpane, false);
        sizingItself = false;
        listbox->setWantsKeyboardFocus(false);
        listbox->setMouseClickGrabsKeyboardFocus(false);
        if (juce::Viewport *v = listbox->getViewport()) {
            v->setWantsKeyboardFocus(false);
            v->setMouseClickGrabsKeyboardFocus(false);
            v->setScrollBarsShown(true, false);
        }
        listbox->setRowHeight(kRowHeight);
    }
    if (!isOnDesktop()) {
        // The position is set before the window is shown, so that it appears directly in its place
        // under the editor.
        adjustWindowPosition();
        addToDesktop(getDesktopWindowStyleFlags());
        setAlwaysOnTop(true);
        setVisible(true);
    }
}

void AutoCompletionComponent::removeListBox()
{
    // Forgetting the name makes the next completion fetch its info again. The arrays themselves
    // stay until fetchNameInfo or the destructor frees them.
    hasinfo = false;
    infoname.clear();
    if (listbox) {
        delete listbox;
        listbox = nullptr;
    }
    if (isOnDesktop())
        removeFromDesktop();
    setVisible(false);
}

void AutoCompletionComponent::adjustWindowPosition()
{
    if (!editor)
        return;
    const juce::Point<int> p = editor->getScreenPosition();
    // The height is kept so that notifyTextChanged can tell when the editor has grown or shrunk
    // and the popup must move with it.
    editorheight = editor->getHeight();
    setTopLeftPosition(p.x, p.y + editorheight + 4);
}

void AutoCompletionComponent::notifyTextChanged()
{
    if (editor && editor->getHeight() != editorheight)
        adjustWindowPosition();
}

void AutoCompletionComponent::clearSelectionAndDescription()
{
    if (listbox)
        listbox->deselectAllRows();
    setDescription("");
}

void AutoCompletionComponent::setDescription(const char *text)
{
    if (descriptionpane)
        descriptionpane->setDescriptionText(text ? text : "");
}

// ---- replacing text ----

int AutoCompletionComponent::nameAutocomplete(symbol *name, bool select)
{
    // Replaces the name in the editor's text, with the completion object working out the new text.
    // Returns the caret position from before the change, or -1 when nothing was changed, which
    // autofill takes as nothing to highlight.
    if (!editor || !name)
        return -1;
    const juce::String text = editor->getText();
    const std::string bytes = text.toStdString();
    const int caret = editor->getCaretPosition();
    const long caretBytes = long(text.substring(0, caret).getNumBytesAsUTF8());
    char *newtext = nullptr;
    long end1 = 0, end2 = 0;
    ask<long>(completionobject, "replacenametext", 0L, static_cast<const char *>(name->name), bytes.c_str(),
              reinterpret_cast<void *>(intptr_t(caretBytes)), &newtext, &end1, &end2);
    if (!newtext)
        return -1;
    const juce::String replaced = juce::String::fromUTF8(newtext);
    // The answered ends count bytes; the editor counts characters.
    const long length = long(strlen(newtext));
    // Converts a byte offset by decoding the text up to it, after clamping it to the text. In "é
    // 440", byte 3 is character 2.
    auto chars = [&](long bytesIn) {
        return juce::String::fromUTF8(newtext, int(juce::jlimit(0L, length, bytesIn))).length();
    };
    const int start = chars(end1), end = chars(juce::jmax(end1, end2));
    int result = -1;
    if (replaced != text) {
        // Set only when the text really differs, because the change notice clears it again. Left
        // set without a change, it would swallow the user's next edit.
        programmaticchange = true;
        result = caret;
        editor->setText(replaced, true);
    }
    if (select && editor)
        editor->setHighlightedRegion({start, end});
    // The answered text belongs to this method, and chars reads from it, so it is freed only after
    // both ends are converted.
    sysmem_freeptr(newtext);
    return result;
}

// Replaces the word that starts at the last @ or, without one, appends the choice. "foo @fr 3"
// with "@freq" becomes "foo @freq 3", and the caret goes to 4 + 5 = 9, just after the choice.
void AutoCompletionComponent::argumentsAttributesAutocomplete(const juce::String &chosen)
{
    if (!editor)
        return;
    const juce::String text = editor->getText();
    const int at = text.lastIndexOfChar('@');
    juce::String replaced;
    int caret = 0;
    if (at < 0) {
        replaced = text + chosen;
        caret = replaced.length();
    } else {
        const juce::String before = text.substring(0, at);
        const int blank = firstBlank(text, at);
        replaced = before + chosen + (blank < 0 ? juce::String() : text.substring(blank));
        caret = before.length() + chosen.length();
    }
    if (replaced != text) {
        programmaticchange = true;
        editor->setText(replaced, true);
    }
    editor->setCaretPosition(caret);
}

// ---- choosing ----

void AutoCompletionComponent::chooseItem(void *section, int row)
{
    if (row < 0)
        return;
    // In name mode, choosing a row writes the name into the editor and shows its description. In
    // the other modes an argument row only shows its description, while an attribute row also
    // edits the text.
    if (mode == 0) {
        _ACQuery *q = queryFor(section);
        if (!q || row >= q->count)
            return;
        symbol *name = q->names[row], *role = q->roles[row];
        nameAutocomplete(name, true);
        const char *description = nullptr;
        ask<long>(completionobject, "getdescription", 0L, name, static_cast<void *>(role), &description);
        // Without an answer, the description already on show is left as it is.
        if (description)
            setDescription(description);
        return;
    }
    if (section == getSectionAtIndex(0)) {
        if (row < argumentcount)
            setDescription(argumentinfo[row].description);
        return;
    }
    // The row counts marked attributes only, so it cannot index the array directly.
    if (t_jnewobj_attribute *a = markedAttribute(row)) {
        argumentsAttributesAutocomplete("@" + utf8(a->name ? a->name->name : ""));
        setDescription(a->description);
    }
}

void AutoCompletionComponent::chooseSelectedRow()
{
    if (!listbox)
        return;
    const int selected = listbox->getSelectedRow();
    if (selected < 0)
        return;
    void *section = nullptr;
    int row = 0;
    bool header = false;
    listbox->rowToSectionAndRow(selected, section, row, header);
    // A section header can be the selected row too; stepping onto one changes neither the text nor
    // the description.
    if (section && !header)
        chooseItem(section, row);
}

void AutoCompletionComponent::sectionItemClicked(void *section, int row, const juce::MouseEvent &)
{
    chooseItem(section, row);
}

void AutoCompletionComponent::sectionItemDoubleClicked(void *section, int row, const juce::MouseEvent &)
{
    if (mode != 0)
        return;
    _ACQuery *q = queryFor(section);
    if (!q || row < 0 || row >= q->count)
        return;
    nameAutocomplete(q->names[row], true);
    // Closing the list and the Return that ends the edit delete the list,
    // this window and its peer: not while their mouse handlers run.
    juce::Component::SafePointer<AutoCompletionComponent> self(this);
    juce::MessageManager::callAsync([self] {
        // The popup may have been deleted between the click and this call.
        if (!self)
            return;
        self->removeListBox();
        // The Return may delete this popup, so nothing after it may touch the object.
        if (juce::TextEditor *e = self->editor.getComponent())
            e->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    });
}

void AutoCompletionComponent::topWasSelected()
{
    // Takes back a name written in while stepping through the rows.
    if (mode == 0 && editor)
        editor->setText(typedtext, true);
}

// ---- keys and editor notices ----

void AutoCompletionComponent::notifyKeyPressed(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::tabKey || code == juce::KeyPress::downKey) {
        if (!listbox)
            return;
        if (key.getModifiers().isShiftDown())
            listbox->selectPrevious();
        else
            listbox->selectNext();
        // Moving the selection also applies it, so the editor's text follows the row in name mode.
        chooseSelectedRow();
        return;
    }
    if (code == juce::KeyPress::upKey) {
        if (!listbox)
            return;
        listbox->selectPrevious();
        chooseSelectedRow();
        return;
    }
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
        return;
    if (code == juce::KeyPress::escapeKey) {
        removeListBox();
        return;
    }
    if (code == juce::KeyPress::backspaceKey) {
        // Read by the next text change, which then skips the filling in; otherwise the letters
        // just deleted would come straight back.
        backspacepressed = true;
        return;
    }
    if (key.getModifiers().isCommandDown() || key.getTextCharacter() == 0)
        return;
    // Filling in is left to the text change notice, so this call only refreshes the list.
    tryToComplete(false);
}

void AutoCompletionComponent::textEditorTextChanged(juce::TextEditor &)
{
    // This change was made by the popup itself. Completing it again would clear the selected row
    // and start a new search from the inserted name.
    if (programmaticchange) {
        programmaticchange = false;
        return;
    }
    if (listbox)
        clearSelectionAndDescription();
    tryToComplete(!backspacepressed);
    backspacepressed = false;
    // Once nothing is selected, no filled-in letters are pending and the space bar needs no
    // special treatment.
    if (autofilled && editor && editor->getHighlightedRegion().isEmpty())
        autofilled = false;
}

void AutoCompletionComponent::textEditorReturnKeyPressed(juce::TextEditor &) { removeListBox(); }
void AutoCompletionComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { removeListBox(); }
void AutoCompletionComponent::textEditorFocusLost(juce::TextEditor &) { removeListBox(); }

int AutoCompletionComponent::handleSpaceBar()
{
    // Moves the caret past the filled-in letters so that the space follows them. With "ro" of
    // "metro" selected, the space would otherwise replace it and leave "met ".
    if (editor && autofilled && !editor->getHighlightedRegion().isEmpty())
        editor->setCaretPosition(editor->getHighlightedRegion().getEnd());
    autofilled = false;
    return 0;
}

void AutoCompletionComponent::componentMovedOrResized(bool wasMoved, bool)
{
    // The popup is placed from the editor's screen position, so a move closes it; a mere change of
    // size does not.
    if (wasMoved)
        removeListBox();
}

void AutoCompletionComponent::componentMovedOrResized(juce::Component &, bool wasMoved, bool)
{
    if (wasMoved)
        removeListBox();
}

// ---- the window ----

void AutoCompletionComponent::paint(juce::Graphics &g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(kPaneColour);
    g.fillRect(0, 0, w, h - kResizeStrip);
    const juce::Colour top(202, 202, 202);
    g.setGradientFill(juce::ColourGradient(top, 0.0f, float(h - kResizeStrip), top.darker(0.3f), 0.0f, float(h), false));
    g.fillRect(0, h - kResizeStrip, w, kResizeStrip);
}

void AutoCompletionComponent::resized()
{
    // The base class lays out the content first, so the sizes read below are the new ones.
    juce::ResizableWindow::resized();
    // Only a size the user gives the window on screen is remembered.
    if (sizingItself || !isOnDesktop())
        return;
    if (juce::Component *c = getContentComponent())
        if (c->getWidth() > 0 && c->getHeight() > 0) {
            // The content's size is stored, not the window's, because setContentSize takes it in
            // that form.
            windowHSize = c->getWidth();
            windowVSize = c->getHeight();
        }
}

juce::BorderSize<int> AutoCompletionComponent::getBorderThickness() { return {0, 0, kResizeStrip, 0}; }

int AutoCompletionComponent::getDesktopWindowStyleFlags() const
{
    return juce::ResizableWindow::getDesktopWindowStyleFlags() | 0x402;
}

// ---- the model ----

int AutoCompletionComponent::nameSectionIndex(void *section) const
{
    // Handles are matched by address; the argument and attribute sections are not in this table
    // and give -1.
    for (int i = 0; i < 3; ++i)
        if (section == nameSectionRefs[i])
            return i;
    return -1;
}

AutoCompletionComponent::_ACQuery *AutoCompletionComponent::queryFor(void *section)
{
    switch (nameSectionIndex(section)) {
    case 0: return &textcompletion;
    case 1: return &namematches;
    case 2: return &descriptionstags;
    default: return nullptr;
    }
}

int AutoCompletionComponent::getNumSections() { return mode == 0 ? 3 : 2; }

void *AutoCompletionComponent::getSectionAtIndex(int i)
{
    if (mode == 0)
        return (i >= 0 && i < 3) ? nameSectionRefs[i] : nullptr;
    // Any index but 0 means the attributes here, whereas name mode answers null outside its three
    // sections.
    return i == 0 ? gensym("arguments") : gensym("attributes");
}

bool AutoCompletionComponent::isSectionOpen(void *section)
{
    if (mode == 0) {
        switch (nameSectionIndex(section)) {
        case 0: return textCompletionOpen;
        case 1: return nameMatchOpen;
        case 2: return descriptionsTagsOpen;
        default: return false;
        }
    }
    return section == gensym("arguments") ? argumentsOpen : attributesOpen;
}

void AutoCompletionComponent::sectionSetOpen(void *section, bool open)
{
    if (mode == 0) {
        switch (nameSectionIndex(section)) {
        case 0: textCompletionOpen = open; break;
        case 1: nameMatchOpen = open; break;
        case 2: descriptionsTagsOpen = open; break;
        default: break;
        }
        return;
    }
    (section == gensym("arguments") ? argumentsOpen : attributesOpen) = open;
}

bool AutoCompletionComponent::sectionShowsAll(void *section)
{
    // Argument and attribute lists are shown in full, and sectionSetShowsAll ignores them in the
    // same modes.
    if (mode != 0)
        return true;
    switch (nameSectionIndex(section)) {
    case 0: return textCompletionShowsAll;
    case 1: return nameMatchShowsAll;
    case 2: return descriptionsTagsShowsAll;
    default: return false;
    }
}

void AutoCompletionComponent::sectionSetShowsAll(void *section, bool all)
{
    if (mode != 0)
        return;
    switch (nameSectionIndex(section)) {
    case 0: textCompletionShowsAll = all; break;
    case 1: nameMatchShowsAll = all; break;
    case 2: descriptionsTagsShowsAll = all; break;
    default: break;
    }
}

int AutoCompletionComponent::getNumRowsForSection(void *section)
{
    if (mode == 0) {
        _ACQuery *q = queryFor(section);
        return q ? int(q->count) : 0;
    }
    // Attribute rows are the marked ones only, numbered as in markedAttribute.
    return int(section == gensym("arguments") ? argumentcount : markedcount);
}

juce::String AutoCompletionComponent::getSectionHeaderName(void *section)
{
    if (mode == 0) {
        static const char *const names[3] = {"Text Completion", "Name Matches", "Descriptions and Tags"};
        const int i = nameSectionIndex(section);
        return i < 0 ? juce::String() : utf8(str_tr(names[i]));
    }
    const bool arguments = section == gensym("arguments");
    juce::String header = hasinfo ? infoname + " " : juce::String();
    header += utf8(str_tr(arguments ? "Arguments" : "Attributes"));
    // The header counts all attributes, not just the marked rows: with 12 attributes and 3
    // matching the prefix, it says (12) above three rows.
    const long count = arguments ? argumentcount : attributecount;
    if (count != 0)
        header += " (" + juce::String(juce::int64(count)) + ")";
    return header;
}

void AutoCompletionComponent::getSectionItem(void *section, int row, juce::Image &icon, juce::String &name,
                                             juce::String &text)
{
    // The outputs are cleared first because the early returns below leave the row blank.
    icon = juce::Image();
    name.clear();
    text.clear();
    if (mode == 0) {
        _ACQuery *q = queryFor(section);
        if (!q || row < 0 || row >= q->count || !q->names[row])
            return;
        name = utf8(q->names[row]->name);
        const char *digest = nullptr;
        void *surface = nullptr;
        ask<void *>(completionobject, "getnametextandicon", nullptr, q->names[row], q->roles[row], &digest, &surface);
        if (digest && *digest)
            text = "- " + utf8(digest);
        if (surface)
            icon = jgraphics_image_from_surface(static_cast<t_jsurface *>(surface));
        return;
    }
    if (section == gensym("arguments")) {
        if (row < 0 || row >= argumentcount)
            return;
        const t_jnewobj_argument &a = argumentinfo[row];
        name = utf8(a.name ? a.name->name : "");
        if (!a.type || !*a.type)
            return;
        // An optional float reads "(float)" and a required one "(float, required)", with the last
        // word translated.
        text = a.optional ? "(" + utf8(a.type) + ")"
                          : "(" + utf8(a.type) + ", " + utf8(str_tr("required")) + ")";
        return;
    }
    const t_jnewobj_attribute *a = markedAttribute(row);
    if (!a)
        return;
    name = "@" + utf8(a->name ? a->name->name : "");
    if (!a->type || !*a->type)
        return;
    // A size of 4 with type float reads "4 floats"; a size below 2 shows the bare type.
    const juce::String type =
        a->size >= 2 ? juce::String(juce::int64(a->size)) + " " + utf8(a->type) + "s" : utf8(a->type);
    text = "(" + type + ")";
    // A digest holding just this marker text is left out, as an empty one is.
    if (a->digest && *a->digest && std::strcmp(a->digest, "TEXT_HERE") != 0)
        text += " - " + utf8(a->digest);
}

} // namespace kiv
