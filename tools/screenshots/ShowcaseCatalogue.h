#pragma once

#include "InstalledPackageBase.h"
#include "YourProductComponent.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <string>
#include <vector>

/** A fixed catalogue for pictures of the product pages: a signed-in user with a few owned
    products in every installed state and two demos, with the real products' banners and text
    colours. Nothing is queried: no account server, feed or installer receipts.

    Message thread, except removePackage, which the uninstall thread calls.
*/
class ShowcaseCatalogue : public ProductPagesModel
{
public:
    ShowcaseCatalogue();
    ~ShowcaseCatalogue() override;

    std::optional<std::vector<int>> section (const std::string& name) override;
    std::string pluginName (int index) override;
    int pluginStatus (int index) override;
    juce::Colour pluginTextColor (int index) override;
    juce::Image pluginBackground (int index, int width) override;
    InstalledPackageBase* installedItem (int index) override;
    /** A product's identifier: its name without the maker's "TESK ". */
    std::string productId (int index) override;
    std::string downloadItemInfo (int index, const juce::String& key) override;
    void updateBlock (int, std::function<void()> whenRead) override
    {
        if (whenRead)
            whenRead();
    }
    void update() override {}
    bool isRefreshRunning() override { return false; }
    bool isUpdating() override { return false; }
    std::string username() override { return "Ada Example"; }
    std::string usermail() override { return "ada.pyke@example.jp"; }
    juce::Image useravatar() override;

    /** Rights that are granted without asking anyone: the pictures remove nothing. */
    std::unique_ptr<CAuth> requestAdministratorRights() override;

    /** Holds the uninstall thread (keeping the busy overlay up) until releaseRemoval is signalled. */
    void removePackage (InstalledPackageBase&, CAuth*) override;
    std::unique_ptr<InstalledPackageBase> recordForRemoval (const std::string& name) override;

    /** The download address the download manager is given for a product identifier. */
    std::string urlFor (const std::string& productId);

    juce::WaitableEvent releaseRemoval;

private:
    /** A record whose state is fixed; it queries nothing. */
    struct FixedRecord : InstalledPackageBase
    {
        FixedRecord (bool installed, const juce::String& version);
        void CheckVersion() override {}
        juce::String setPackageDir (const juce::String&) override { return {}; }
        bool existsPackage() override { return mInstalled; }
        void CheckFilesAndDirectories() override {}
        void CheckOtherFilesAndDirectories() override {}
    };

    struct Product
    {
        std::string name;
        int status;
        std::unique_ptr<FixedRecord> record;
        std::string latest;
        juce::Image banner;
        juce::Colour textColour;
    };

    void add (const std::string& name, int status, bool installed, const juce::String& version,
              const std::string& latest);

    std::vector<Product> products;
    std::vector<int> owned, demos;
};
