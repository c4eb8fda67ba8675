#include "YourProductComponent.h"

#include "ActionMessage.h"
#include "CAuth.h"
#include "CDataSource.h"
#include "InstalledPackageBase.h"
#include "MenuLauncher.h"
#include "ProductOperation.h"
#include "QmDownloadCellComponent.h"
#include "QmPluginTitleCellComponent.h"
#include "ThreadChecks.h"
#include "UninstallerComponent.h"
#include "ZylHubDatabase.h"
#include "ZylHubDownloader.h"

namespace
{
    const char* const ownedSectionName = "plugins";
    const char* const demoSectionName = "demos";

    /** Stands in for the owned section when the account owns no product, or when what it owns
        could not be read yet (then it never claims that the account owns nothing). */
    class NoOwnedProductsComponent : public juce::Component
    {
    public:
        NoOwnedProductsComponent()
        {
            setInterceptsMouseClicks (false, false);
            setTitle (text());
        }

        void setOwnershipKnown (bool known)
        {
            if (known != ownershipKnown)
            {
                ownershipKnown = known;
                setTitle (text());
                repaint();
            }
        }

        juce::String text() const
        {
            return ownershipKnown
                       ? juce::translate ("No products are registered to your account yet.")
                       : juce::translate ("Your products could not be read. Choose Refresh to try again.");
        }

        void paint (juce::Graphics& g) override
        {
            g.setColour (juce::Colour (200, 200, 200));
            g.setFont (juce::Font (15.0f));
            g.drawFittedText (text(), getLocalBounds().reduced (20, 0), juce::Justification::centredLeft, 3);
        }

    private:
        bool ownershipKnown = true;
    };

    /** A product row's state line: the installed version, or "Not installed"; for an installed
        one, whether updates could not be checked (the feed could not be read). */
    juce::String versionLineFor (const InstalledPackageBase& record, int status, bool feedFailed)
    {
        if (! record.mInstalled)
            return juce::translate ("Not installed");

        auto line = juce::translate ("version ") + record.mVersion + juce::translate (" installed");
        if (feedFailed)
            line << juce::translate (", update check failed");
        return status == ZylHubDatabase::Demo ? juce::translate ("Demo ") + line : line;
    }

    /** Reuses `existing` when it has the wanted type, else replaces it. */
    template <typename ComponentType, typename... Args>
    ComponentType* reuseOrCreate (juce::Component* existing, Args&&... args)
    {
        if (auto* same = dynamic_cast<ComponentType*> (existing))
            return same;

        delete existing;
        return new ComponentType (std::forward<Args> (args)...);
    }

    /** The hub's model: the catalogue, CAuth and the records' own removal. */
    class CatalogueModel : public ProductPagesModel
    {
    public:
        explicit CatalogueModel (ZylHubDatabase* catalogueToUse)
            : fixedCatalogue (catalogueToUse)
        {
        }

        std::optional<std::vector<int>> section (const std::string& name) override
        {
            auto* table = db().getReferenceTable (name);

            if (table == nullptr)
                return std::nullopt;

            std::vector<int> indexes;

            for (int i = 0; i < table->numPlugins(); ++i)
                indexes.push_back (table->pluginIndexInDatabase (i));

            return indexes;
        }

        std::string pluginName (int index) override { return db().pluginName (index); }
        int pluginStatus (int index) override { return db().pluginStatus (index); }
        juce::Colour pluginTextColor (int index) override { return db().pluginTextColor (index); }
        juce::Image pluginBackground (int index, int width) override
        {
            return db().pluginBackground (index, width);
        }
        InstalledPackageBase* installedItem (int index) override { return db().installedItem (index); }
        std::string productId (int index) override { return db().productId (index); }

        std::string downloadItemInfo (int index, const juce::String& key) override
        {
            return db().downloadItemInfo (index, key);
        }

