// A web box page shown by the web-view bridge: the bridge's browser component
// and its wrapper, whose callbacks become the page's events.
#include <string>

#include "jpatcherlib/documentation/WebBoxComponent.h"
#include "jpatcherlib/documentation/webbox_link.h"

#include "guilib-ext/webview/KivWeb.h"
#include "jpatcherlib/windows/KivMenuModel.h"

namespace kiv {

namespace {

// Shows a page in a browser component and passes what the bridge reports about it to the owner's
// Events. The bridge instance is made on top of the browser and gets this object as its context,
// which its callbacks hand back so that self() can find the page. Loading and reloading go
// straight to the browser, while searching and editing go through the instance and do nothing when
// it could not be made. makeBridgePage sets the bridge's folders and key test before it builds the
// page.
class BridgePage final : public WebPage {
public:
    BridgePage(Events e, const std::string &program) : events(std::move(e)), browser(program)
    {
        web = web::NewKivWebInstance(browser, this);
        if (!web)
            return;
        // The lambdas capture nothing, so that they convert to plain function pointers; the page
        // arrives through c. Null text becomes "" because a std::string must not be built from a
        // null pointer.
        web::SetTitleCallback(web, [](void *c, const char *t) { self(c).events.title(t ? t : ""); });
        web::SetHistoryCallback(web, [](void *c, const char *a) { self(c).events.history(a ? a : ""); });
        web::SetErrorCallback(web, [](void *c, const char *e) { self(c).events.error(e ? e : ""); });
        web::SetResourceCallback(web, [](void *c, long requested, long finished, long failed) {
            self(c).events.resource(requested, finished, failed);
        });
        web::SetKivUrlCallback(web, [](void *c, int flag, const char *text, const char *page) {
            self(c).events.link(flag, text ? text : "", page ? page : "");
        });
    }
    ~BridgePage() override
    {
        // The instance goes here, while the browser it was made on still exists; members are
        // destroyed after this body.
        if (web)
            web::FreeKivWebInstance(web);
    }

    juce::Component &component() override { return browser; }
    void goToURL(const std::string &address) override { browser.goToURL(address); }
    void reload() override { browser.refresh(); }
    void find(const std::string &text, bool forward, bool reset) override
    {
        if (!web)
            return;
        if (forward)
            web::SearchForward(web, text.c_str(), reset);
        else
            web::SearchBackward(web, text.c_str(), reset);
    }
    void edit(Edit what) override
    {
        if (!web)
            return;
        switch (what) {
        case Edit::cut: web::CutSelected(web); break;
        case Edit::copy: web::CopySelected(web); break;
        case Edit::paste: web::PasteSelected(web); break;
        case Edit::selectAll: web::SelectAll(web); break;
        }
    }
    bool canEdit(Edit what) const override
    {
        if (!web)
            return false;
        switch (what) {
        case Edit::cut: return web::CanCut(web);
        case Edit::copy: return web::CanCopy(web);
        case Edit::paste: return web::CanPaste(web);
        case Edit::selectAll: return web::CanSelectAll(web);
        }
        // Reached just for a value outside the enumerators.
        return false;
    }

private:
    // The cast is valid because the constructor passed a BridgePage pointer as the context; a
    // pointer to the base class would not do.
    static BridgePage &self(void *context) { return *static_cast<BridgePage *>(context); }

    // Members are initialised in this order, so events and browser are ready when the constructor
    // body makes the instance.
    Events events;
    web::WebBrowser browser;
    web::KivWeb *web = nullptr;
};

// The keys of the menus: the only keys a page hands back to its window.
bool isMenuKey(const juce::KeyPress &key)
{
    KivMenuModel *model = jm::installed();
    // findCommandForKeyPress gives 0 when no command has the key. Without an installed menu model
    // or a command manager no key counts as a menu key.
    return model && model->hasCommandManager() &&
           model->getCommandManager().getKeyMappings()->findCommandForKeyPress(key) != 0;
}

} // namespace

std::unique_ptr<WebPage> makeBridgePage(WebPage::Events events, const std::string &program)
{
    web::SetDocumentFolders(webbox::documentFolders());
    web::SetKeyCommandTest(isMenuKey);
    return std::make_unique<BridgePage>(std::move(events), program);
}

} // namespace kiv

