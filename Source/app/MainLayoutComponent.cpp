#include "MainLayoutComponent.h"

#include "AccountFailureText.h"
#include "ActionMessage.h"
#include "AppNewVersionComponent.h"
#include "DeploymentSettings.h"
#include "DesktopLauncher.h"
#include "FileChangeWatcher.h"
#include "InstallerTools.h"
#include "MachineSettings.h"
#include "MessageThreadWatchdog.h"
#include "NoInternetComponent.h"
#include "ProductOperation.h"
#include "ShadowComponent.h"
#include "SingleInstance.h"
#include "TeskIdAccessor.h"
#include "ThreadChecks.h"
#include "UserLanguage.h"
#include "WelcomeComponent.h"
#include "YourItemComponent.h"
#include "ZylHubDatabase.h"
#include "ZylHubDownloader.h"
#include "ZylHubLookAndFeel.h"
#include "ZylHubPageNames.h"

using tesk::lumisto::authorizer::TeskIdAccessor;

namespace
{
    constexpr int productListFadeMs = 600;
    constexpr int slideMs = 300;
    constexpr int shadowFadeMs = 300;
    constexpr double slideStartSpeed = 0.3, slideEndSpeed = 1.0;
    constexpr double underneathShift = -0.25;

    juce::ComponentAnimator& animator()
    {
        return juce::Desktop::getInstance().getAnimator();
    }

    void slide (juce::Component* component, juce::Rectangle<int> target)
    {
        animator().animateComponent (component, target, 1.0f, slideMs, false, slideStartSpeed, slideEndSpeed);
    }
} // namespace

MainLayoutComponent::MainLayoutComponent()
{
    productListPage = std::make_unique<YourItemComponent> (&actionBroadcaster, ZylHubPageNameProductList);
    welcomePage = std::make_unique<WelcomeComponent> (&actionBroadcaster, ZylHubPageNameStart);
    appNewVersionPage =
        std::make_unique<AppNewVersionComponent> (&actionBroadcaster, ZylHubPageNameAppNewVersion);
    shadow = std::make_unique<ShadowComponent>();
    shadow->setEnabled (false);
    noInternetPage =
        std::make_unique<NoInternetComponent> (&actionBroadcaster, ZylHubPageNameNoInternetConnection);
    noInternetPage->isReachable = [] { return TeskIdAccessor::getInstance()->isInternetAvailable(); };
    noInternetPage->onReachable = [this] { leaveNoInternetPage(); };
    noInternetPage->onShowInstalled = [this] { leaveNoInternetPage(); };
    appNewVersionPage->onLater = [this] { postponeHubUpdate(); };

    if (const auto tracePath = juce::SystemStats::getEnvironmentVariable ("SANDOLO_TRACE_MESSAGES", {});
        juce::File::isAbsolutePath (tracePath))
        traceFile = juce::File (tracePath);

    animator().addChangeListener (this);

    lookAndFeel = std::make_unique<ZylHubLookAndFeel>();
    ZylHubLookAndFeel::applyLanguageTypeface (*lookAndFeel, UserLanguage::get());
    setLookAndFeel (lookAndFeel.get());

    addChildComponent (*shadow);
    addChildComponent (*productListPage);
    addChildComponent (*welcomePage);
    addChildComponent (*appNewVersionPage);
    addChildComponent (*noInternetPage);

    // Pages underneath stay visible (covered, shifted aside): Tab keeps to the page it starts in,
    // so that the keyboard never reaches a control the user cannot see.
    for (auto* page : { (juce::Component*)productListPage.get(), (juce::Component*)welcomePage.get(),
                        (juce::Component*)appNewVersionPage.get(), (juce::Component*)noInternetPage.get() })
        page->setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    actionBroadcaster.addActionListener (this);

    pushComponent (ZylHubPageNameStart);
    setSize (layoutWidth, layoutHeight);

    startRefreshWithConnection();

    // sandolo-cli and a second hub change the receipts, the token file and, in the user's private
    // folder, the product they work on (ProductOperation::busyElsewhere); the window follows what
    // they did without being asked to refresh.
    const auto receipts = InstallerTools::receiptsFolder();
    const auto tokens = TeskIdAccessor::tokenFile().getParentDirectory().getFullPathName();
    const auto lockFolder = juce::String (SingleInstance::userFolder());
    outsideChangeWatcher = std::make_unique<FileChangeWatcher> (
        juce::StringArray{ receipts, tokens, lockFolder },
        [layout = juce::Component::SafePointer<MainLayoutComponent> (this),
         receipts] (const juce::StringArray& changed)
        {
            if (layout != nullptr)
                layout->checkOutsideChanges (changed.contains (receipts));
        });
    outsideChangeWatcher->start();
}