        void updateBlock (int index, std::function<void()> whenRead) override
        {
            db().updateBlock (index, std::move (whenRead));
        }
        void update() override { db().update(); }
        bool isOwnershipKnown() override { return db().isOwnershipKnown(); }
        bool feedFailed() override { return db().feedFailed(); }
        bool isRefreshRunning() override { return db().isThreadRunning(); }
        bool isUpdating() override { return db().isUpdating(); }
        std::string username() override { return db().getUsername(); }
        std::string usermail() override { return db().getUsermail(); }
        juce::Image useravatar() override { return db().getUseravatar(); }

        std::unique_ptr<CAuth> requestAdministratorRights() override { return std::make_unique<CAuth>(); }

        std::unique_ptr<InstalledPackageBase> recordForRemoval (const std::string& name) override
        {
            return db().newInstalledItem (name);
        }

        void removePackage (InstalledPackageBase& record, CAuth* auth) override { record.remove (auth); }

    private:
        ZylHubDatabase& db() const
        {
            return fixedCatalogue != nullptr ? *fixedCatalogue : *ZylHubDatabase::getInstance();
        }

        ZylHubDatabase* fixedCatalogue;
    };
} // namespace

std::shared_ptr<ProductPagesModel> ProductPagesModel::forwardingTo (ZylHubDatabase* catalogue)
{
    return std::make_shared<CatalogueModel> (catalogue);
}

//==============================================================================
YourProductComponent::YourProductComponent (juce::ActionBroadcaster* broadcaster)
    : YourProductComponent (broadcaster, ProductPagesModel::forwardingTo(), *ZylHubDownloader::getInstance())
{
}

YourProductComponent::YourProductComponent (juce::ActionBroadcaster* broadcaster,
                                            std::shared_ptr<ProductPagesModel> modelToUse,
                                            ZylHubDownloader& downloaderToUse)
    : YourComponentBase (broadcaster)
    , juce::Thread ("YourProductComponent")
    , model (std::move (modelToUse))
    , downloader (downloaderToUse)
{
    if (const auto tracePath = juce::SystemStats::getEnvironmentVariable ("SANDOLO_TRACE_MESSAGES", {});
        juce::File::isAbsolutePath (tracePath))
        traceFile = juce::File (tracePath);

    productListBroadcaster.addActionListener (this);
    // The manager's text names the product and says whether the next download resumes.
    downloader.onDownloadFailure = [] (const juce::String& message)
    {
        juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon,
                                                     juce::translate ("Error"), message, nullptr, nullptr);
    };
    titleLabel.setText (juce::translate ("Your Items"), juce::dontSendNotification);
    listBox->setTitle (titleLabel.getText());
    downloader.getBroadcaster().addActionListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    setSize (600, 400);
}

YourProductComponent::~YourProductComponent()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    downloader.getBroadcaster().removeActionListener (this);
    downloader.onDownloadFailure = nullptr;
    productListBroadcaster.removeAllActionListeners();

    // A removal cannot be cut short safely; wait for it to end before the rights go.
    signalThreadShouldExit();
    waitForThreadToExit (-1);

    listBox.reset();
}

//==============================================================================
int YourProductComponent::numRowsFor (int numOwned, int numDemos)
{
    return numOwned + numDemos + (numDemos >= 1 ? 1 : 0) + (numOwned == 0 ? 1 : 0);
}

std::pair<YourProductComponent::RowKind, int> YourProductComponent::rowFor (int row, int numOwned,
                                                                            int numDemos)
{
    if (row < 0 || row >= numRowsFor (numOwned, numDemos))
        return { RowKind::none, -1 };

    if (numOwned >= 1 && row < numOwned)
        return { RowKind::owned, row };

    if (numOwned == 0 && row == 0)
        return { RowKind::placeholder, -1 };

    const auto titleRow = numOwned >= 1 ? numOwned : 1;

    if (row == titleRow)
        return { RowKind::demoTitle, -1 };

    return { RowKind::demo, row - titleRow - 1 };
}

int YourProductComponent::getNumRows()
{
    const auto demos = model->section (demoSectionName);
    const auto owned = model->section (ownedSectionName);

    if (! demos || ! owned)
        return 0;

    return numRowsFor ((int)owned->size(), (int)demos->size());
}

