#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "AppNewVersionComponent.h"
#include "DeploymentSettings.h"
#include "MainLayoutComponent.h"
#include "NoInternetComponent.h"
#include "ShadowComponent.h"
#include "TestSupport.h"
#include "WelcomeComponent.h"
#include "YourItemComponent.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/** Helpers for the application shell's tests. */
namespace ShellTestSupport
{
    /** Runs the message loop until the condition holds or the time is up; returns the condition.
        The default limit only ends a wait that would otherwise hang: on a loaded machine what
        normally takes a moment may take many seconds. */
    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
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

    /** The limit of a wait that spans hub starts or catalogue refreshes (each asks the stand-in
        receipt tool about every product): only a hang guard, generous for a loaded machine. */
    inline constexpr int slowWorkMs = 300000;

    inline void pump (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    /** Runs the message loop until every message posted before this call has been handled (a
        marker posted now comes after them): on a loaded machine a few milliseconds of the loop
        may handle none of them. */
    inline bool drainMessages (int timeoutMs = 60000)
    {
        auto handled = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([handled] { *handled = true; });
        return pumpUntil ([handled] { return handled->load(); }, timeoutMs);
    }

    /** A loopback port that nothing listens on: connections to it are refused at once. Its socket
        stays bound, never listening, for the rest of the process (each test runs in a process of
        its own): were it closed, another program could take the port and answer on it. */
    inline int closedLoopbackPort()
    {
        const auto fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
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
                                      int timeoutMs = 60000)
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
            60000);

        // Each later click waits twice as long for its effect: a loaded machine may take many
        // seconds to deliver a click and let the window act on it.
        for (int i = 0, waitMs = 5000; i < attempts; ++i, waitMs *= 2)
        {
            runTool ({ "xdotool", "mousemove", "--window", window, juce::String (x), juce::String (y),
                       "click", "--window", window, "1" });
            if (pumpUntil (done, waitMs))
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

    using TestSupport::hasDisplay;

    /** A private home for the hub or the command line started by an end-to-end test, for as long
        as the object lives: its own copy of the hub's resources with the deployment pointing at
        the test's server, a private runtime folder, and the environment every such process needs
        (home and XDG folders, resources, the hub binary for redirects, the stand-in browser's
        log, the stand-in receipt tool, the stand-in tools first on PATH). `extra` adds variables
        or replaces these. */
    class SandboxHome
    {
    public:
        using Variable = std::pair<juce::String, juce::String>;

        SandboxHome (const juce::File& homeToUse, const juce::String& baseURL,
                     std::vector<Variable> extra = {})
            : home (homeToUse)
        {
            TestSupport::binaryDir().getChildFile ("bin/Resources").copyDirectoryTo (resources());
            pointDeploymentAt (baseURL);

            home.getChildFile ("run").createDirectory();
            chmod (home.getChildFile ("run").getFullPathName().toRawUTF8(), 0700);

            std::vector<Variable> variables = {
                { "HOME", home.getFullPathName() },
                { "XDG_RUNTIME_DIR", home.getChildFile ("run").getFullPathName() },
                { "XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName() },
                { "XDG_DATA_HOME", home.getChildFile ("data").getFullPathName() },
                { "XDG_STATE_HOME", home.getChildFile ("state").getFullPathName() },
                { "SANDOLO_RESOURCES_DIR", resources().getFullPathName() },
                { "SANDOLO_HUB_BINARY",
                  TestSupport::binaryDir().getChildFile ("bin/Sandolo").getFullPathName() },
                { "SANDOLO_BROWSER_LOG", home.getChildFile ("browser.txt").getFullPathName() },
                { "SANDOLO_PKGUTIL_PATH", TestSupport::sandboxReceiptTool() },
                { "PATH", TestSupport::sandboxBinDir().getFullPathName() + ":" +
                              juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin") },
            };

            // Each name is set once, so that restoring at the end gives back the test's own value.
            for (auto& variable : extra)
            {
                auto same = std::find_if (variables.begin(), variables.end(),
                                          [&] (const Variable& v) { return v.first == variable.first; });
                if (same != variables.end())
                    same->second = variable.second;
                else
                    variables.push_back (variable);
            }

            for (auto& [name, value] : variables)
                environment.push_back (std::make_unique<TestSupport::ScopedEnv> (name.toRawUTF8(), value));
        }

        juce::File resources() const { return home.getChildFile ("Resources"); }

        /** Points the hub's copy of its deployment at another server (or at none). */
        void pointDeploymentAt (const juce::String& baseURL) const
        {
            const auto original = TestSupport::binaryDir().getChildFile ("bin/Resources/deployment.xml");
            resources()
                .getChildFile ("deployment.xml")
                .replaceWithText (original.loadFileAsString().replace ("http://127.0.0.1:18080/", baseURL));
        }

    private:
        juce::File home;
        std::vector<std::unique_ptr<TestSupport::ScopedEnv>> environment;
    };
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
    static float signInFadeOpacity (const MainLayoutComponent& layout) { return layout.signInFadeOpacity; }
    static NoInternetComponent& noInternet (MainLayoutComponent& layout) { return *layout.noInternetPage; }
    static AppNewVersionComponent& hubUpdate (MainLayoutComponent& layout)
    {
        return *layout.appNewVersionPage;
    }
};

struct NoInternetComponentTestAccess
{
    static juce::Label& title (NoInternetComponent& page) { return page.titleLabel; }
    static juce::TextEditor& message (NoInternetComponent& page) { return page.messageEditor; }
    static juce::TextButton& retry (NoInternetComponent& page) { return page.retryButton; }
    static juce::TextButton& installed (NoInternetComponent& page) { return page.installedButton; }
};
