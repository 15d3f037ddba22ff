// The component that shows one box of a patcher in one patcher view: it
// paints the box through its class's "paint" with cached background and
// frame layers, and passes the mouse, keys and focus on to the box's object.
//
// The component covers the box's rectangle grown by a margin of 3 canvas
// units on every side; painting, hit testing and redraw requests all allow
// for it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "jpatcherlib/canvas/DragRecipient.h"
#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/jboxports.h"
#include "kiv/jgraphics.h"
#include "kiv/types.h"

struct _hashtab;
struct _usergesture;

namespace kiv {

class PatcherComponent;
class TextfieldComponent;
class TextfieldTextEditor;
class BoxComponent;

// Reports tooltip tracking and the patcher's box listeners for one box
// component; listens to the component itself, not to its children.
class BoxComponentMouseListener : public juce::MouseListener {
public:
    explicit BoxComponentMouseListener(BoxComponent *owner);
    ~BoxComponentMouseListener() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;

private:
    BoxComponent *boxComponent;
};

// Tells the box's object when its component moves, resizes, changes window
// or is shown or hidden ("boxscreenrectchanged", "boxvisibilitychanged").
class MyComponentMovementWatcher : public juce::ComponentMovementWatcher {
public:
    explicit MyComponentMovementWatcher(BoxComponent *owner);

    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

private:
    BoxComponent *boxComponent;
};

// Hides the mouse cursor while the user types and shows it again once the
// mouse moves 4 pixels or a button is pressed. One for the program.
class MouseHider : public juce::MouseListener {
public:
    static MouseHider *getInstance();
    ~MouseHider() override;