juce::Component* YourProductComponent::refreshComponentForRow (int row, bool isRowSelected,
                                                               juce::Component* existing)
{
    const auto demos = model->section (demoSectionName);
    const auto owned = model->section (ownedSectionName);

    const auto [kind, position] = (demos && owned) ? rowFor (row, (int)owned->size(), (int)demos->size())
                                                   : std::make_pair (RowKind::none, -1);

    // The list reuses a row's component for another row as it scrolls. A focused control must
    // never carry the focus over to the product it will show next: the focus goes to the list
    // first, and comes back to the product's control where that is shown.
    if (existing != nullptr && existing->hasKeyboardFocus (true))
    {
        auto* cell = dynamic_cast<QmDownloadCellComponent*> (existing);
        if (cell == nullptr || cell->productId != productAtRow (row))
            moveFocusToList();
    }

    switch (kind)
    {
        case RowKind::owned:
        case RowKind::demo:
        {
            const auto index =
                kind == RowKind::owned ? (*owned)[(size_t)position] : (*demos)[(size_t)position];
            auto* cell = reuseOrCreate<QmDownloadCellComponent> (existing, productListBroadcaster);
            configurePluginTableCell (*cell, index);
            cell->setRowSelected (isRowSelected && selectionMarked);
            cell->onControlFocused = [this] (QmDownloadCellComponent& focused)
            { rowControlFocused (focused); };
            return cell;
        }

        case RowKind::demoTitle:
            return reuseOrCreate<QmPluginTitleCellComponent> (existing);

        case RowKind::placeholder:
        {
            auto* placeholder = reuseOrCreate<NoOwnedProductsComponent> (existing);
            placeholder->setOwnershipKnown (model->isOwnershipKnown());
            return placeholder;
        }

        case RowKind::none:
            break;
    }

    delete existing;
    return nullptr;
}

