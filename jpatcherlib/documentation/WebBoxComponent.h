// What a web box shows in each patcher view: a component holding one web
// page. The page itself comes from the web-view bridge (or a test's
// stand-in) through one maker, so the box never depends on how pages are
// shown.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/types.h"

struct _jweb;

namespace kiv {

// One web page. Its events come on the message thread and never after the
// page is destroyed.
class WebPage {
public:
    struct Events {
        std::function<void(const std::string &)> title, history, error;
        std::function<void(long requested, long finished, long failed)> resource;
        // flag 0 "kiv:", 1 "kivmessage:"; the text after the scheme; the
        // address of the page the link was followed from.
        std::function<void(int flag, const std::string &text, const std::string &page)> link;
    };
    enum class Edit { cut, copy, paste, selectAll };

    virtual ~WebPage() = default;
    virtual juce::Component &component() = 0;
    virtual void goToURL(const std::string &address) = 0;
    virtual void reload() = 0;
    // reset: the text differs from the one searched last.
    virtual void find(const std::string &text, bool forward, bool reset) = 0;
    virtual void edit(Edit what) = 0;
    virtual bool canEdit(Edit what) const = 0;
};

using WebPageMaker = std::function<std::unique_ptr<WebPage>(WebPage::Events)>;
// Installs what makes pages; answers the maker it replaced.
WebPageMaker setWebPageMaker(WebPageMaker maker);
// A page from the installed maker (the web-view bridge by default); null
// when none can be made.
std::unique_ptr<WebPage> makeWebPage(WebPage::Events events);
// A page of the web-view bridge, shown by the program given (empty: the
// one beside the application); null when the bridge is not built in.
std::unique_ptr<WebPage> makeBridgePage(WebPage::Events events, const std::string &program = {});

class WebBoxComponent : public juce::Component {
public:
    WebBoxComponent(_jweb *box, t_object *view);
    ~WebBoxComponent() override;

    t_object *getView() const { return view; }
    WebPage *getPage() const { return page.get(); }
    // The box went: nothing reaches it any more.
    void forgetBox();
    // Loads the address into the box, unless the box has gone or has been
    // asked for another address meanwhile.
    void readLater(t_symbol *address);
    // Searches with the text, restarting the count when it differs from
    // the text searched last.
    void find(const std::string &text, bool forward);
    // Whether the view is on the screen ("patcherview_vis" and "_invis").
    bool isViewShown() const { return viewShown; }
    void setViewShown(bool shown) { viewShown = shown; }

    void resized() override;
    void focusGained(FocusChangeType cause) override;

private:
    _jweb *box;
    t_object *view;
    std::unique_ptr<WebPage> page;
    std::string lastSearch;
    bool searched = false;
    bool viewShown = true;
};

} // namespace kiv