    void hideUntilMouseMoves();
    void showCursor();
    bool isHidden() const { return hidden; }

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;

private:
    MouseHider() = default;
    bool hidden = false;
    juce::Point<float> hiddenAt;
};

class BoxComponent : public SelectableComponent,
                     public juce::TooltipClient,
                     public juce::FileDragAndDropTarget,
                     public DragRecipient {
public:
    // Set to true on every box component.
    static const juce::Identifier PROP_BOXCOMPONENT;

    BoxComponent(PatcherComponent *canvas, t_object *box);
    ~BoxComponent() override;

    // ---- juce::Component ----
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    bool hitTest(int x, int y) override;
    juce::MouseCursor getMouseCursor() override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void resized() override;
    void moved() override;

    // ---- ZoomableComponent ----
    using ZoomableComponent::paint;
    using ZoomableComponent::paintOverChildren;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void paintOverChildren(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;

    // ---- SelectableComponent ----
    t_object *getObject() override;
    t_symbol *getType() override;
    bool canSelect() override;
    void selectionStatusChanged(bool selected) override;

    // ---- drag and drop of items: the drop target side ----
    void itemDropped(const SourceDetails &details) override;
    t_object *getDragReceiver() override;
    t_object *getDragReference() override;

    // ---- juce::FileDragAndDropTarget ----
    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void fileDragEnter(const juce::StringArray &files, int x, int y) override;
    void fileDragMove(const juce::StringArray &files, int x, int y) override;
    void fileDragExit(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int x, int y) override;

    // ---- juce::TooltipClient ----
    juce::String getTooltip() override;
    // Milliseconds before the tooltip shows: what the object's "gethintdelay"
    // writes, else 0. Read by the patcher windows' tooltip window.
    int getDelayBeforeTipAppears();

    // ---- what the canvas and the view read ----
    PatcherComponent *getPatcherComponent() const { return canvas; }
    t_object *getBox() const { return box; }
    // The canvas's patcher view.
    t_object *getView() const;
    TextfieldComponent *getTextComponent() const { return textComponent; }

    // ---- geometry and notifications ----
    // The margin around the box's rectangle, in canvas units: 3 at every zoom.
    static double getMargin() { return 3.0; }
    // The pixel margin at zoom z: 3 z to the nearest integer.
    static int pixelMargin(double zoom);
    // The same margin in canvas units (pixelMargin / z).
    static double canvasMargin(double zoom);

    void notify_rect();
    void notify_presentation_rect();
    void notify_presentation();
    // Repaints inside the margin, inset a further inset canvas units.
    void repaintCanvasInset(double inset);
    void setHeatColour(juce::Colour colour);
    juce::Colour getHeatColour() const { return heatColour; }

    // ---- cached layers (boxlayer objects by name; made on first use) ----
    t_object *getLayer(t_symbol *name, bool create);
    long invalidateLayer(t_symbol *name);
    void invalidateAllLayers();
    long removeLayer(t_symbol *name);
    // "#framelayer" and "#bglayer" of this view.
    void invalidateFrame();
    void invalidateBG();
    bool shouldCacheFrameToLayer(const t_jboxdrawparams &params) const;

    // ---- keys and focus ----
    void handleFocusGained(FocusChangeType cause);
    void handleFocusLost(FocusChangeType cause);
    // Lets the object's "keyfilter" change a key bound for the text editor;
    // false when it swallowed the key.
    bool keyPressedFilter(juce::KeyPress &key);
    bool sendKeyPressMessage(const juce::KeyPress &key);
    void notify_canhilite(bool locked);
    void notify_locked(bool locked);

    // ---- the mouse message protocol ----
    // Calls the object's method for message with (view, point, modifiers),
    // point in canvas units from the box rectangle's top-left. The method's
    // answer, or 0 without one.
    t_atom_long sendMouseMessage(const juce::MouseEvent &e, t_symbol *message);
    // While on, hitTest finds boxes that take no clicks (tooltip lookups).
    static void setSpecialHitTestMode(bool on);
    static bool getSpecialHitTestMode();

    // ---- annotation, captions, menus ----
    void showAnnotation();
    void clearAnnotation();
    void showCaption(const juce::String &text, int x, int y, int width, int height);
    static void hideCaption();
    void showInletMenu(int index, bool option);
    long help();

    // ---- contained component ----
    void setContainedComponent(juce::Component *component);
    juce::Component *getContainedComponent() const { return containedComponent; }

    // One symbol per path; the caller frees atoms with sysmem_freeptr.
    static void makeFilenameList(const juce::StringArray &files, long &count, t_atom *&atoms);

    // Called by the movement watcher.
    void boxScreenRectChanged();
    void boxVisibilityChanged(bool visible);

    // The screen origin of the running delta drag.
    static juce::Point<int> s_lastorigin;

    // Class-wide symbols, interned by the first constructor.
    static t_symbol *s_framelayer, *s_bglayer, *s_paint, *s_gethintdelay, *s_boxmousemove, *s_boxmouseenter,
        *s_boxmouseleave, *s_paintoverchildren, *s_wantsunlockedinteraction;

    // ---- in-place text editing: bodies live with the text field ----
    // An invalid key (KeyPress()) means none.
    bool beginEdit(const juce::KeyPress &key);
    void endEdit();
    bool isEditing();
    // The text field's attribute notifications.
    void notify_textcolor();
    void notify_readonly();
    void notify_wordwrap();
    void notify_useellipsis();
    void notify_autoscroll();
    void notify_wantsreturn();
    void notify_wantstab();
    void notify_textchanged();
    void notify_editonclick();
    void notify_textmargins();
    // Editing queries and commands; nothing, or false, without an editor.
    bool canUndoTextEditing();
    bool canRedoTextEditing();
    bool canCutOrCopyTextEditing();
    bool canSelectAllTextEditing();
    void menu_undo();
    void menu_redo();
    void menu_cut();
    void menu_copy();
    void menu_paste();
    void menu_clear();
    void menu_selectall();
    // A negative length means to the end of the text.
    void setTextHighlightedRegion(int start, int length);
    void setTextCaretPosition(int position);
    void insertText(const juce::String &text);
    void showAutocompletion();
    bool editorKeyPressed(const juce::KeyPress &key);
    // Every change of the edited text: "settext" to the object.
    void textfieldComponentNotifyTextChanged();
    TextfieldTextEditor *textEditor() const;
    void fitBoxToEditedText();
    // ---- end of in-place text editing ----

private:
    friend class BoxComponentMouseListener;
    friend class MyComponentMovementWatcher;

    void placeContainedComponent();
    void readRect(t_rect &r);
    bool frameDrawnOver();
    void invalidateBGIfChanged(const t_jboxdrawparams &params);
    void invalidateFrameIfChanged(const t_jboxdrawparams &params);
    void paintFrame(t_jgraphics *g, const t_jboxdrawparams &params, const t_rect &r);
    void paintCachedFrame(t_jgraphics *g, t_symbol *layer, const t_jboxdrawparams &params, const t_rect &r,
                          double c, bool drawBackground, bool drawFrame);
    void paintUnlockedDecorations(t_jgraphics *g, const t_jboxdrawparams &params, const t_rect &r);
    void deltaDrag(const juce::MouseEvent &e);
    t_atom_long sendMouseMessageAt(const juce::MouseEvent &e, juce::Point<float> position, t_symbol *message);
    void sendFileDragMessage(const char *message);
    void fixPendingTextInformation();

    PatcherComponent *canvas = nullptr;
    t_object *box = nullptr;
    BoxComponentMouseListener *mouseListener = nullptr;
    TextfieldComponent *textComponent = nullptr;
    juce::Component *containedComponent = nullptr;
    bool containedInterceptsClicks = false, containedChildrenInterceptClicks = false;
    juce::Component::SafePointer<juce::Component> mouseTarget;
    MyComponentMovementWatcher *movementWatcher = nullptr;
    juce::MouseCursor savedCursor;
    bool focusSent = false;
    bool mouseDownSent = false;
    bool fileDragHilite = false;
    bool annotationShown = false;
    juce::Colour heatColour;
    _hashtab *layers = nullptr;
    t_jboxdrawparams lastBGParams{};
    t_jboxdrawparams lastFrameParams{};
    t_jpath *selectionOutline = nullptr;
    double outlineBorder = 0, outlineCorner = 0, outlineWidth = 0, outlineHeight = 0;

    // Where the running mouse press went down, in screen pixels.
    juce::Point<int> mouseDownScreenPosition;
    juce::Point<float> mouseDownPosition;
    // The user gesture a press opened and its mouse-up has not closed yet.
    struct _usergesture *gesture = nullptr;

    static std::vector<juce::KeyPress> s_keysHeld;
    static bool s_specialHitTestMode;
    static juce::Component *s_caption;
    static juce::Rectangle<int> s_captionRect;
    static juce::String s_captionText;

    JUCE_DECLARE_NON_COPYABLE(BoxComponent)
};

} // namespace kiv