void YourProductComponent::configurePluginTableCell (QmDownloadCellComponent& cell, int index)
{
    auto showMenuOnly = [&cell]
    {
        cell.menuButton.setVisible (true);
        cell.actionButton.setVisible (false);
        cell.progressBar->setVisible (false);
    };

    auto* record = model->installedItem (index);
    cell.productIndex = index;
    const auto productId = model->productId (index);
    cell.productId = juce::String::fromUTF8 (productId.c_str());

    if (record == nullptr)
    {
        cell.nameLabel.setText ("----", juce::dontSendNotification);
        cell.versionLabel.setText ({}, juce::dontSendNotification);
        cell.bannerImage = {};
        cell.bannerSource = nullptr;
        cell.progressValue = 0.0;
        showMenuOnly();
        nameControls (cell);
        return;
    }

    const auto name = model->pluginName (index);
    const auto status = model->pluginStatus (index);
    const auto latest = model->downloadItemInfo (index, DataSourceItemKeyVersion);
    const auto textColour = model->pluginTextColor (index);
    const auto* item = downloader.find (productId);

    cell.nameLabel.setColour (juce::Label::textColourId, textColour);
    cell.versionLabel.setColour (juce::Label::textColourId, textColour);
    cell.nameLabel.setText (juce::String::fromUTF8 (name.c_str()), juce::dontSendNotification);
    // Decoded at the width the row draws it, not kept at full size, and only once the row is
    // drawn: the list makes a few rows ready below the visible ones.
    cell.bannerImage = {};
    cell.bannerSource = [pages = model, index, width = juce::jmax (0, listBox->getVisibleRowWidth())]
    { return pages->pluginBackground (index, width); };

    auto downloadState = (int)ZylHubDownloader::stateIdle;
    cell.progressValue = 0.0;

    if (item != nullptr)
    {
        downloadState = item->state_.load();
        const auto fraction = item->progress_.load();
        // Once the file is (nearly) complete the installer takes over, whose time is unknown:
        // a value above 1 turns the bar into busy stripes.
        cell.progressValue = fraction > 0.99 ? 1.1 : fraction;
    }

    // Another client's work on this product shows as the hub's own installation does, and
    // offers nothing to click meanwhile.
    const auto busyElsewhere = productBusyElsewhere.isNotEmpty() &&
                               downloadState != ZylHubDownloader::stateDownloading &&
                               productBusyElsewhere == juce::String::fromUTF8 (name.c_str());

    // The control and the version line are both decided by the installed record: a finished
    // installation shows the menu only once the re-read receipt says the product is installed at
    // the published version, so the row never shows the menu beside "Not installed" or beside the
    // version it replaced. Until then the installer's end is shown as busy stripes.
    const bool upToDate = record->mInstalled && ! ZylHubDatabase::hasNewerPublished (record, latest);
    const bool installerEnded =
        downloadState == ZylHubDownloader::stateDone || downloadState == ZylHubDownloader::stateInstallerRan;

    // A row left with the progress bar alone has nothing to hold the focus: the list takes it
    // before the control goes (the framework would otherwise pass it to another row's control).
    const bool controlGoes = busyElsewhere || downloadState == ZylHubDownloader::stateDownloading ||
                             (installerEnded && ! upToDate);

    if (controlGoes && cell.hasKeyboardFocus (true))
        moveFocusToList();

    if (busyElsewhere)
    {
        cell.progressValue = 1.1;
        cell.menuButton.setVisible (false);
        cell.actionButton.setVisible (false);
        cell.progressBar->setVisible (true);
    }
    else if (downloadState == ZylHubDownloader::stateDownloading || (installerEnded && ! upToDate))
    {
        if (installerEnded)
            cell.progressValue = 1.1;

        cell.menuButton.setVisible (false);
        cell.actionButton.setVisible (false);
        cell.progressBar->setVisible (true);
    }
    else if (upToDate)
    {
        showMenuOnly();
    }
    else
    {
        // A reused cell may still show the bar of an earlier download.
        cell.progressBar->setVisible (false);

        if (record->mInstalled)
            cell.setDownloadButtonState (QmDownloadCellComponent::Update);
        else
            cell.setDownloadButtonState (status == ZylHubDatabase::Demo ? QmDownloadCellComponent::TryDemo
                                                                        : QmDownloadCellComponent::Download);
    }

    cell.versionLabel.setText (versionLineFor (*record, status, model->feedFailed()),
                               juce::dontSendNotification);
    nameControls (cell);
}

void YourProductComponent::nameControls (QmDownloadCellComponent& cell)
{
    // The menu button shows only an icon: a screen reader says whose menu it opens. The action
    // button's text says what it does; its description says to which product.
    const auto productName = cell.nameLabel.getText();
    cell.menuButton.setTitle (juce::translate ("%s menu").replace ("%s", productName));
    cell.actionButton.setTitle (cell.actionButton.getButtonText());
    cell.actionButton.setDescription (productName);
    cell.progressBar->setTitle (juce::translate ("Installing %s").replace ("%s", productName));
}

juce::String YourProductComponent::getNameForRow (int row)
{
    const auto demos = model->section (demoSectionName);
    const auto owned = model->section (ownedSectionName);

    if (! demos || ! owned)
        return {};

    const auto [kind, position] = rowFor (row, (int)owned->size(), (int)demos->size());

    switch (kind)
    {
        case RowKind::owned:
        case RowKind::demo:
        {
            // A row says its product and its state, as the version line shows it.
            const auto index =
                kind == RowKind::owned ? (*owned)[(size_t)position] : (*demos)[(size_t)position];
            const auto* record = model->installedItem (index);

            if (record == nullptr)
                return "----";

            return juce::String::fromUTF8 (model->pluginName (index).c_str()) + ", " +
                   versionLineFor (*record, model->pluginStatus (index), model->feedFailed());
        }

        case RowKind::demoTitle:
            return juce::translate ("Try Demos");

        case RowKind::placeholder:
            return model->isOwnershipKnown()
                       ? juce::translate ("No products are registered to your account yet.")
                       : juce::translate ("Your products could not be read. Choose Refresh to try again.");

        case RowKind::none:
            break;
    }

    return {};
}