MainLayoutComponent::~MainLayoutComponent()
{
    outsideChangeWatcher = nullptr;
    animator().removeChangeListener (this);
    for (auto* component : { (juce::Component*)productListPage.get(), (juce::Component*)welcomePage.get(),
                             (juce::Component*)appNewVersionPage.get(), (juce::Component*)shadow.get(),
                             (juce::Component*)noInternetPage.get() })
        animator().cancelAnimation (component, false);

    setLookAndFeel (nullptr);

    // The products page goes first: its uninstall worker may still be using an installed-package
    // record that the catalogue owns, and destroying the page waits for that worker.
    pageStack.clear();
    productListPage = nullptr;

    ZylHubDatabase::deleteInstance();
    actionBroadcaster.removeAllActionListeners();

    noInternetPage = nullptr;
    shadow = nullptr;
    appNewVersionPage = nullptr;
    welcomePage = nullptr;
}

void MainLayoutComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void MainLayoutComponent::paintOverChildren (juce::Graphics& g)
{
    if (signInFadeOpacity <= 0.0f)
        return;

    const juce::Graphics::ScopedSaveState state (g);
    g.setOrigin (welcomePage->getPosition());
    welcomePage->paintFaded (g, signInFadeOpacity);
}

void MainLayoutComponent::timerCallback()
{
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - signInFadeStartMs;
    if (elapsed >= productListFadeMs)
    {
        endSignInFade();
        return;
    }

    signInFadeOpacity = 1.0f - (float)(elapsed / productListFadeMs);
    repaint();
}

void MainLayoutComponent::endSignInFade()
{
    stopTimer();
    if (signInFadeOpacity <= 0.0f)
        return;

    signInFadeOpacity = 0.0f;
    repaint();

    // Covered by the opaque products page, the sign-in page is not drawn until it comes back.
    welcomePage->releasePicture();
}

void MainLayoutComponent::resized()
{
    const auto bounds = getBounds();
    for (auto* component : { (juce::Component*)shadow.get(), (juce::Component*)productListPage.get(),
                             (juce::Component*)welcomePage.get(), (juce::Component*)appNewVersionPage.get(),
                             (juce::Component*)noInternetPage.get() })
        component->setBounds (bounds);
}

//==============================================================================
juce::Component* MainLayoutComponent::getNextComponent (const juce::String& pageName)
{
    if (pageName == ZylHubPageNameStart)
        return welcomePage.get();
    if (pageName == ZylHubPageNameProductList)
        return productListPage.get();
    if (pageName == ZylHubPageNameNoInternetConnection)
        return noInternetPage.get();
    if (pageName == ZylHubPageNameAppNewVersion)
    {
        appNewVersionPage->startTimer (60000);
        return appNewVersionPage.get();
    }
    return nullptr;
}

void MainLayoutComponent::pushComponent (const juce::String& pageName)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    endSignInFade();
    auto* current = pageStack.getLast();
    auto* next = getNextComponent (pageName);

    // A name that names no page is a caller's error: nothing moves and the stack stays as it is.
    if (next == nullptr || next == current)
        return;

    if (current == nullptr)
    {
        if (next == welcomePage.get())
            next->setVisible (true);
    }
    else if (current == welcomePage.get() && next == productListPage.get())
    {
        // The products page (opaque) is shown at once and the sign-in page is drawn over it with
        // falling opacity: the same cross-fade as fading the products page in, without the
        // window-sized layer that fading a whole page with its children through its alpha needs.
        next->setBounds (getBounds());
        next->setAlpha (1.0f);
        current->setVisible (true);
        next->setVisible (true);
        next->toFront (false);
        current->toBehind (next);
        signInFadeStartMs = juce::Time::getMillisecondCounterHiRes();
        signInFadeOpacity = 1.0f;
        startTimerHz (50);
        repaint();
    }
    else
    {
        doNormalPushAnimation (current, next);
    }

    pageStack.add (next);
}

