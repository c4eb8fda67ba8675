// The benchmark's floor: a JUCE window app that does nothing but show a window of the hub's size,
// built with the same framework and settings, so each window figure of the hub is read against it.

#include "MessageThreadWatchdog.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace
{
    constexpr int windowWidth = 400, windowHeight = 712; // the hub's main layout

    class BareContent : public juce::Component
    {
    public:
        BareContent() { setSize (windowWidth, windowHeight); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (40, 40, 40)); }
    };

    class BareWindowApp : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return "Bench Bare Window"; }
        const juce::String getApplicationVersion() override { return "1.0"; }
        bool moreThanOneInstanceAllowed() override { return true; }

        void initialise (const juce::String&) override
        {
            // The same watchdog as the hub's: its stalls are the machine's, the floor of the hub's.
            watchdog = MessageThreadWatchdog::startIfRequested();
            window = std::make_unique<Window>();
        }

        void shutdown() override
        {
            window = nullptr;
            watchdog = nullptr;
        }

    private:
        class Window : public juce::DocumentWindow
        {
        public:
            Window()
                : DocumentWindow ("Bench Bare Window", juce::Colours::lightgrey, DocumentWindow::closeButton,
                                  true)
            {
                setUsingNativeTitleBar (true);
                setContentOwned (new BareContent(), true);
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
    };
} // namespace

START_JUCE_APPLICATION (BareWindowApp)