//==============================================================================
std::vector<std::pair<std::string, std::string>> YourProductComponent::collectUpdates()
{
    std::vector<std::pair<std::string, std::string>> urls;
    const auto owned = model->section (ownedSectionName);

    if (! owned)
        return urls;

    for (const auto index : *owned)
    {
        const auto name = model->pluginName (index);

        if (ZylHubDatabase::needsUpdate (model->pluginStatus (index), name, model->installedItem (index),
                                         model->downloadItemInfo (index, DataSourceItemKeyVersion)))
            urls.emplace_back (name, model->downloadItemInfo (index, DataSourceItemKeyURL));
    }

    return urls;
}

void YourProductComponent::buttonClicked (juce::Button* button)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (button != &menuButton)
        return;

    const auto urls = collectUpdates();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (1, juce::translate ("Download all updates"), ! urls.empty(), false);

    MenuLauncher::showAt (menu, menuButton,
                          [page = juce::Component::SafePointer<YourProductComponent> (this)] (int result)
                          {
                              if (result == 1 && page != nullptr && page->pageBroadcaster != nullptr)
                                  ActionMessage::send (*page->pageBroadcaster,
                                                       ActionMessage::Kind::downloadAll);
                          });
}

void YourProductComponent::actionListenerCallback (const juce::String& text)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    const auto message = ActionMessage::read (text);

    switch (message.kind)
    {
        case ActionMessage::Kind::download:
            startDownload (message.productId());
            break;
        case ActionMessage::Kind::humberger:
            showProductMenu (message.productId());
            break;
        case ActionMessage::Kind::downloadProgress:
            rebuildRows();
            return; // too many to note in the trace
        case ActionMessage::Kind::downloadCompleted:
            // The finished downloads are weighed against the receipts as re-read, not as they were.
            rereadInstalledState();
            rebuildRows();
            break;
        default:
            return; // the layout's messages and unknown texts
    }

    // Noted once handled, so that a test driving the hub from outside knows the rows show it.
    if (traceFile != juce::File())
        traceFile.appendText (text + "\n", false, false, "\n");
}

void YourProductComponent::setProductBusyElsewhere (const juce::String& productName)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    if (productName == productBusyElsewhere)
        return;

    productBusyElsewhere = productName;
    rebuildRows();
}

void YourProductComponent::rereadInstalledState()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    model->updateBlock (0,
                        [page = juce::Component::SafePointer<YourProductComponent> (this)]
                        {
                            if (page != nullptr)
                            {
                                page->releaseFinishedDownloadsToOfferAgain();
                                page->rebuildRows();
                            }
                        });
}

void YourProductComponent::releaseFinishedDownloadsToOfferAgain()
{
    for (const auto* sectionName : { ownedSectionName, demoSectionName })
    {
        const auto section = model->section (sectionName);

        if (! section)
            continue;

        for (const auto index : *section)
        {
            const auto productId = model->productId (index);
            const auto* item = downloader.find (productId);
            const auto* record = model->installedItem (index);

            if (item == nullptr || item->state_ != ZylHubDownloader::stateDone || record == nullptr)
                continue;

            const auto latest = model->downloadItemInfo (index, DataSourceItemKeyVersion);

            if (! record->mInstalled || ZylHubDatabase::hasNewerPublished (record, latest))
                downloader.resignDownload (juce::String::fromUTF8 (productId.c_str()));
        }
    }
}

void YourProductComponent::startDownload (const juce::String& productId)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    // Only a product the list shows is started: a row names what it shows.
    if (listedIndexOf (productId) < 0)
        return;

    if (auto* item = downloader.applyDownload (productId))
    {
        if (! item->startDownload (&downloader))
        {
            juce::NativeMessageBox::showMessageBoxAsync (
                juce::MessageBoxIconType::NoIcon, juce::translate ("Error"),
                juce::translate ("Cannot start downloading the file"), nullptr, nullptr);
            downloader.resignDownload (productId);
        }
    }

    rebuildRows();
}

