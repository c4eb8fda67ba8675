// Draws every page of the hub, in each state worth showing, into PNG pictures.
//
// The pages are the hub's own components, built over a fixed catalogue (ShowcaseCatalogue) and a
// private download manager, so a picture needs neither the sandbox services nor a network. Popup
// menus are real menus: they need an X display, whose windows are painted into the picture where
// they stand. Usage: SandoloScreenshots <output folder>

#include "AppNewVersionComponent.h"
#include "Main.h"
#include "MainLayoutComponent.h"
#include "NoInternetComponent.h"
#include "QmDownloadCellComponent.h"
#include "ShowcaseCatalogue.h"
#include "WelcomeComponent.h"
#include "YourItemComponent.h"
#include "ZylHubDownloader.h"
#include "ZylHubLookAndFeel.h"
#include "ZylHubPageNames.h"

#include <iostream>

namespace
{
    /** The exit status that tells CTest the pictures were skipped (no display). */
    constexpr int skipped = 77;

    juce::JUCEApplicationBase* createApplication()
    {
        return new Zyl_HubApplication();
    }

    void pump (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** The first child of `parent` (not deeper) of type T, or null. */
    template <typename T>
    T* childOfType (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
            if (auto* found = dynamic_cast<T*> (child))
                return found;
        return nullptr;
    }

    /** The main window's content stand-in: a desktop window of the layout's size at the top-right
        corner of the screen, with the hub's look and feel in the given language. */
    class Stage : public juce::Component
    {
    public:
        explicit Stage (const juce::String& language)
        {
            // Like the main window: the framework measures and draws every text with the default
            // look and feel's typeface, the layout's own look and feel gets the same one.
            Zyl_HubApplication::installTranslation (language);
            juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ({});
            ZylHubLookAndFeel::applyLanguageTypeface (juce::LookAndFeel::getDefaultLookAndFeel(), language);
            ZylHubLookAndFeel::applyLanguageTypeface (lookAndFeel, language);
            setLookAndFeel (&lookAndFeel);
            setOpaque (true);
            // At the screen's right edge, so that a menu opening at the mouse turns to the left and
            // stays inside the picture.
            const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
            setBounds (screen.getRight() - MainLayoutComponent::layoutWidth, screen.getY(),
                       MainLayoutComponent::layoutWidth, MainLayoutComponent::layoutHeight);
            addToDesktop (0);
            setVisible (true);

            // Popup menus close at once unless one of the process's windows has the keyboard focus.
            setWantsKeyboardFocus (true);
            pump (100); // the window is mapped
            grabKeyboardFocus();
        }

        ~Stage() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            removeAllChildren();
            setLookAndFeel (nullptr);
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (40, 40, 40)); }

        /** Puts a page on the stage, filling it. */
        void show (juce::Component& page)
        {
            addAndMakeVisible (page);
            page.setBounds (getLocalBounds());
        }

        /** The stage as it looks now, with every other window (open menus) painted over it where
            it stands on the screen. */
        juce::Image picture()
        {
            pump (400); // let clicks, menus and repaints arrive
            auto image = createComponentSnapshot (getLocalBounds());
            juce::Graphics g (image);

            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
            {
                auto* window = desktop.getComponent (i);
                if (window == this || ! window->isVisible())
                    continue;

                juce::Graphics::ScopedSaveState state (g);
                g.setOrigin (window->getScreenPosition() - getScreenPosition());
                g.reduceClipRegion (window->getLocalBounds()); // a window fills all it may paint
                window->paintEntireComponent (g, true);
            }
            return image;
        }