void MainLayoutComponent::doNormalPushAnimation (juce::Component* from, juce::Component* to)
{
    const auto screen = getBounds();

    to->toFront (false);
    to->setAlpha (1.0f);
    from->toBehind (to);
    from->setAlpha (1.0f);
    shadow->toBehind (to);
    shadow->setAlpha (0.0f);

    animator().animateComponent (shadow.get(), shadow->getBounds(), 1.0f, shadowFadeMs, false, 1.0, 1.0);

    to->setBounds (screen.withX (screen.getX() + screen.getWidth()));
    slide (to, screen);

    const auto fromBounds = from->getBounds();
    slide (from, fromBounds.withX (fromBounds.getX() + (int)(fromBounds.getWidth() * underneathShift)));
}

void MainLayoutComponent::popBackToComponent (const juce::String& pageName)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    endSignInFade();
    auto* current = pageStack.getLast();
    auto* next = getNextComponent (pageName);

    if (next == nullptr)
        return;

    if (current == nullptr)
    {
        if (next == welcomePage.get())
            next->setVisible (true);
    }
    else if (current != next)
    {
        doPopAnimation (current, next);
    }

    if (const auto index = pageStack.indexOf (next); index >= 0)
        pageStack.removeRange (index + 1, pageStack.size());
    else
        pageStack.add (next);
}

void MainLayoutComponent::popBackToComponent()
{
    if (pageStack.size() >= 2)
        popBackToComponent (pageStack[pageStack.size() - 2]->getName());
}

void MainLayoutComponent::doPopAnimation (juce::Component* from, juce::Component* to)
{
    const auto screen = getBounds();

    from->toFront (false);
    to->toBehind (from);
    shadow->toBehind (from);

    shadow->setAlpha (1.0f);
    from->setAlpha (1.0f);
    to->setAlpha (1.0f);

    animator().animateComponent (shadow.get(), shadow->getBounds(), 0.0f, shadowFadeMs, false, 1.0, 1.0);

    to->setBounds (screen.withX (screen.getX() + (int)(screen.getWidth() * underneathShift)));
    slide (to, screen);

    const auto fromBounds = from->getBounds();
    slide (from, fromBounds.withX (fromBounds.getX() + fromBounds.getWidth()));
}

void MainLayoutComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &animator() || animator().isAnimating())
        return;

    shadow->toBack();
    if (auto* top = pageStack.getLast())
        top->toFront (false);

    focusTopPage();
}

void MainLayoutComponent::focusTopPage()
{
    auto* top = pageStack.getLast();

    // A keyboard user starts on the page in front, never on a page that lies under it.
    if (top == nullptr || ! top->isShowing() || top->hasKeyboardFocus (true) || animator().isAnimating() ||
        juce::Component::getCurrentlyModalComponent() != nullptr)
        return;

    if (auto traverser = top->createKeyboardFocusTraverser())
        if (auto* first = traverser->getDefaultComponent (top))
            first->grabKeyboardFocus();
}

bool MainLayoutComponent::keyPressed (const juce::KeyPress& key)
{
    if (! key.isKeyCode (juce::KeyPress::spaceKey) || key.getModifiers().isAnyModifierKeyDown())
        return false;

    auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());

    if (button == nullptr || ! isParentOf (button) || ! button->isEnabled() || ! button->isShowing())
        return false;

    button->triggerClick();
    return true;
}

