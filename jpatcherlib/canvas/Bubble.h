// Speech bubbles the canvas shows beside boxes, inlets and cords: a dark outline
// that places itself beside a screen rectangle or point, a fading text bubble
// that follows its target, and the popup bubble other code can show beside a box.
#pragma once


#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/export.h"
#include "kiv/obj.h"

namespace kiv::canvas {

class MyBubbleComponent : public juce::Component {
public:
    enum CircleConnectionPlace { kCircleCentre = 0 };
    // Sides of the body on which the arrow sits.
    enum Side { kTop = 0, kLeft = 1, kBottom = 2, kRight = 3 };

    MyBubbleComponent();
    ~MyBubbleComponent() override;

    void setMargins(int horizontal, int vertical, int extraHeight);
    void setMinimumWidth(int w) { minimumWidth_ = w; }
    void setRound(double cornerSize) { cornerSize_ = (float)cornerSize; }
    void setShowBubble(bool show) { showBubble_ = show; }
    void setUseCircle(bool use, double radius, double thickness, CircleConnectionPlace place, bool blue);

    void setPosition(juce::Rectangle<int> const &target);
    void setPosition(int x, int y, juce::Rectangle<int> const &target);
    void getAvailableSpace(int &left, int &right, int &above, int &below, juce::Rectangle<int> const &target);
    void updatePathAndBounds(int tipX, int tipY, juce::Rectangle<int> const &body, int side);

    virtual void getContentSize(int &width, int &height) = 0;
    virtual void paintContent(juce::Graphics &, int width, int height) = 0;

    void paint(juce::Graphics &) override;
    // Draws what lies below the bubble when it draws a backdrop.
    void paintBackdrop(juce::Graphics &);
    // Whether paint draws the backdrop (a snapshot for a fade is taken without).
    void setPaintingBackdrop(bool on) { paintingBackdrop_ = on; }

    juce::Rectangle<int> getContentRect() const { return content_; }
    juce::Path const &getBubblePath() const { return bubblePath_; }
    juce::Path const &getCirclePath() const { return circlePath_; }
    juce::Colour getOutlineColour() const { return outlineColour_; }
    juce::Colour getCircleColour() const { return circleColour_; }
    // The arrow side chosen by the last placement.
    int getSide() const { return side_; }

protected:
    // The work area of the monitor containing the point. Desktop displays by
    // default; with none (no display) the point's surroundings are unbounded.
    virtual juce::Rectangle<int> workAreaFor(juce::Point<int> p);

    // A bubble in a window of its own that cannot show see-through pixels
    // (no compositing manager) draws the windows below it first.
    bool drawsBackdrop() const;

private:
    void sizeFromContent(int &width, int &height);
    void captureBackdrop();
    juce::Image backdrop_;
    bool backdropStale_ = true;
    bool paintingBackdrop_ = true;

    juce::Colour outlineColour_;
    juce::Path bubblePath_;
    juce::Rectangle<int> content_;
    float cornerSize_ = 3.0f;
    int hMargin_ = 16, vMargin_ = 16;
    bool useCircle_ = false;
    float circleRadius_ = 0.0f, circleThickness_ = 3.0f;
    int circlePlace_ = 0;
    int extraHeight_ = 0;
    int minimumWidth_ = 0;
    juce::Path circlePath_;
    juce::Colour circleColour_;
    bool showBubble_ = true;
    int side_ = kTop;
};

class MyBubbleMessageComponent;

class ActivityIndicator : public juce::Timer {
public:
    explicit ActivityIndicator(MyBubbleMessageComponent &owner) : owner_(owner) {}
    void flash();
    void paint(juce::Graphics &, int height) const;
    bool isOn() const { return on_; }
    void timerCallback() override;

private:
    MyBubbleMessageComponent &owner_;
    bool on_ = false;
};

class MyBubbleMessageComponent : public MyBubbleComponent, public juce::MultiTimer, public juce::ComponentListener {
public:
    enum { kFadeTimer = 0, kDurationTimer = 1 };

    MyBubbleMessageComponent();
    ~MyBubbleMessageComponent() override;

    void setFadeTimes(int fadeIn, int fadeOut)
    {
        fadeIn_ = fadeIn;
        fadeOut_ = fadeOut;
    }
    void setMessageDuration(int ms) { duration_ = ms; }
    void setUseActivityIndicator(bool use);
    void setText(juce::String const &);

    void showAt(juce::Rectangle<int> const &, juce::String const &);
    void showAt(int x, int y, juce::Rectangle<int> const &, juce::String const &);
    void showAt(juce::Component *, juce::String const &);

    void fadeIn();
    void deleteMe();
    void updatePosition();

    void timerCallback(int id) override;
    virtual void paintExtraContent(juce::Graphics &) {}
    void componentMovedOrResized(juce::Component &, bool, bool) override;
    void componentBeingDeleted(juce::Component &) override;
    void componentVisibilityChanged(juce::Component &) override;
    void componentParentHierarchyChanged(juce::Component &) override;

    void getContentSize(int &width, int &height) override;
    void paintContent(juce::Graphics &, int width, int height) override;
    void paint(juce::Graphics &) override;
    void mouseEnter(juce::MouseEvent const &) override;
    void mouseExit(juce::MouseEvent const &) override;

    double getAlpha() const { return alpha_; }
    double getTargetAlpha() const { return targetAlpha_; }
    bool isDeleting() const { return deleting_; }
    juce::Component *getTarget() const { return target_; }
    ActivityIndicator *getActivityIndicator() const { return indicator_.get(); }
    juce::Colour getTextColour() const { return textColour_; }

protected:
    // The millisecond counter fades run on; tests drive it.
    virtual juce::uint32 now() const { return juce::Time::getMillisecondCounter(); }
    // Whether this application is the foreground process.
    virtual bool applicationInForeground() const { return juce::Process::isForegroundProcess(); }
    // Whether every corner of the target's screen bounds shows the target's own window.
    virtual bool targetUncovered(juce::Component &target);
    // Deletes the bubble; its owners keep safe pointers.
    virtual void deleteNow() { delete this; }

private:
    void layoutText(juce::String const &);
    void stopFollowing();
    void takeSnapshot();

    juce::Colour textColour_;
    juce::Font font_;
    juce::TextLayout layout_;
    int fadeIn_ = 0, fadeOut_ = 0, duration_ = 0;
    bool mouseOver_ = false;
    juce::Component *target_ = nullptr;
    double alpha_ = 1.0, targetAlpha_ = 0.0;
    int frameInterval_ = 33;
    juce::uint32 fadeEnd_ = 0;
    bool deleting_ = false;
    juce::Image snapshot_;
    std::unique_ptr<ActivityIndicator> indicator_;
};

// A text popup beside a box, shown for the print object's popup mode.
class PopupComponent : public MyBubbleMessageComponent {
public:
    explicit PopupComponent(juce::Component *boxComponent);
    juce::Component *getBoxComponent() const { return box_; }

private:
    juce::Component *box_;
};

} // namespace kiv::canvas

struct t_popup;

extern "C" {
KIV_EXPORT t_popup *popup_new(void);
KIV_EXPORT void popup_show(t_popup *handle, t_object *box, t_object *view, const char *text);
KIV_EXPORT void popup_free(t_popup *handle);
}