    private:
        ZylHubLookAndFeel lookAndFeel;
    };

    /** The products page over the showcase catalogue and a private download manager. */
    struct ProductsScene
    {
        explicit ProductsScene (Stage& stage)
        {
            stage.show (page);
            page.update();
        }

        YourProductComponent& list() { return *childOfType<YourProductComponent> (page); }

        /** Gives a product a download in the given state and fraction, then rebuilds the rows. */
        void setDownload (const juce::String& productId, int state, double progress)
        {
            auto* item = downloader.find (productId.toStdString());
            if (item == nullptr)
                item = downloader.applyDownload (productId);
            if (item != nullptr)
            {
                item->state_ = state;
                item->progress_ = progress;
            }
            page.update();
        }

        /** Clicks an image button (a menu button) with the mouse resting where a user's would be. */
        static void click (juce::ImageButton& button)
        {
            juce::Desktop::setMousePosition (button.getScreenBounds().getCentre());
            button.triggerClick();
        }

        std::shared_ptr<ShowcaseCatalogue> catalogue = std::make_shared<ShowcaseCatalogue>();
        ZylHubDownloader downloader{ ZylHubDownloader::CatalogueLookup{
            [c = catalogue] (const std::string& productId) { return c->urlFor (productId); },
            [] (const std::string&) { return std::string(); }, [] (const std::string&) { return false; } } };
        juce::ActionBroadcaster layoutBroadcaster;
        YourItemComponent page{ &layoutBroadcaster, ZylHubPageNameProductList, catalogue, downloader };
    };

    /** Writes the pictures into one folder and remembers whether every one was written. */
    class Album
    {
    public:
        explicit Album (juce::File folderToUse)
            : folder (std::move (folderToUse))
        {
            folder.createDirectory();
        }

        void save (const juce::String& name, const juce::Image& image)
        {
            const auto file = folder.getChildFile (name + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;
            const auto written = out.openedOk() && png.writeImageToStream (image, out);
            std::cout << (written ? "wrote " : "FAILED ") << file.getFullPathName() << std::endl;
            allWritten = allWritten && written;
        }

        bool allWritten = true;

    private:
        juce::File folder;
    };

    void signInPages (Album& album, const juce::String& language)
    {
        const auto suffix = language == "en" ? juce::String() : "-" + language;
        Stage stage (language);
        juce::ActionBroadcaster broadcaster;
        WelcomeComponent page (&broadcaster, ZylHubPageNameStart);
        stage.show (page);

        page.setLoginButtonVisible (true);
        album.save ("signin" + suffix, stage.picture());

        page.setLoginButtonVisible (false);
        page.setBusyIndicatorVisible (true);
        page.setMessage (
            juce::translate ("We are synchronizing with your account in TESK ID. After the end of "
                             "the process, you will be able to use the products you have "
                             "already registered!"),
            true);
        album.save ("signin-synchronizing" + suffix, stage.picture());

        page.setBusyIndicatorVisible (false);
        page.setLoginButtonVisible (true);
        page.setMessage (MainLayoutComponent::syncErrorMessage (3), true);
        album.save ("signin-token-error" + suffix, stage.picture());
        stage.removeAllChildren();
    }

    void productPages (Album& album, const juce::String& language)
    {
        const auto suffix = language == "en" ? juce::String() : "-" + language;
        Stage stage (language);
        ProductsScene scene (stage);
        album.save ("products" + suffix, stage.picture());

        if (language != "en")
            return;

        // The header menu of the list: "Download all updates" for the out-of-date products.
        ProductsScene::click (*childOfType<juce::ImageButton> (scene.list()));
        album.save ("update-available", stage.picture());
        juce::PopupMenu::dismissAllActiveMenus();

        ProductsScene::click (*childOfType<juce::ImageButton> (scene.page));
        album.save ("account-menu", stage.picture());
        juce::PopupMenu::dismissAllActiveMenus();

        // From the keyboard: Tab from the avatar to the first row's menu button, ringed in the
        // focus colour.
        childOfType<juce::ImageButton> (scene.page)->grabKeyboardFocus();
        for (int i = 0; i < 8; ++i)
        {
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            if (dynamic_cast<juce::ImageButton*> (focused) != nullptr &&
                focused->findParentComponentOfClass<QmDownloadCellComponent>() != nullptr)
                break;
            stage.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
        }
        album.save ("keyboard-focus", stage.picture());
        stage.grabKeyboardFocus();

        scene.setDownload ("Corvina", ZylHubDownloader::stateDownloading, 0.42);
        album.save ("downloading", stage.picture());

        // Once the file is complete the installer runs, and the bar turns into busy stripes.
        scene.setDownload ("Corvina", ZylHubDownloader::stateDownloading, 1.0);
        album.save ("installing", stage.picture());

        scene.downloader.resignDownload ("Corvina");
        scene.page.update();
        scene.list().requestUninstall ("Brisa");
        album.save ("uninstalling", stage.picture());
        scene.catalogue->releaseRemoval.signal();
        scene.list().waitForThreadToExit (10000);
        stage.removeAllChildren();
    }

    void otherPages (Album& album)
    {
        Stage stage ("en");
        {
            AppNewVersionComponent page (nullptr, ZylHubPageNameAppNewVersion);
            stage.show (page);
            page.timerCallback(); // a minute later: the browser note and link
            album.save ("hub-update", stage.picture());
            stage.removeAllChildren();
        }
        {
            NoInternetComponent page (nullptr, ZylHubPageNameNoInternetConnection);
            stage.show (page);
            album.save ("no-connection", stage.picture());
            stage.removeAllChildren();
        }
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: SandoloScreenshots <output folder>" << std::endl;
        return 2;
    }

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::cerr << "SandoloScreenshots needs an X display (scripts/screenshots starts one)" << std::endl;
        return skipped;
    }

    // As in the tests: one (never started) application object, so that the framework treats
    // this as a standalone application (it then installs its X error handlers, without which
    // X errors about window-manager hints end the process when no window manager runs).
    juce::ScopedJuceInitialiser_GUI juce;
    juce::JUCEApplicationBase::createInstance = &createApplication;
    Zyl_HubApplication application;

    Album album (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    for (const auto* language : { "en", "ja" })
    {
        signInPages (album, language);
        productPages (album, language);
    }
    otherPages (album);

    juce::LocalisedStrings::setCurrentMappings (nullptr);
    return album.allWritten ? 0 : 1;
}