void YourProductComponent::showProductMenu (const juce::String& productId)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (1, juce::translate ("Uninstall"), true, false);

    // The menu belongs to the row whose button asked for it: it opens at that button, never at the
    // pointer, which may rest over another row (a keyboard user's pointer is anywhere). Its item
    // acts on the product named here, whatever the pointer or the list does while it is open.
    juce::Component* target = listBox.get();

    if (auto* cell = cellShowing (productId))
        target = &cell->menuButton;

    MenuLauncher::showAt (
        menu, *target,
        [page = juce::Component::SafePointer<YourProductComponent> (this), productId] (int result)
        {
            if (result == 1 && page != nullptr)
                page->requestUninstall (productId);
        });
}

QmDownloadCellComponent* YourProductComponent::cellShowing (const juce::String& productId)
{
    for (int row = 0; row < getNumRows(); ++row)
        if (auto* cell = dynamic_cast<QmDownloadCellComponent*> (listBox->getComponentForRowNumber (row)))
            if (cell->isShowing() && cell->productId == productId)
                return cell;

    return nullptr;
}

int YourProductComponent::listedIndexOf (const juce::String& productId)
{
    for (const auto* sectionName : { ownedSectionName, demoSectionName })
        if (const auto section = model->section (sectionName))
            for (const auto index : *section)
                if (juce::String::fromUTF8 (model->productId (index).c_str()) == productId)
                    return index;

    return -1;
}

//==============================================================================
void YourProductComponent::requestUninstall (const juce::String& productId)
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    // The overlay keeps the user away while a removal runs; a request arriving anyway must not
    // replace the rights the running removal uses.
    if (isThreadRunning())
        return;

    const auto index = listedIndexOf (productId);
    if (index < 0)
        return;

    const auto productName = juce::String::fromUTF8 (model->pluginName (index).c_str());

    auth = model->requestAdministratorRights();

    if (auth == nullptr || ! auth->mAuthorized)
    {
        auth.reset();
        return;
    }

    selectedIndex = index;
    selectedName = productName;
    focusInListWhenCovered = listBox->hasKeyboardFocus (true);
    busyOverlay->setActivity (juce::translate ("Uninstalling %s").replace ("%s", productName));
    busyOverlay->setVisible (true);
    startThread();
}

void YourProductComponent::run()
{
    // The rights live only as long as this uninstall: on Linux they are a helper process running
    // as root, which must not stay ready for the rest of the session.
    std::unique_ptr<CAuth> rights (std::move (auth));

    if (model->isRefreshRunning())
        return;

    // One client at a time changes what is installed (sandolo-cli may be installing or removing
    // this very product); the wait ends when the page goes. The removal owns the record it works
    // on: a download completing or a refresh ending meanwhile re-reads or replaces the
    // catalogue's records, never this one.
    ProductOperation operation (selectedName, [this] (const juce::String& name)
                                { return model->recordForRemoval (name.toStdString()); });
    ProductOperation::Waiting waiting;
    waiting.keepWaiting = [this] { return ! threadShouldExit(); };
    if (operation.begin (waiting) == ProductOperation::Start::busy || operation.record() == nullptr)
        return;

    operation.remove ([&] (InstalledPackageBase& record) { model->removePackage (record, rights.get()); });
    rights.reset();
    model->update();
}

void YourProductComponent::update()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    const bool uncovering = busyOverlay->isVisible() && ! isThreadRunning();

    if (! isThreadRunning())
        busyOverlay->setVisible (false);

    // The keyboard comes back to the list it left for the overlay, and so to the product it was
    // on, rather than to the page's first control (where the overlay leaves it), unless it has
    // gone somewhere else meanwhile.
    if (uncovering && std::exchange (focusInListWhenCovered, false))
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();

        if (focused == nullptr || focused == this || isParentOf (focused))
            listBox->grabKeyboardFocus();
    }

    // After an uninstall, the refresh it started finds the product no longer installed, and a
    // refresh may find a newer version published: the finished download is released here.
    releaseFinishedDownloadsToOfferAgain();
    rebuildRows();
}

