// The benchmark's floor: a JUCE window app that does nothing but show a window of the hub's size,
// built with the same framework and settings, so each window figure of the hub is read against it.
//
// With "--signed-in" it also does what any signed-in window must: it draws its title in the
// hub's typeface (the framework's default sans-serif, bold and plain) and initialises libcurl with
// its TLS library, so that the hub's memory is read against what it cannot do without.

#include "MessageThreadWatchdog.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <curl/curl.h>

namespace
{
    constexpr int windowWidth = 400, windowHeight = 712; // the hub's main layout

    class BareContent : public juce::Component
    {
    public:
        explicit BareContent (bool drawsText)
            : text (drawsText)
        {
            setSize (windowWidth, windowHeight);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (40, 40, 40));
            if (! text)
                return;
            // The sizes of the hub's product titles and its buttons' text.
            g.setColour (juce::Colours::white);
            g.setFont (juce::Font (28.0f, juce::Font::bold));
            g.drawText ("Bench Bare Window", 20, 20, windowWidth - 40, 40, juce::Justification::centredLeft);
            g.setFont (juce::Font (20.0f, juce::Font::plain));
            g.drawText ("Signed in", 20, 70, windowWidth - 40, 30, juce::Justification::centredLeft);
        }

    private:
        const bool text;
    };

    class BareWindowApp : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return "Bench Bare Window"; }
        const juce::String getApplicationVersion() override { return "1.0"; }
        bool moreThanOneInstanceAllowed() override { return true; }

        void initialise (const juce::String& commandLine) override
        {
            // The same watchdog as the hub's: its stalls are the machine's, the floor of the hub's.
            watchdog = MessageThreadWatchdog::startIfRequested();
            const bool signedIn = juce::StringArray::fromTokens (commandLine, true).contains ("--signed-in");
            if (signedIn)
            {
                // What the hub's first request sets up: the library with its TLS back end, and a
                // handle of its own.
                curl_global_init (CURL_GLOBAL_DEFAULT);
                curl = curl_easy_init();
                if (curl != nullptr)
                    curl_easy_setopt (curl, CURLOPT_URL, "https://127.0.0.1/");
            }
            window = std::make_unique<Window> (signedIn);
        }

        void shutdown() override
        {
            window = nullptr;
            watchdog = nullptr;
            if (curl != nullptr)
                curl_easy_cleanup (curl);
        }

    private:
        class Window : public juce::DocumentWindow
        {
        public:
            explicit Window (bool signedIn)
                : DocumentWindow ("Bench Bare Window", juce::Colours::lightgrey, DocumentWindow::closeButton,
                                  true)
            {
                setUsingNativeTitleBar (true);
                setContentOwned (new BareContent (signedIn), true);
                setResizable (false, false);
                centreWithSize (getWidth(), getHeight());
                setVisible (true);
            }

            void closeButtonPressed() override
            {
                juce::JUCEApplication::getInstance()->systemRequestedQuit();
            }
        };

        std::unique_ptr<MessageThreadWatchdog> watchdog;
        std::unique_ptr<Window> window;
        CURL* curl = nullptr;
    };
} // namespace

START_JUCE_APPLICATION (BareWindowApp)
