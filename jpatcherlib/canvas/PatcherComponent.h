// The canvas of one patcher view: owns the viewport, the content, the world
// and its six layers, the box and cord components and the two selections.
// It reaches the model only through the patcher/box/cord accessors and by
// sending messages to the view and to the boxes' objects. Main thread only.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jpatcherlib/canvas/DragRecipient.h"
#include "jpatcherlib/canvas/PatcherContentComponent.h"
#include "jpatcherlib/canvas/SelectedComponentSet.h"
#include "jpatcherlib/canvas/ZoomController.h"
#include "jpatcherlib/canvas/ZoomableComponent.h"
#include "kiv/jbox.h" // t_rect, t_pt
#include "kiv/qelem.h"
#include "kiv/types.h"

namespace kiv {

class BoxComponent;
class PatchlineComponent;
class PatcherComponent;
class PatcherComponentListener;
class PatchlineHandleComponent;
class PatchlineDeleterComponent;
class PatcherCPUUsageController;

// Which edges a sizing drag moves: corners and edges clockwise from the
// top-left; SizingNone while no sizing runs.
enum SizingMode : int {
    SizingTopLeft = 0,
    SizingTop = 1,
    SizingTopRight = 2,
    SizingRight = 3,
    SizingBottomRight = 4,
    SizingBottom = 5,
    SizingBottomLeft = 6,
    SizingLeft = 7,
    SizingNone = 9
};

// The selection summary that enables the editing menu items, in this order.
struct _pvselinfo {
    long boxes;
    long lines;
    long hiddenboxes;
    long hiddenlines;
    long clickable;
    long ignoreclickable; // ignoring clicks, and the user may change that
    long background;
    long colored;
    long notfilled;
    long info;
    long fixwidth;
    long patchers;
    long presentation;
    long wiretaps;
    long wiretapflag0;
    long wiretapflag1;
    long wiretapanyflag;
    long oneclass;
    long editing;
    long segmented;
    long disabledlines;
};

// Scrolls the content, animated over a time when asked; never takes the
// keyboard focus.
class PatcherViewport : public juce::Viewport, public juce::Timer {
public:
    static constexpr int animationInterval = 33;

    explicit PatcherViewport(PatcherComponent *owner);
    // Detaches the content first: the content goes with the viewport.
    ~PatcherViewport() override;

    // Stops any animation; with 0 ms moves at once, else glides there.
    void setViewPosition(int x, int y, int milliseconds);
    // Without an animation moves at once; during one, changes its target.
    void setViewPosition(int x, int y);
    // The animation's target while one runs, else the current position.
    int getViewPositionX() const;
    int getViewPositionY() const;
    void constrainVisibleArea();
    void setConstrainViewPosition(bool constrain) { constrainViewPosition = constrain; }
    bool getConstrainViewPosition() const { return constrainViewPosition; }
    bool isAnimating() const { return animationEnd != 0; }
    void notifyLocked();