//==============================================================================
juce::String YourProductComponent::productAtRow (int row)
{
    const auto demos = model->section (demoSectionName);
    const auto owned = model->section (ownedSectionName);

    if (! demos || ! owned)
        return {};

    const auto [kind, position] = rowFor (row, (int)owned->size(), (int)demos->size());

    if (kind != RowKind::owned && kind != RowKind::demo)
        return {};

    const auto index = kind == RowKind::owned ? (*owned)[(size_t)position] : (*demos)[(size_t)position];

    // As configurePluginTableCell keys the row.
    return juce::String::fromUTF8 (model->productId (index).c_str());
}

int YourProductComponent::rowOfProduct (const juce::String& productId)
{
    if (productId.isEmpty())
        return -1;

    for (int row = 0; row < getNumRows(); ++row)
        if (productAtRow (row) == productId)
            return row;

    return -1;
}

void YourProductComponent::rebuildRows()
{
    SANDOLO_ASSERT_MESSAGE_THREAD();
    listBox->updateContent();

    // The rebuilt list may show the selected product on another row, or no longer at all.
    if (selectedProduct.isNotEmpty())
    {
        const auto row = rowOfProduct (selectedProduct);

        if (row < 0)
            listBox->deselectAllRows();
        else if (! listBox->isRowSelected (row))
            listBox->selectRow (row, true);
    }

    placeKeyboardFocus();
}

void YourProductComponent::selectedRowsChanged (int lastRowSelected)
{
    selectedProduct = productAtRow (lastRowSelected);
    placeKeyboardFocus();
}

void YourProductComponent::globalFocusChanged (juce::Component*)
{
    const bool keyboardInList = listBox != nullptr && listBox->hasKeyboardFocus (true);

    if (keyboardInList != selectionMarked)
    {
        selectionMarked = keyboardInList;
        listBox->updateContent();
        listBox->repaint();
    }
}

void YourProductComponent::listWasScrolled()
{
    placeKeyboardFocus();
}

void YourProductComponent::rowControlFocused (QmDownloadCellComponent& cell)
{
    const auto row = listBox->getRowNumberOfComponent (cell.getParentComponent());

    if (row < 0 || productAtRow (row) != cell.productId)
        return;

    // Reached by Tab or a screen reader, possibly below the visible rows: the row is selected and
    // scrolled into view, so the ring shows where Return and Space act.
    if (! listBox->isRowSelected (row))
        listBox->selectRow (row);

    listBox->scrollToEnsureRowIsOnscreen (row);
}

void YourProductComponent::moveFocusToList()
{
    listBox->grabKeyboardFocus();

    // The list box rebuilds rows by itself too (when shown, when resized); the focus is placed
    // again once this rebuild is over, whoever started it.
    juce::MessageManager::callAsync (
        [page = juce::Component::SafePointer<YourProductComponent> (this)]
        {
            if (page != nullptr)
                page->placeKeyboardFocus();
        });
}

void YourProductComponent::placeKeyboardFocus()
{
    if (listBox == nullptr || ! listBox->hasKeyboardFocus (true) || ! listBox->isShowing() ||
        ! listBox->isEnabled())
        return;

    juce::Component* target = listBox.get();
    const auto row = listBox->getSelectedRow();

    if (auto* cell = dynamic_cast<QmDownloadCellComponent*> (listBox->getComponentForRowNumber (row));
        cell != nullptr && selectedProduct.isNotEmpty() && cell->productId == selectedProduct)
    {
        if (auto* control = cell->visibleControl(); control != nullptr && isWhollyInView (*control))
            target = control;
    }

    if (! target->hasKeyboardFocus (false))
        target->grabKeyboardFocus();
}

bool YourProductComponent::isWhollyInView (juce::Component& control)
{
    auto* viewport = listBox->getViewport();

    if (! control.isShowing() || ! viewport->isParentOf (&control))
        return false;

    const juce::Rectangle<int> visible (viewport->getMaximumVisibleWidth(),
                                        viewport->getMaximumVisibleHeight());
    return visible.contains (viewport->getLocalArea (&control, control.getLocalBounds()));
}
