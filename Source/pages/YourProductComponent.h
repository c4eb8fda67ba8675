#pragma once

#include "YourComponentBase.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CAuth;
class InstalledPackageBase;
class QmDownloadCellComponent;
class ZylHubDatabase;
class ZylHubDownloader;

/** What the product pages read from the catalogue and ask of it, plus the two privileged steps
    of an uninstall. The hub uses forwardingTo (catalogue); tests hand the pages their own.

    Calls come from the message thread, except isRefreshRunning, recordForRemoval, removePackage
    and update, which the uninstall thread makes too.
*/
class ProductPagesModel
{
public:
    virtual ~ProductPagesModel() = default;

    /** The entry indexes of a list section ("plugins" or "demos"), or nothing when the catalogue
        has no such section. */
    virtual std::optional<std::vector<int>> section (const std::string& name) = 0;

    virtual std::string pluginName (int index) = 0;
    virtual int pluginStatus (int index) = 0;
    virtual juce::Colour pluginTextColor (int index) = 0;
    /** The entry's banner scaled to `width` pixels (the full-size banner when width is 0). */
    virtual juce::Image pluginBackground (int index, int width) = 0;
    virtual InstalledPackageBase* installedItem (int index) = 0;
    /** The entry's product identifier (ZylHubDatabase::productId): what the rows' messages and
        the download manager name the product by. */
    virtual std::string productId (int index) = 0;
    virtual std::string downloadItemInfo (int index, const juce::String& key) = 0;

    /** Re-reads every entry's installed state off the message thread; whenRead is called on the
        message thread once the new state is in the records. */
    virtual void updateBlock (int index, std::function<void()> whenRead) = 0;

    /** Starts a catalogue refresh. */
    virtual void update() = 0;

    /** Whether the account's owned list was received (ZylHubDatabase::isOwnershipKnown): only
        then may the page say that the account owns nothing. */
    virtual bool isOwnershipKnown() { return true; }

    /** True when the latest refresh could not read the update feed (ZylHubDatabase::feedFailed):
        what is published is then not known, and no row may look up to date. */
    virtual bool feedFailed() { return false; }

    /** True while the catalogue's refresh thread runs. */
    virtual bool isRefreshRunning() = 0;

    /** The catalogue's refresh flag (set from the start of a refresh until its message is sent). */
    virtual bool isUpdating() = 0;

    virtual std::string username() = 0;
    virtual std::string usermail() = 0;
    virtual juce::Image useravatar() = 0;

    /** Asks the user for administrator rights (the password dialog). Message thread. */
    virtual std::unique_ptr<CAuth> requestAdministratorRights() = 0;

    /** A record of the named product's package that belongs to the caller, queried afresh: the
        catalogue re-reads and replaces its own records whenever a download completes or a refresh
        ends, so a removal never works on one of them. Null when the catalogue has no such
        product. Uninstall thread. */
    virtual std::unique_ptr<InstalledPackageBase> recordForRemoval (const std::string& name) = 0;

    /** Removes an installed package with the given rights. Uninstall thread. */
    virtual void removePackage (InstalledPackageBase& record, CAuth* auth) = 0;

    /** The model the hub uses: the given catalogue (the shared one when null), CAuth and
        InstalledPackageBase::remove. */
    static std::shared_ptr<ProductPagesModel> forwardingTo (ZylHubDatabase* catalogue = nullptr);
};