//==============================================================================
bool MainLayoutComponent::getAccessToken (const juce::String& code)
{
    // This request blocks the message thread by design; the stall watchdog counts it apart.
    const MessageThreadWatchdog::TokenExchangeScope exchange;
    return TeskIdAccessor::getInstance()->receiveAccessToken (code.toStdString());
}

juce::String MainLayoutComponent::syncErrorMessage (int code)
{
    return AccountFailureText::describeCode (code);
}

juce::String MainLayoutComponent::refreshFailureMessage (int code)
{
    // What the latest refresh found is told as what happened; a code that refresh did not end
    // with (sent by someone else) gets the text of its code alone.
    const auto error = ZylHubDatabase::getInstance()->getSyncError();
    return error.code == code ? AccountFailureText::describe (error)
                              : AccountFailureText::describeCode (code);
}

bool MainLayoutComponent::isOnTop (const juce::Component* page) const
{
    return pageStack.getLast() == page;
}

void MainLayoutComponent::actionListenerCallback (const juce::String& text)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    trace (text);

    const auto message = ActionMessage::read (text);

    switch (message.kind)
    {
        case ActionMessage::Kind::login:
            DesktopLauncher::openURL (TeskIdAccessor::getInstance()->getAuthEndpointURL());
            break;
        case ActionMessage::Kind::refresh:
            manualRefresh();
            break;
        case ActionMessage::Kind::logout:
            signOut();
            break;
        case ActionMessage::Kind::downloadAll:
            downloadAllUpdates();
            break;
        case ActionMessage::Kind::avatarUpdated:
            productListPage->updateUser();
            break;
        case ActionMessage::Kind::databaseUpdate:
            handleDatabaseUpdate (message.succeeded(), message.statusCode());
            break;
        default:
            break; // the product list's messages and unknown texts
    }

    // The page in front may have changed, or shown its controls only now (the login button).
    focusTopPage();
}

void MainLayoutComponent::receiveSignInCode (const juce::String& code)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    trace (ActionMessage::make (ActionMessage::Kind::accessGranting, code));
    signIn (code);
    focusTopPage();
}

void MainLayoutComponent::startRefreshWithConnection()
{
    if (TeskIdAccessor::getInstance()->isInternetAvailable())
    {
        auto* catalogue = ZylHubDatabase::getInstance();
        catalogue->getBroadcaster().addActionListener (this);
        catalogue->update();
    }
    else
    {
        // A user who was signed in may see and remove what is installed without a connection;
        // the page goes back by itself once the account service can be reached.
        noInternetPage->setInstalledProductsOffered (
            ! TeskIdAccessor::getInstance()->getAccessToken().empty());
        pushComponent (ZylHubPageNameNoInternetConnection);
        noInternetPage->startWatching();
    }
}

void MainLayoutComponent::leaveNoInternetPage()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (! isOnTop (noInternetPage.get()))
        return;

    // Back to the sign-in page, busy, and a refresh decides what follows, as at a start: the
    // products (or, offline, what is installed), or the sign-in controls.
    noInternetPage->stopWatching();
    welcomePage->setLoginButtonVisible (false);
    welcomePage->setMessage ({}, false);
    welcomePage->setBusyIndicatorVisible (true);
    popBackToComponent (ZylHubPageNameStart);

    auto* catalogue = ZylHubDatabase::getInstance();
    catalogue->getBroadcaster().addActionListener (this);
    if (! catalogue->isThreadRunning())
        catalogue->update();
}

void MainLayoutComponent::postponeHubUpdate()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (! isOnTop (appNewVersionPage.get()))
        return;

    // The update waits for the next start; meanwhile the hub goes on as if none were published.
    hubUpdatePostponed = true;
    popBackToComponent (ZylHubPageNameStart);
    const auto status = ZylHubDatabase::getInstance()->getSyncError().code;
    handleDatabaseUpdate (status == tesk::lumisto::authorizer::errorNone, status);
}

