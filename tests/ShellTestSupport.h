#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "DeploymentSettings.h"
#include "MainLayoutComponent.h"
#include "NoInternetComponent.h"
#include "ShadowComponent.h"
#include "TestSupport.h"
#include "WelcomeComponent.h"
#include "YourItemComponent.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

/** Helpers for the application shell's tests. */
namespace ShellTestSupport
{
    /** Runs the message loop until the condition holds or the time is up; returns the condition. */
    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 3000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return true;
    }

    inline void pump (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    /** A loopback port that nothing listens on: connections to it are refused at once. */
    inline int closedLoopbackPort()
    {
        const auto fd = socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
        close (fd);
        return ntohs (address.sin_port);
    }

    /** Deployment settings whose services are a closed loopback port (reachable, but every
        request fails at once), or, with withConnection false, no account host at all, which the
        account client reports as no Internet connection. */
    inline void useSettings (bool withConnection)
    {
        auto settings = DeploymentSettings::get();
        const auto base = "http://127.0.0.1:" + juce::String (closedLoopbackPort()) + "/";
        settings.accountBaseURL = withConnection ? base : juce::String();
        settings.updateBaseURL = base;
        DeploymentSettings::set (settings);
    }

    using TestSupport::MessageRecorder;

    /** Runs a program to its end and returns its standard output. */
    inline juce::String runTool (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return {};
        auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (10000);
        return output;
    }

    /** The X window, among those whose title matches namePattern, of the process whose
        environment holds environmentEntry ("NAME=value"): tests running side by side each find
        their own hub. Empty when none appears within the time. */
    inline juce::String findWindowOf (const juce::String& environmentEntry, const juce::String& namePattern,
                                      int timeoutMs = 10000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            for (const auto& window :
                 juce::StringArray::fromLines (runTool ({ "xdotool", "search", "--name", namePattern })))
            {
                const auto pid = runTool ({ "xdotool", "getwindowpid", window.trim() }).trim();
                // /proc reports no size for the file, so it is read as a stream; its entries are
                // separated by zero bytes.
                std::ifstream file (("/proc/" + pid + "/environ").toStdString(), std::ios::binary);
                std::string environment ((std::istreambuf_iterator<char> (file)),
                                         std::istreambuf_iterator<char>());
                std::replace (environment.begin(), environment.end(), '\0', '\n');
                if (pid.isNotEmpty() &&
                    (environment + "\n").find ((environmentEntry + "\n").toStdString()) != std::string::npos)
                    return window.trim();
            }
            pump (100);
        }
        return {};
    }

    /** Ends a started program when the test leaves its scope, whatever way it leaves. */
    struct KillOnExit
    {
        juce::ChildProcess& process;
        ~KillOnExit() { process.kill(); }
    };

    /** Clicks at (x, y) inside the window once the window is shown, and clicks again while
        `done` does not come true within a few seconds: X drops a click sent to a window that is
        not yet viewable, and nothing else would tell. Only for clicks whose repetition is
        harmless. Returns whether `done` came true. */
    inline bool clickUntil (const juce::String& window, const juce::String& namePattern, int x, int y,
                            const std::function<bool()>& done, int attempts = 4)
    {
        pumpUntil (
            [&]
            {
                return juce::StringArray::fromLines (
                           runTool ({ "xdotool", "search", "--onlyvisible", "--name", namePattern }))
                    .contains (window);
            },
            20000);

        for (int i = 0; i < attempts; ++i)
        {
            runTool ({ "xdotool", "mousemove", "--window", window, juce::String (x), juce::String (y),
                       "click", "--window", window, "1" });
            if (pumpUntil (done, 5000))
                return true;
        }
        return false;
    }

    /** The visible alert windows (the framework's message boxes on Linux) with this title. */
    inline juce::Array<juce::AlertWindow*> alertsTitled (const juce::String& title)
    {
        juce::Array<juce::AlertWindow*> alerts;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                if (alert->getName() == title && alert->isVisible())
                    alerts.add (alert);
        return alerts;
    }

    /** Dismisses every visible alert window. */
    inline void dismissAlerts()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                alert->exitModalState (0);
        pump (50);
    }

    inline bool hasDisplay()
    {
        return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    }
} // namespace ShellTestSupport

struct WelcomeComponentTestAccess
{
    static juce::TextButton& login (WelcomeComponent& page) { return page.loginButton; }
    static juce::ProgressBar& busy (WelcomeComponent& page) { return *page.busyIndicator; }
    static juce::TextEditor& message (WelcomeComponent& page) { return page.messageEditor; }
    static juce::HyperlinkButton& signup (WelcomeComponent& page) { return page.signupLink; }
};

struct MainLayoutComponentTestAccess
{
    static WelcomeComponent& welcome (MainLayoutComponent& layout) { return *layout.welcomePage; }
    static ShadowComponent& shadow (MainLayoutComponent& layout) { return *layout.shadow; }
    static YourItemComponent& products (MainLayoutComponent& layout) { return *layout.productListPage; }
};

struct NoInternetComponentTestAccess
{
    static juce::Label& title (NoInternetComponent& page) { return page.titleLabel; }
    static juce::TextEditor& message (NoInternetComponent& page) { return page.messageEditor; }
};
