#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class YourItemComponent;
class WelcomeComponent;
class AppNewVersionComponent;
class ShadowComponent;
class NoInternetComponent;
class ZylHubLookAndFeel;
class FileChangeWatcher;

/** The main window's content and the hub's navigation controller.

    It owns every page, keeps the stack of pages the user has moved through and animates between
    them like a navigation stack: a pushed page slides in from the right over a darkening shadow
    while the page underneath drifts a quarter of its width to the left; a popped page leaves to
    the right. It chooses the first page at start and turns the messages of the layout broadcaster
    and of the catalogue broadcaster (ActionMessage) and the window's sign-in codes into navigation
    and into calls on the account client, the catalogue and the download manager.

    Message thread only.
*/
class MainLayoutComponent : public juce::Component,
                            public juce::ActionListener,
                            public juce::ChangeListener,
                            private juce::Timer
{
public:
    MainLayoutComponent();
    ~MainLayoutComponent() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void actionListenerCallback (const juce::String& message) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Space presses the focused button, as Return does (the framework's buttons take only
        Return). */
    bool keyPressed (const juce::KeyPress&) override;

    /** Puts the keyboard focus on the first control of the page on top, unless it is already
        inside that page or a menu or message box is open. Message thread. */
    void focusTopPage();

    /** The layout broadcaster, which every page is given. */
    juce::ActionBroadcaster* getActionBroadCaster() { return &actionBroadcaster; }

    /** Shows a page over the current one (animated), and puts it on the stack. A name that names
        no page is ignored. */
    void pushComponent (const juce::String& pageName);

    /** Goes back to a page: the stack is cut back to its first occurrence, or the page is added on
        top when it is not on the stack; animated as a pop. A name that names no page is ignored. */
    void popBackToComponent (const juce::String& pageName);

    /** Goes back one page; does nothing when only one page is on the stack. */
    void popBackToComponent();

    /** The page of a page name, or nullptr. Looking up the hub update page restarts its one-minute
        timer. */
    juce::Component* getNextComponent (const juce::String& pageName);

    /** Hands a sign-in code to the account client and exchanges it for tokens (blocking). */
    bool getAccessToken (const juce::String& code);

    /** Signs in with the code of a sign-in redirect (the window calls this with the code the
        application took from the redirect): exchanges it for tokens, blocking the message thread;
        on success starts a refresh and shows the synchronising text on the sign-in page, on
        failure goes back one page and tells the user. An empty code fails without a request.
        Traced as the message text "accessgranting <code>". Message thread. */
    void receiveSignInCode (const juce::String& code);

    /** Tells the user on the sign-in page that a sign-in redirect arrived for a sign-in that was
        started again or has expired, and leaves the login button ready. Does nothing unless the
        sign-in page is on top and no refresh is running. */
    void showSignInRestarted();

    /** Looks at what other clients (sandolo-cli, a second hub) did or are doing: a session ended
        elsewhere (the token file gone) goes to the sign-in page; the product another client is
        working on shows busy; once that client is done, or when receiptsChanged, the installed
        state is read again. Called by the watcher of the receipts, token and lock folders and
        when the window becomes active. */
    void checkOutsideChanges (bool receiptsChanged);

    /** The pages on the stack, bottom first; the last one is on top. */
    const juce::Array<juce::Component*>& getPageStack() const { return pageStack; }

    /** The text the sign-in page shows for a failed refresh's status code; empty for codes that
        need no explanation (2, not signed in). Translated. */
    static juce::String syncErrorMessage (int code);

    /** The text of a failed refresh ending with that code: what the refresh's sync found. */
    static juce::String refreshFailureMessage (int code);

    /** The layout's size. */
    static constexpr int layoutWidth = 400, layoutHeight = 712;

private:
    friend struct MainLayoutComponentTestAccess;

    /** The no-connection page's way out (the service answers, or the user asks for what is
        installed): back to the sign-in page and a refresh. */
    void leaveNoInternetPage();

    /** The hub-update page's "Later": the page goes, and what the latest refresh found is shown
        as if no update were published, for the rest of this run. */
    void postponeHubUpdate();

    bool hubUpdatePostponed = false;

    void doNormalPushAnimation (juce::Component* from, juce::Component* to);
    void doPopAnimation (juce::Component* from, juce::Component* to);
    void timerCallback() override;

    /** Ends the sign-in page's fade-out under the products page at once (when it has run its
        time, or when another page move begins). */
    void endSignInFade();
    void startRefreshWithConnection();
    void signIn (const juce::String& code);
    void signOut();

    /** Ends the session on this computer and goes to the sign-in page; signBrowserOut also ends
        the browser's session with TESK ID (the user's own "Logout"). */
    void endSession (bool signBrowserOut);
    void handleDatabaseUpdate (bool succeeded, int code);
    void manualRefresh();
    void downloadAllUpdates();
    void trace (const juce::String& message);
    bool isOnTop (const juce::Component* page) const;

    std::unique_ptr<YourItemComponent> productListPage;
    std::unique_ptr<WelcomeComponent> welcomePage;
    std::unique_ptr<AppNewVersionComponent> appNewVersionPage;
    std::unique_ptr<ShadowComponent> shadow;
    std::unique_ptr<NoInternetComponent> noInternetPage;
    juce::ActionBroadcaster actionBroadcaster;
    std::unique_ptr<ZylHubLookAndFeel> lookAndFeel;
    juce::Array<juce::Component*> pageStack;
    std::unique_ptr<FileChangeWatcher> outsideChangeWatcher;
    juce::String productBusyElsewhere;           // the product another client worked on at the last check
    bool refreshAgainWhenRunningOneEnds = false; // a sign-in arrived while an earlier refresh ran
    double signInFadeStartMs = 0.0; ///< when the sign-in page began to fade out under the products page
    float signInFadeOpacity = 0.0f; ///< how much of the sign-in page still shows over it; 0 when no fade runs
    juce::File traceFile; // SANDOLO_TRACE_MESSAGES: every handled message and turned-away redirect is
                          // appended (tests)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainLayoutComponent)
};