void MainLayoutComponent::signIn (const juce::String& code)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    // An empty code (no code in the redirect, or one for a sign-in this hub did not start) fails
    // without asking the account service.
    if (code.isEmpty() || ! getAccessToken (code))
    {
        popBackToComponent();

        // Whatever refused it (the token request refused, an error status, a time-out, an
        // unreadable reply), the user is told and may try again at once.
        if (isOnTop (welcomePage.get()))
        {
            welcomePage->setBusyIndicatorVisible (false);
            welcomePage->setLoginButtonVisible (true);
            // A refused code is a sign-in to start again; a service or a connection that failed
            // is told as what it is.
            const auto error = TeskIdAccessor::getInstance()->getLastError();
            const auto text = code.isNotEmpty() && error.code != tesk::lumisto::authorizer::errorNone
                                  ? AccountFailureText::describe (error)
                                  : juce::String();
            welcomePage->setMessage (
                text.isNotEmpty() ? text : syncErrorMessage (tesk::lumisto::authorizer::errorTokenInvalid),
                true);
        }
        return;
    }

    // A new sign-in may be another account's: nothing the previous one owned, nor its name, may
    // show for it.
    auto* catalogue = ZylHubDatabase::getInstance();
    catalogue->forgetAccount();

    // A refresh still running (the one a sign-out started) began without this session: its end
    // starts this sign-in's refresh instead of being shown.
    if (catalogue->isThreadRunning())
        refreshAgainWhenRunningOneEnds = true;
    else
        catalogue->update();
    welcomePage->setLoginButtonVisible (false);
    welcomePage->setBusyIndicatorVisible (true);
    welcomePage->setMessage (
        juce::translate ("We are synchronizing with your account in TESK ID. After the end of "
                         "the process, you will be able to use the products you have already "
                         "registered!"),
        true);
    popBackToComponent (ZylHubPageNameStart);
}

void MainLayoutComponent::manualRefresh()
{
    auto* catalogue = ZylHubDatabase::getInstance();
    if (! isOnTop (productListPage.get()) || catalogue->isThreadRunning())
        return;

    catalogue->update();
    juce::Thread::sleep (100);
    productListPage->update();
}

void MainLayoutComponent::signOut()
{
    // A machine that keeps its users signed in offers no sign-out; a session ended elsewhere
    // (endSession from checkOutsideChanges) still ends here.
    if (! MachineSettings::get().allowSignOut)
        return;

    endSession (true);
}

void MainLayoutComponent::endSession (bool signBrowserOut)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    auto* accessor = TeskIdAccessor::getInstance();
    accessor->revokeSession();
    ZylHubDatabase::getInstance()->forgetAccount();
    if (signBrowserOut)
        DesktopLauncher::openURL (DeploymentSettings::get().accountBaseURL + "users/sign_out");

    // Signed out, the sign-in page is ready at once: nothing the refresh below finds (the
    // receipts, the feed, a newer hub) is needed to sign in again, and it takes seconds (the
    // catalogue waits a second when no one is signed in, then reads receipts and the feed). The
    // sign-in page may still hold the synchronising text of the last sign-in; it goes.
    welcomePage->setMessage ({}, false);
    welcomePage->setBusyIndicatorVisible (false);
    welcomePage->setLoginButtonVisible (true);

    popBackToComponent (ZylHubPageNameStart);
    startRefreshWithConnection();
}

void MainLayoutComponent::checkOutsideChanges (bool receiptsChanged)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    auto* accessor = TeskIdAccessor::getInstance();

    // A session this hub holds whose token file is gone was ended by another client
    // ("sandolo-cli sign-out"), which also signed the browser out. A renewal replaces the file
    // by a rename, so it is never missing once a change has settled.
    if (! accessor->getAccessToken().empty() && ! TeskIdAccessor::tokenFile().existsAsFile())
    {
        trace ("sessionendedelsewhere");
        productBusyElsewhere.clear();
        productListPage->showOutsideWork ({}, false);
        endSession (false);
        return;
    }

    if (! isOnTop (productListPage.get()))
        return;

    const auto elsewhere = ProductOperation::busyElsewhere();
    const auto busy = elsewhere.busy ? elsewhere.productName : juce::String();

    // Whatever the other client did is done once it lets go of the lock (or ends).
    const auto otherClientFinished = productBusyElsewhere.isNotEmpty() && busy != productBusyElsewhere;
    productBusyElsewhere = busy;
    productListPage->showOutsideWork (busy, receiptsChanged || otherClientFinished);
    trace ("outsidechanges " + juce::String (receiptsChanged || otherClientFinished ? "reread" : "shown"));
}