    void paint(juce::Graphics &g) override;
    void visibleAreaChanged(const juce::Rectangle<int> &newVisibleArea) override;
    void timerCallback() override;

private:
    PatcherComponent *owner;
    juce::uint32 animationEnd = 0;
    int targetX = 0, targetY = 0;
    bool constrainViewPosition = true;
};

class PatcherComponent : public juce::Component,
                         public juce::DragAndDropContainer,
                         public juce::FileDragAndDropTarget,
                         public DragRecipient {
public:
    // Class-wide settings, backed by preferences.
    static long s_boxfadetime;
    static long s_scrollanimatetime;
    static juce::Colour s_box_selectioncolor;
    static juce::Colour s_box_activeselectioncolor;
    static juce::Colour s_assistance_bgcolor;
    static juce::Colour s_assistance_textcolor;
    static bool preferencesDefined;

    // Keys in the property sets of box and cord components.
    static const juce::Identifier PROP_SELECTED;
    static const juce::Identifier PROP_START_X;
    static const juce::Identifier PROP_START_Y;
    static const juce::Identifier PROP_DRAGSTART_X;
    static const juce::Identifier PROP_DRAGSTART_Y;
    static const juce::Identifier PROP_START_WIDTH;
    static const juce::Identifier PROP_START_HEIGHT;
    static const juce::Identifier PROP_START_FONTSIZE;
    static const juce::Identifier PROP_SIZING_BOX;
    static const juce::Identifier PROP_DRAGGING_BOX;
    static const juce::Identifier PROP_SELECTED_AT_DRAG_START;

    // Mouse-near kinds beyond the box hit-test results (0..4).
    enum { kNearNothing = 0, kNearBox = 1, kNearInlet = 2, kNearOutlet = 3, kNearGrow = 4, kNearLine = 5,
           kNearLineLocked = 6 };

    // ---- construction and life ----
    PatcherComponent(t_object *patcher, t_object *view);
    ~PatcherComponent() override;
    void initBoundsAndVisibility();

    // ---- queries ----
    PatcherViewport *getViewport() const { return viewport; }
    ZoomController *getZoomController() const { return zoomController.get(); }
    double getZoomFactor() const;
    // A canvas without a view shows as locked: views of this system are.
    bool getLocked() const;
    bool getPresentation() const;
    bool getUnlockedInteraction() const;
    bool getBackgroundVisible() const;
    bool getForegroundVisible() const;
    bool getConnectionsVisible() const { return connectionsVisible; }
    void setConnectionsVisible(bool visible) { connectionsVisible = visible; }
    BoxComponent *boxComponentFromBox(t_object *box) const;
    PatchlineComponent *PatchlineComponentFromPatchline(t_object *cord) const;
    void setLocked(bool);
    PatcherComponent *getTopLevelPatcherComponent();
    static t_object *patcherFromContentComponent(juce::Component *component);
    void addPatcherComponentListener(PatcherComponentListener *listener);
    void removePatcherComponentListener(PatcherComponentListener *listener);

    t_object *getPatcher() const { return patcher; }
    t_object *getView() const { return view; }
    t_object *getController() const { return controller; }
    PatcherContentComponent *getContentComponent() const { return content; }
    PatcherWorldComponent *getWorldComponent() const { return world; }
    PatcherLayerComponent *getBackgroundLayer() const { return backgroundLayer; }
    PatcherLayerComponent *getForegroundLayer() const { return foregroundLayer; }
    PatcherLayerComponent *getLinesLayer() const { return linesLayer; }
    PatcherLayerComponent *getOverlayLayer() const { return overlayLayer; }
    PatcherLayerComponent *getPatchingOnlyLayer() const { return patchingOnlyLayer; }
    PatcherLayerComponent *getPresentationOnlyLayer() const { return presentationOnlyLayer; }
    const std::vector<BoxComponent *> &getBoxComponents() const { return boxComponents; }
    const std::vector<PatchlineComponent *> &getPatchlineComponents() const { return patchlineComponents; }
    const juce::Array<PatcherComponentListener *> &getListeners() const { return listeners; }
    bool isSnapshotInProgress() const { return snapshotInProgress; }
    bool isDragAndDropActive() const { return dropHighlight; }
    bool isRubberBandShown() const { return rubberBandShown; }
    juce::Rectangle<int> getRubberBand() const { return rubberBand; }
    // The band of the empty-canvas drag (world pixels); repaints what changes.
    void setRubberBand(bool shown, juce::Rectangle<int> band);
    bool getBoundsUpdatesSuspended() const { return boundsUpdatesSuspended; }
    void setBoundsUpdatesSuspended(bool suspended) { boundsUpdatesSuspended = suspended; }
    t_qelem *getBoundsQelem() const { return boundsQelem; }
    t_qelem *getPatchlineHandleQelem() const { return patchlineHandleQelem; }
    // Asks for one doUpdateBounds later on the main thread.
    void requestBoundsUpdate();
    PatcherComponentDisableScreen *getDisableScreen() const { return disableScreen; }
    PaletteTargetComponent *getPaletteTarget() const { return paletteTarget; }
    TingeComponent *getCurrentTinge() const { return currentTinge; }
    // The tinge tells its canvas when it goes.
    void tingeDeleted(TingeComponent *t);
    // The component of a box or a cord of this canvas as its selections
    // hold it, or null.
    SelectableComponent *selectableForBox(t_object *box) const;
    SelectableComponent *selectableForLine(t_object *cord) const;
    BoxComponent *getCurrentEditBox() const { return currentEditBox; }
    // in-place text editing (defined with the text field)
    // Ends the edit of any other canvas of the nest and tells the view's
    // observers ("editbox").
    void setCurrentEditBox(BoxComponent *box);
    // A box component going mid-edit: forgotten without repainting it.
    void editBoxGone(BoxComponent *box);
    // Empties both selections and opens the box's editor, with text in it
    // when given; false when the box cannot be edited.
    bool beginEditBox(t_object *box, const char *text);
    // The component of the same box after the edit (the edit may replace
    // the box), or null.
    BoxComponent *endEditBox();
    void setEditBoxCaretPosition(long position);
    void setEditBoxHighlightedRegion(long start, long length);
    // end in-place text editing
    bool isMouseDown() const { return mouseIsDown; }

    // ---- coordinates ----
    void worldToCanvas(int x, int y, double &cx, double &cy) const;
    void canvasToWorld(double cx, double cy, int &x, int &y) const;
    void componentPositionToCanvas(juce::Component *c, int x, int y, double &cx, double &cy) const;
    void canvasToComponentPosition(juce::Component *c, double cx, double cy, int &x, int &y) const;
    void screenToWorld(int sx, int sy, int &x, int &y) const;
    void worldToScreen(int x, int y, int &sx, int &sy) const;
    void screenToCanvas(int sx, int sy, double &cx, double &cy) const;
    void canvasToScreen(double cx, double cy, int &sx, int &sy) const;
    void getVisibleCenterPoint(double &cx, double &cy) const;

    // ---- bounds, zoom and scrolling ----
    void doUpdateBounds();
    void ZoomTo(double zoom);
    void scrollViewportTo(t_pt *canvasPoint, bool animate);
    void scrollViewportToShow(t_rect *canvasRect, bool animate);
    void scrollSelectedObjectsIntoView(bool animate);

    // ---- display ----
    void updateVisibilityOfContent(bool animate, bool updateBounds);
    void updateWhetherCordsLayerIsBufferedToImage();
    void freeCachedImages();
    TingeComponent *tinge(t_rect *canvasRect, bool scroll, bool animate, bool temporary);
    void fadeTinge(void *tinge);
    void setPatcherDisabled(bool disabled);
    void showTarget(int x, int y);
    void hideTarget();
    void setDragAndDropActive(int active);
    juce::Image createPatcherSnapshot(t_rect *canvasRect);
    juce::Colour getBoxSelectionColour() const;
    juce::Colour getAssistanceBackgroundColor() const;
    juce::Colour getAssistanceTextColor() const;
    juce::Colour getCurrentBackgroundColour() const;

    // ---- selection ----
    SelectedComponentSet &getBoxSelection() { return boxSelection; }
    SelectedComponentSet &getLineSelection() { return lineSelection; }
    long getSelectedBoxes(long *count, t_atom **atoms, long before, long after);
    long getSelectedLines(long *count, t_atom **atoms);
    long setSelectedBoxes(long count, t_atom *atoms);
    long setSelectedLines(long count, t_atom *atoms);
    long boxselectcount() const;
    long lineselectcount() const;
    long getCurrentBoxes(long *count, t_atom **atoms);
    long wiretapcount() const;
    // After a change to either selection; type is "box" or "patchline".
    void notifySelectionChanged(t_symbol *type);
    // The colour of the first selected cord, else of the first selected
    // box (its "colorattrname" attribute, "color" by default); false when
    // nothing is selected or it has no such colour.
    bool getColorOfSelection(t_jrgba *color);

    // ---- GUI library overrides ----
    void resized() override;
    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    // Not virtual in JUCE 7: hides Component's so callers through the canvas
    // give the focus to the content.
    void grabKeyboardFocus();
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;

    // The drag target side answers the patcher and the view.
    t_object *getDragReceiver() override { return patcher; }
    t_object *getDragReference() override { return view; }

    // canvas mouse and keyboard (PatcherComponent_input.cpp)
    // Events over the empty canvas, forwarded unchanged by the content.
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void fileDragEnter(const juce::StringArray &files, int x, int y) override;
    void fileDragMove(const juce::StringArray &files, int x, int y) override;
    void fileDragExit(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int x, int y) override;
    bool keyPressedFromContentComponent(const juce::KeyPress &key);
    void keyStateChangedFromContentComponent(bool isKeyDown);
    // Questions a box component asks before it messages its object: true
    // when the object takes the event.
    bool mouseDown(const juce::MouseEvent &e, BoxComponent *box, int hit, int index, bool mayEditText);
    bool mouseDrag(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseUp(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseMove(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseEnter(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseExit(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseDoubleClick(const juce::MouseEvent &e, BoxComponent *box);
    bool mouseWheelMove(const juce::MouseEvent &e, float dx, float dy, BoxComponent *box);
    using juce::Component::mouseWheelMove;
    bool keyPressed(const juce::KeyPress &key, BoxComponent *box);
    bool focusGained(juce::Component::FocusChangeType cause, BoxComponent *box);
    bool focusLost(juce::Component::FocusChangeType cause, BoxComponent *box);
    // Calls the object's selector method (view, key code, modifiers,
    // character); false when it has none, else whether it answered nonzero.
    // A key command defined on the kiv object ("definecommand"), in
    // unlocked views: true when one ran.
    bool runKeyCommand(const juce::KeyPress &key);
    bool sendKeyMessageToObject(t_object *object, const juce::KeyPress &key, t_symbol *selector);
    void setCurrentUseBox(BoxComponent *box);
    BoxComponent *getCurrentUseBox() const { return currentUseBox; }
    // The box component holding the keyboard focus when it is this canvas's.
    BoxComponent *getFocusedChildBoxComponent() const;
    bool getLockedLineEdit() const;
    // The cord under the pointer: selected cords first, then in creation order.
    PatchlineComponent *getPatchLineForMouseEvent(const juce::MouseEvent &e, int *segment);
    void handleClickOnPatchline(const juce::MouseEvent &e, PatchlineComponent *cord, int segment);
    // Context menus come from the boxes' objects ("boxcontextmenu").
    void lineContextualMenu(const juce::MouseEvent &e);
    void boxContextualMenu(const juce::MouseEvent &e);
    void genericContextualMenu(const juce::MouseEvent &e);
    void lockedContextualMenu(const juce::MouseEvent &e);
    // Presses the key objects heard and have not heard released, in press
    // order; shared by every canvas.
    static std::vector<juce::KeyPress> s_current_keys_down;

private:
    void setMouseNearState(int kind, juce::Component *component, int index);
    void editingPress(const juce::MouseEvent &e, BoxComponent *box, int hit, int index);
    void endEditInNest();
    void tellEnclosingBoxWatchers(bool entered);
    bool sendFileDragMessage(const char *message, const juce::StringArray &files, int x, int y);
    PatchlineComponent *mouseDownLine = nullptr;
    int mouseDownSegment = 0;

public:
    // end canvas mouse and keyboard

    // canvas notifications: one handler per box, cord, patcher and view
    // notification the view passes on (PatcherComponent_notify.cpp)
    void boxnotify_rect(t_object *box);
    void boxnotify_presentation_rect(t_object *box);
    void boxnotify_hidden(t_object *box);
    void boxnotify_canhilite(t_object *box);
    void boxnotify_background(t_object *box);
    void boxnotify_ignoreclick(t_object *box);
    void boxnotify_newobject(t_object *box);
    void boxnotify_free(t_object *box);
    void boxnotify_redraw(t_object *box);
    void boxnotify_redrawcontents(t_object *box);
    void boxnotify_color(t_object *box);
    void boxnotify_textmargins(t_object *box);
    void boxnotify_grabfocus(t_object *box);
    void boxnotify_zorder(t_object *box);
    void boxnotify_outline(t_object *box);
    void boxnotify_fontchanged(t_object *box);
    void boxnotify_inletoutlet(t_object *box);
    void boxnotify_presentation(t_object *box);
    void boxnotify_opaque(t_object *box);
    void boxnotify_useimagebuffer(t_object *box);
    void boxnotify_annotation(t_object *box);
    void boxnotify_textchanged(t_object *box);
    void boxnotify_textcolor(t_object *box);
    void boxnotify_readonly(t_object *box);
    void boxnotify_wordwrap(t_object *box);
    void boxnotify_useellipsis(t_object *box);
    void boxnotify_autoscroll(t_object *box);
    void boxnotify_wantsreturn(t_object *box);
    void boxnotify_wantstab(t_object *box);
    void boxnotify_showcaption(t_object *box);
    void boxnotify_hidecaption(t_object *box);
    void boxnotify_editonclick(t_object *box);
    void linenotify_linechanged(t_object *cord);
    void linenotify_color(t_object *cord);
    void linenotify_hidden(t_object *cord);
    void linenotify_newobject(t_object *cord);
    void linenotify_free(t_object *cord);
    void linenotify_addwiretap(t_object *cord);
    void linenotify_removewiretap(t_object *cord);
    void linenotify_pulsate(t_object *cord);
    void linenotify_watchpoint_gotmessage(t_object *cord);
    void patchernotify_rect();
    void patchernotify_free();
    void patchernotify_bgcolor();
    void patchernotify_bglocked();
    void patchernotify_dirty();
    void patcherviewnotify_viewspan();
    void patcherviewnotify_presentation();
    void patcherviewnotify_activate(bool active);
    void patcherviewnotify_locked();
    void patcherviewnotify_grid();
    void patcherviewnotify_useselected();
    // end canvas notifications

    // canvas listeners: defined in PatcherComponent_listeners.cpp
    // Calls hook on every listener, from the last to the first.
    template <typename Hook>
    void callListeners(Hook &&hook)
    {
        for (int i = listeners.size(); --i >= 0;)
            hook(listeners.getUnchecked(i));
    }
    int getMouseNearKind() const { return mouseNearKind; }
    juce::Component *getMouseNearComponent() const { return mouseNearComponent; }
    int getMouseNearIndex() const { return mouseNearIndex; }
    PatchlineComponent *getMouseNearLine() const;
    BoxComponent *getMouseNearBox() const;
    // setMouseNearState under the name listeners' callers know it by.
    void updateMouseNearParameters(int kind, juce::Component *component, int index);
    void clearMouseNearState() { updateMouseNearParameters(kNearNothing, nullptr, 0); }
    // Replaces the circle around an inlet (kind 2) or outlet (kind 3) of a
    // box; index -1 only removes it.
    void hiliteInletOrOutlet(t_object *box, int kind, long index);
    // end canvas listeners

    // unlocked editing gestures (PatcherComponent_edit.cpp)
    // Moves and sizes: one controller transaction from begin to end; deltas
    // are canvas units from the start.
    void beginMoveBoxes(long count, t_atom *boxes, const char *name, bool fromMouse);
    void beginMoveSelectedBoxes(bool fromMouse);
    void moveBoxes(double dx, double dy);
    void endMoveBoxes();
    void beginSizeBoxes(long count, t_atom *boxes, bool fromMouse, SizingMode mode);
    void beginSizeSelectedBoxes(bool fromMouse, SizingMode mode);
    void sizeBoxes(double dx, double dy);
    void endSizeBoxes();
    void finishMoveOrSizeObjects();
    // Keeps startRect's aspect ratio for a drag of the mode's edges.
    static void constrainAspectRatio(int mode, double &left, double &top, double &right, double &bottom,
                                     const t_rect &startRect);
    // The rubber band: rect in world pixels, null for everything.
    void selectWithin(bool boxes, bool cords, const juce::Rectangle<int> *rect, bool toggle);
    void deleteSelection();
    bool isMoving() const { return moving; }
    bool isSizing() const { return sizing; }
    SizingMode getSizingMode() const { return sizingMode; }
    // The last press, world pixels.
    juce::Point<int> getMouseDownPosition() const { return mouseDownPosition; }
    // The layout's rect attribute: "presentation_rect" or "patching_rect".
    t_symbol *getLayoutRectAttribute() const;
    // Drag-over badges of the running move or size.
    void updateDragoverFeedback(bool finishing);
    // Cords being drawn.
    void startConnecting(t_object *box, long index, bool fromOutlet);
    void updatePendingLinesEndpoint(juce::Point<int> worldPoint);
    void insertPendingLineEndpoint(t_object *cord, juce::Point<int> worldPoint);
    void finishPendingLine(const juce::MouseEvent &e);
    void abandonPendingLine();
    void updateHighlightedInletOrOutlet(double cx, double cy);
    void handleDragConnection(const juce::MouseEvent &e);
    void handleDragPatchline(const juce::MouseEvent &e);
    const std::vector<t_object *> &getPendingLines() const { return pendingLines; }
    // Hover tools.
    void showCircleMenuFor(BoxComponent *box);
    void freeInspectorButtonIfSafe();
    juce::Component *getCircleMenu() const { return circleMenu; }
    juce::Component *getInspectorButton() const { return inspectorButton; }
    juce::Component *getBoxSizingTool() const { return boxSizingTool; }
    void removeBoxSizingTool(juce::Component *tool);
    // Cord end handles of the selected cords.
    void createPatchlineHandleComponent(PatchlineComponent *cord);
    void doUpdatePatchlineHandleComponents();
    void freePatchlineHandleComponents();
    void releasePatchlineHandleComponentLine(PatchlineComponent *cord);
    void setPatchlineHandleComponent(PatchlineHandleComponent *handle);
    PatchlineHandleComponent *getPatchlineHandleComponent() const { return activePatchlineHandle; }
    // Deletes the deleter, and frees the cord's object when given. Called
    // after the deleter's own handler has returned.
    void makeDeleterDisappear(PatchlineDeleterComponent *deleter, PatchlineComponent *cord);
    // The box scaling tool and its mode (0 scale, 1 scale spacing, 2 clear
    // some space).
    bool isScaleActive() const;
    bool isScaleSpaceActive() const;
    bool isClearSpaceActive() const;
    juce::Component *getBoxScalingTool() const { return boxScalingTool; }
    // The four duplicate-offset values: the last duplicated group.
    double *getDuplicateOffsets() { return duplicateOffsets; }
    // end unlocked editing gestures

    // canvas commands (PatcherComponent_commands.cpp)
    void menu_cut();
    void menu_copy(bool compressed);
    void menu_paste(bool atMouse);
    void menu_clear();
    void menu_undo();
    void menu_redo();
    void menu_selectall();
    void menu_pastepic();
    void menu_pastereplace();
    void menu_pastefrom(char *name);
    void menu_dup();
    void menu_selectconnected();
    void menu_selectioninfo(_pvselinfo *info);
    void menu_colorpopup();
    void menu_help();
    void menu_reference();
    void menu_queryselected();
    void menu_dialog(int name);
    void menu_listboxcontextitems(t_object *menu, t_object *command);
    void listboxcontext(t_object *menu, t_object *command);
    void openHelpPopover(t_object *box, char *helpName, t_symbol *className);
    void menu_align_specific(t_symbol *how);
    void menu_lineup();
    void menu_lineupconnections();
    void menu_distribute(t_symbol *how);
    void menu_scale();
    void menu_scalespace();
    void menu_clearsomespace();
    void menu_bringtofront();
    void menu_bringforward();
    void menu_sendbackward();
    void menu_sendtoback();
    bool canAnySelectedMoveForward();
    bool canAnySelectedMoveBackward();
    void menu_fixwidth();
    void menu_font(short font, short size);
    void menu_wcolor(short index);
    void menu_setdefaults();
    void menu_show();
    void menu_hide();
    void menu_ignoreclick();
    void menu_respondtoclick();
    void menu_excludebg();
    void menu_includebg();
    void menu_lockbg();
    void menu_addtopresentation();
    void menu_removefrompresentation();
    void setPresentation(bool presentation);
    void menu_hidebackground();
    void menu_showbackground();
    void menu_hideforeground();
    void menu_showforeground();
    void menu_showbg();
    void menu_showfg();
    void menu_hideobjectconnections();
    void menu_showobjectconnections();
    void setBackgroundVisible(bool visible);
    void setForegroundVisible(bool visible);
    void menu_route();
    void menu_removesegments();
    void menu_lineenable(bool enable);
    void menu_addwiretap(long mode);
    void menu_removewiretap();
    void modifyWireTaps(long count, t_atom *cords, long mode);
    void menu_removeallwiretaps();
    void menu_disablewiretap();
    void menu_prototype(t_symbol *name);
    void menu_saveprototype();
    void menu_listprototypes(t_object *menu, t_object *command);
    void menu_encapsulate();
    void menu_deencapsulate();
    void menu_showfontpanel();
    void menu_hidefontpanel();
    // end canvas commands

    // CPU usage colouring: made when the view shows CPU usage, deleted
    // (clearing the tints) when it stops.
    void setShowCpuUsage(bool show);
    PatcherCPUUsageController *getCpuUsageController() const { return cpuUsage; }

private:
    friend class PatcherViewport;
    friend class SelectedComponentSet;

    static void updateBoundsForPatcherComponent(PatcherComponent *x);
    static void updatePatchlineHandleComponentsForPatcherComponent(PatcherComponent *x);
    static bool definePreferences();
    // The view's visible area in canvas units (x0, y0) to (x1, y1).
    void visibleCanvasRect(double &x0, double &y0, double &x1, double &y1) const;
    void fadeInComponent(juce::Component *c, int milliseconds);
    void fadeOutComponent(juce::Component *c, int milliseconds);
    juce::Point<int> contentPositionOfCanvas(double cx, double cy) const;
    // The four listeners every canvas starts with.
    void addCanvasListeners();
    // Background boxes take clicks when locked or the background is not.
    void updateBackgroundClicks();
    void invalidateAllBoxLayers();
    void deleteAllComponents();

    t_object *patcher;
    t_object *view;
    t_object *controller = nullptr;
    bool connectWithSegments = false;
    bool connectionsVisible = true;

    std::unique_ptr<ZoomController> zoomController;
    PatcherViewport *viewport = nullptr;
    PatcherContentComponent *content = nullptr;
    PatcherWorldComponent *world = nullptr;
    PatcherLayerComponent *backgroundLayer = nullptr;
    PatcherLayerComponent *foregroundLayer = nullptr;
    PatcherLayerComponent *linesLayer = nullptr;
    PatcherLayerComponent *overlayLayer = nullptr;
    PatcherLayerComponent *patchingOnlyLayer = nullptr;
    PatcherLayerComponent *presentationOnlyLayer = nullptr;

    juce::Component *boxScalingTool = nullptr;

    std::unordered_map<t_object *, BoxComponent *> boxMap;
    std::unordered_map<t_object *, PatchlineComponent *> patchlineMap;
    std::vector<BoxComponent *> boxComponents;
    std::vector<PatchlineComponent *> patchlineComponents;

    SelectedComponentSet boxSelection;
    SelectedComponentSet lineSelection;
    std::vector<BoxComponent *> currentBoxes;
    std::vector<t_object *> pendingLines;

    // Mouse-near state.
    int mouseNearKind = kNearNothing;
    juce::Component *mouseNearComponent = nullptr;
    int mouseNearIndex = 0;

    // Mouse-down state.
    BoxComponent *mouseDownBox = nullptr;
    int mouseDownKind = 0, mouseDownIndex = 0, previousMouseDownKind = 0;
    juce::Point<int> mouseDownPosition, lastMousePosition; // world pixels
    juce::ModifierKeys mouseDownModifiers;
    bool mouseIsDown = false;
    bool lockedAtMouseDown = false;
    bool moving = false;
    bool sizing = false;
    bool boundsUpdatesSuspended = false;
    bool dropHighlight = false;
    bool snapshotInProgress = false;
    bool popupMouseUpSeen = false;
    bool rubberBandShown = false;
    juce::Rectangle<int> rubberBand; // world pixels
    bool selectionChangedDuringPress = false;
    double duplicateOffsets[4] = {0, 0, 0, 0};
    bool sizingOpenRectRight = false, sizingOpenRectBottom = false, sizingDeviceSize = false;

    BoxComponent *currentEditBox = nullptr;
    juce::Component::SafePointer<PatcherComponent> canvasWithEditBox;
    BoxComponent *currentUseBox = nullptr;

    juce::Array<PatcherComponentListener *> listeners;
    t_qelem *boundsQelem = nullptr;
    t_qelem *patchlineHandleQelem = nullptr;

    // Owned decorations (none or one each).
    juce::Component *inspectorButton = nullptr;
    juce::Component *circleMenu = nullptr;
    juce::Component *boxSizingTool = nullptr;
    PaletteTargetComponent *paletteTarget = nullptr;
    PatcherComponentDisableScreen *disableScreen = nullptr;
    juce::Component *inletOutletHiliter = nullptr;
    TingeComponent *currentTinge = nullptr;
    PatcherCPUUsageController *cpuUsage = nullptr; // owned

    // ---- unlocked gesture state (PatcherComponent_edit.cpp) ----
    SizingMode sizingMode = SizingNone;
    bool editTransactionOpen = false;
    bool duplicateDrag = false;
    bool editOnRelease = false;
    bool addedAtPress = false;
    bool connectFromOutlet = false;
    bool multiConnect = false;
    bool reattachMovesCords = false;
    t_object *multiConnectBox = nullptr;
    long multiConnectIndex = 0, multiConnectSpacing = 0;
    PatchlineComponent *segmentDragLine = nullptr;
    long segmentDragIndex = 0;
    bool segmentDragFirstStep = false;
    bool firstMoveStep = false;
    PatchlineHandleComponent *activePatchlineHandle = nullptr;
    std::vector<PatchlineHandleComponent *> patchlineHandles;
    // ---- end unlocked gesture state ----

    // ---- gestures ----
    // The move step before this one (canvas units from the start).
    double moveLastDx = 0, moveLastDy = 0;
    // Re-attaching cords at an end handle: the end they leave, the cords
    // that go when the move completes, whether any cord was completed.
    t_object *reattachOriginBox = nullptr;
    long reattachOriginIndex = -1;
    std::vector<t_atom> reattachOriginals;
    bool reattachCompleted = false;
    // The press on a box: the cord starts on the first drag step (no
    // segments), the option-drag copy is made once, the inlet menu may
    // open on release.
    bool connectOnDrag = false;
    bool duplicateMade = false;
    bool inletMenuOnRelease = false;
    bool openRectSizing = false;
    t_rect openRectStart{};
    // Handlers of the unlocked views' presses, drags and releases.
    void unlockedBoxPress(const juce::MouseEvent &e, BoxComponent *box, int hit, int index, bool mayEditText);
    void unlockedBoxDrag(const juce::MouseEvent &e, BoxComponent *box);
    void unlockedBoxRelease(const juce::MouseEvent &e, BoxComponent *box);
    void unlockedCanvasPress(const juce::MouseEvent &e);
    void unlockedCanvasDrag(const juce::MouseEvent &e);
    void unlockedCanvasRelease(const juce::MouseEvent &e);
    bool unlockedEditingKey(const juce::KeyPress &key);
    void unlockedHover(const juce::MouseEvent &e, BoxComponent *box);
    void handleDragAutoScroll(const juce::MouseEvent &e);
    void resetGestureState();
    // ---- end gestures ----
public:
    // ---- guides ----
    // Locked cord editing ("lockededit" patchers): offers the cord deleter
    // over the cord under the pointer.
    void lockedLineEditMouseMove(const juce::MouseEvent &e);
    juce::Component *getLineDeleter() const { return lineDeleter.get(); }

private:
    std::unique_ptr<juce::Component> lineDeleter;
    // ---- end guides ----
    // ---- commands ----
    // Shows or hides the cords (never in presentation); hiding empties the
    // cord selection.
    void applyConnectionsVisible(bool visible);
    // ---- end commands ----
    // ---- drag ----
public:
    // In-process drops arrive in canvas coordinates, the screen point told
    // to the drag first.
    void itemDropped(const SourceDetails &details) override;
    // A drag started here is freed when it ends (colour drags stay cached).
    void dragOperationEnded(const juce::DragAndDropTarget::SourceDetails &details) override;
    // ---- end drag ----
};

} // namespace kiv

// The canvas preferences' accessors (attribute getter and setter shapes).
// Colour setters answer atoms_to_jrgba's error and keep the colour when the
// atoms do not convert.
extern "C" {
KIV_EXPORT t_atom_long patchercomponent_getboxselectioncolor(void *x, void *attr, long *argc, t_atom **argv);
KIV_EXPORT t_atom_long patchercomponent_setboxselectioncolor(void *x, void *attr, long argc, t_atom *argv);
KIV_EXPORT t_atom_long patchercomponent_getboxactiveselectioncolor(void *x, void *attr, long *argc, t_atom **argv);
KIV_EXPORT t_atom_long patchercomponent_setboxactiveselectioncolor(void *x, void *attr, long argc, t_atom *argv);
KIV_EXPORT t_atom_long patchercomponent_getassistancebgcolor(void *x, void *attr, long *argc, t_atom **argv);
KIV_EXPORT t_atom_long patchercomponent_setassistancebgcolor(void *x, void *attr, long argc, t_atom *argv);
KIV_EXPORT t_atom_long patchercomponent_getassistancetextcolor(void *x, void *attr, long *argc, t_atom **argv);
KIV_EXPORT t_atom_long patchercomponent_setassistancetextcolor(void *x, void *attr, long argc, t_atom *argv);
KIV_EXPORT t_atom_long patchercomponent_getboxfadetime(void *x, void *attr, long *argc, t_atom **argv);
KIV_EXPORT t_atom_long patchercomponent_setboxfadetime(void *x, void *attr, long argc, t_atom *argv);
KIV_EXPORT t_atom_long patchercomponent_getscrollanimatetime(void *x, void *attr, long *argc, t_atom **argv);
KIV_EXPORT t_atom_long patchercomponent_setscrollanimatetime(void *x, void *attr, long argc, t_atom *argv);
}