/** The product list: a row for every owned product, then a "Try Demos" title and a row for every
    demo. Each row offers the control that fits (download, update, try demo, the product menu with
    "Uninstall", or the download's progress). The header menu offers "Download all updates".

    Everything shown is read from the catalogue and the download manager whenever a row is
    (re)built; the page keeps no copy of product data. Uninstalls run on the page's own thread
    while the busy overlay covers the page.

    The keyboard is bound to products, never to row components, which the list reuses for other
    products as it scrolls. The list's selection names a product (the selected row is drawn
    marked); while the keyboard focus is in the list it belongs to that product: on its row's
    control when that control is wholly in view, otherwise on the list itself. A control taking
    the focus (Tab, a screen reader) selects its row and scrolls it into view; the arrow keys,
    Page Up/Down, Home and End move the selection and the focus with it; a row whose control is
    reused for another product, hidden or scrolled away gives the focus to the list, and the
    control gets it back when the product's row shows it again. The selection is drawn only while
    the keyboard is in the list, where the arrow keys move it.

    Message thread, except run(), which is the uninstall thread.
*/
class YourProductComponent : public YourComponentBase,
                             public juce::ActionListener,
                             public juce::Thread,
                             private juce::FocusChangeListener
{
public:
    /** The hub's product list, reading the shared catalogue and download manager. */
    explicit YourProductComponent (juce::ActionBroadcaster* pageBroadcaster);

    /** A product list over the given model and download manager (which must outlive the page). */
    YourProductComponent (juce::ActionBroadcaster* pageBroadcaster, std::shared_ptr<ProductPagesModel> model,
                          ZylHubDownloader& downloader);

    ~YourProductComponent() override;

    /** After a catalogue refresh: hides the overlay unless an uninstall still runs, releases the
        finished downloads to offer again, rebuilds the rows. */
    void update() override;

    int getNumRows() override;

    /** What a screen reader says of a row: the product and its state ("TESK Corvina, version
        1.2.0 installed"), or the section title or placeholder text. */
    juce::String getNameForRow (int rowNumber) override;
    juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected,
                                             juce::Component* existingComponentToUpdate) override;

    /** The selection names the product whose row it marks; the keyboard focus follows it. */
    void selectedRowsChanged (int lastRowSelected) override;

    /** A scroll (wheel, scroll bar, keys) may have taken the focused control out of view or
        brought the selected product's row back: the focus is placed again. */
    void listWasScrolled() override;

    /** The identifier of the product the list's selection marks, or empty. */
    juce::String getSelectedProduct() const { return selectedProduct; }

    /** The header menu button opens the menu with "Download all updates". */
    void buttonClicked (juce::Button*) override;

    /** Handles the cells' ActionMessage::Kind::download and humberger (by product identifier)
        and the download manager's downloadProgress and downloadCompleted. */
    void actionListenerCallback (const juce::String& message) override;

    /** The uninstall thread: removes the selected product's package and refreshes the catalogue,
        unless a refresh is already running. */
    void run() override;

    /** Fills a product row for catalogue entry `index` from the catalogue and the download manager. */
    void configurePluginTableCell (QmDownloadCellComponent& cell, int index);

    /** Asks for administrator rights and, when granted, uninstalls the product of that
        identifier on the page thread under the busy overlay. Does nothing while an uninstall runs
        or when the list shows no such product. */
    void requestUninstall (const juce::String& productId);

    /** The owned products that "Download all updates" would fetch, as (name, URL) pairs in list
        order: those that ZylHubDatabase::needsUpdate counts. */
    std::vector<std::pair<std::string, std::string>> collectUpdates();

    /** Releases the finished download of every listed product that is not installed (uninstalled,
        or its installer was cancelled or failed) or has a newer published version, so that its
        row offers the download or the update again and "Download all updates" counts it.
        Message thread. */
    void releaseFinishedDownloadsToOfferAgain();

    /** The product (by the name its row shows) that another client is installing, updating or
        removing; its row shows the busy stripes until this is called with another name or an
        empty one. Message thread. */
    void setProductBusyElsewhere (const juce::String& productName);

    /** Reads every product's installed state again (another client changed it), then releases
        the finished downloads to offer again and rebuilds the rows. Message thread. */
    void rereadInstalledState();

    /** The product setProductBusyElsewhere named last. */
    juce::String getProductBusyElsewhere() const { return productBusyElsewhere; }

    /** The broadcaster the cells send on; the page is its only listener. */
    juce::ActionBroadcaster& getProductListBroadcaster() { return productListBroadcaster; }

    /** What a list row shows. */
    enum class RowKind
    {
        none,
        owned,
        placeholder,
        demoTitle,
        demo
    };

    /** The number of rows for P owned products and D demos (both sections present). */
    static int numRowsFor (int numOwned, int numDemos);

    /** The kind of a row and, for product rows, the position in its section. */
    static std::pair<RowKind, int> rowFor (int row, int numOwned, int numDemos);

private:
    friend struct YourProductComponentTestAccess;

    /** Marks the selected row while the keyboard focus is in the list, and only then. */
    void globalFocusChanged (juce::Component* focusedComponent) override;

    void startDownload (const juce::String& productId);
    void showProductMenu (const juce::String& productId);
    /** Gives a filled row's controls the accessible titles that name its product. */
    static void nameControls (QmDownloadCellComponent& cell);
    /** The visible row showing the product of that identifier, or null. */
    QmDownloadCellComponent* cellShowing (const juce::String& productId);
    /** The catalogue index of the listed product of that identifier; -1 when none. */
    int listedIndexOf (const juce::String& productId);

    /** The identifier of the product a row shows, or empty for other rows. */
    juce::String productAtRow (int row);
    /** The row showing the product of that identifier, or -1. */
    int rowOfProduct (const juce::String& productId);

    /** listBox->updateContent(), then the selection is moved to the selected product's row
        (wherever the rebuild put it) and the keyboard focus placed again. */
    void rebuildRows();

    /** A control of `cell` took the keyboard focus: its row becomes the selected one, in view. */
    void rowControlFocused (QmDownloadCellComponent& cell);

    /** Hands the keyboard focus from a row's control to the list (the control is about to be
        hidden or to show another product) and places it again once the list is rebuilt. */
    void moveFocusToList();

    /** While the keyboard focus is in the list: puts it on the selected product's control when
        that control is shown wholly in view, otherwise on the list. */
    void placeKeyboardFocus();

    /** Whether a control of a row is wholly inside the list's visible area. */
    bool isWhollyInView (juce::Component& control);

    std::shared_ptr<ProductPagesModel> model;
    ZylHubDownloader& downloader;
    juce::ActionBroadcaster productListBroadcaster;
    /** The rights of a granted request, from the request until the uninstall thread takes them;
        they end with that thread's removal. */
    std::unique_ptr<CAuth> auth;
    juce::String productBusyElsewhere; // see setProductBusyElsewhere
    juce::String selectedName;    // the product of the latest uninstall request; read by the uninstall thread
    juce::String selectedProduct; // the product the list's selection marks (see selectedRowsChanged)
    bool focusInListWhenCovered = false; // where the focus goes back to when the uninstall overlay goes
    juce::File traceFile; // SANDOLO_TRACE_MESSAGES: every handled message but progress is appended (tests)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (YourProductComponent)
};