void MainLayoutComponent::showSignInRestarted()
{
    // Only a sign-in page waiting for the user is changed: one that is synchronising a sign-in,
    // or lies under another page, keeps what it shows.
    trace ("signinrestarted");

    auto* catalogue = ZylHubDatabase::getInstance();
    if (! isOnTop (welcomePage.get()) || catalogue->isThreadRunning() || catalogue->isUpdating())
        return;

    welcomePage->setBusyIndicatorVisible (false);
    welcomePage->setLoginButtonVisible (true);
    welcomePage->setMessage (juce::translate ("This sign-in was started again or has expired. "
                                              "Please login again."),
                             true);
}

void MainLayoutComponent::handleDatabaseUpdate (bool succeeded, int code)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (refreshAgainWhenRunningOneEnds)
    {
        refreshAgainWhenRunningOneEnds = false;
        auto* catalogue = ZylHubDatabase::getInstance();
        // Its thread has posted this result as its last step.
        catalogue->waitForThreadToExit (-1);
        catalogue->update();
        return;
    }

    const auto signInOnTop = isOnTop (welcomePage.get());
    const auto text = succeeded ? juce::String() : refreshFailureMessage (code);

    if (! signInOnTop)
    {
        // Every refresh ends here, also a failed one or one that finds a newer hub: the products
        // page loses its busy overlay, and a failure on it is told rather than swallowed.
        productListPage->update();

        if (text.isNotEmpty() && isOnTop (productListPage.get()))
            juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon,
                                                         juce::translate ("Error"), text, nullptr, nullptr);
        return;
    }

    if (ZylHubDatabase::getInstance()->isNewVersionAvailable() && ! hubUpdatePostponed)
    {
        pushComponent (ZylHubPageNameAppNewVersion);
        return;
    }

    // A request that failed while the session stands (no connection on the way, an error
    // status, a time-out, an unreadable reply) does not end the sign-in: the products page
    // shows what is known of the account, tells the failure once, and its Refresh tries again.
    const auto sessionStands = (code == tesk::lumisto::authorizer::errorNoConnection ||
                                code == tesk::lumisto::authorizer::errorOther) &&
                               ! TeskIdAccessor::getInstance()->getAccessToken().empty();

    if (succeeded || sessionStands)
    {
        productListPage->update();
        welcomePage->setBusyIndicatorVisible (false);
        pushComponent (ZylHubPageNameProductList);

        if (! succeeded && text.isNotEmpty())
            juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon,
                                                         juce::translate ("Error"), text, nullptr, nullptr);
        return;
    }

    welcomePage->setLoginButtonVisible (true);
    welcomePage->setBusyIndicatorVisible (false);
    welcomePage->setMessage (text, text.isNotEmpty());
}

void MainLayoutComponent::downloadAllUpdates()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    auto* catalogue = ZylHubDatabase::getInstance();

    // The owned section lists the owned entries in entry order, as the rule's entries come.
    juce::StringArray productIds;
    for (const auto index : catalogue->entriesNeedingUpdate())
        productIds.add (juce::String::fromUTF8 (catalogue->productId (index).c_str()));

    auto* downloader = ZylHubDownloader::getInstance();
    for (const auto& productId : productIds)
    {
        if (auto* item = downloader->applyDownload (productId);
            item != nullptr && ! item->startDownload (downloader))
        {
            juce::NativeMessageBox::showMessageBoxAsync (
                juce::MessageBoxIconType::NoIcon, juce::translate ("Error"),
                juce::translate ("Cannot start downloading the file"), nullptr, nullptr);
            downloader->resignDownload (productId);
        }
    }
}

void MainLayoutComponent::trace (const juce::String& message)
{
    if (traceFile != juce::File())
        traceFile.appendText (message + "\n", false, false, "\n");
}
