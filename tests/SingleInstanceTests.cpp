#include <gtest/gtest.h>

#include "SingleInstance.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace ShellTestSupport;

namespace
{
    int modeOf (const juce::File& file)
    {
        struct stat info
        {
        };
        lstat (file.getFullPathName().toRawUTF8(), &info);
        return (int)(info.st_mode & 0777);
    }

    /** A listening hub's end in a private temporary folder, recording what it is handed. */
    struct SingleInstanceSocket : ::testing::Test
    {
        TestSupport::TemporaryDir dir;
        juce::File folder = dir / "sandolo";
        std::string path = (folder.getChildFile ("instance.sock")).getFullPathName().toStdString();
        juce::StringArray received;
        std::unique_ptr<SingleInstance::Server> server;

        bool startServer()
        {
            server = std::make_unique<SingleInstance::Server> (path, [this] (const juce::String& commandLine)
                                                               { received.add (commandLine); });
            return server->start();
        }
    };

    TEST (SingleInstance, SocketLivesInTheUsersRuntimeFolder)
    {
        {
            TestSupport::ScopedEnv runtime ("XDG_RUNTIME_DIR", "/run/user/1234");
            EXPECT_EQ (SingleInstance::socketPath(), "/run/user/1234/sandolo/instance.sock");
        }
    }

    /** Without a runtime folder (a root shell, ssh, cron) the channel lives in the user's own
        home, never in a folder of the shared /tmp that any other session of the same user id
        meets or that anybody can make first; it is made private and checked before use. */
    TEST (SingleInstance, WithoutARuntimeFolderTheChannelIsInAPrivateFolderOfTheHome)
    {
        TestSupport::TemporaryDir home;
        TestSupport::ScopedEnv homeEnv ("HOME", home.get().getFullPathName());
        TestSupport::ScopedEnv cacheEnv ("XDG_CACHE_HOME", "");
        const auto folder = home / ".cache/sandolo";
        const auto expected = folder.getChildFile ("instance.sock").getFullPathName().toStdString();

        for (const auto* runtime :
             { "", "relative/dir" }) // a relative one is ignored, as the base folder rules ask
        {
            TestSupport::ScopedEnv runtimeEnv ("XDG_RUNTIME_DIR", runtime);
            EXPECT_EQ (SingleInstance::socketPath(), expected) << runtime;
        }

        TestSupport::ScopedEnv runtimeEnv ("XDG_RUNTIME_DIR", "");

        // An existing folder of the user's that others may enter is made private first.
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
        {
            juce::StringArray received;
            SingleInstance::Server server (SingleInstance::socketPath(),
                                           [&] (const juce::String& line) { received.add (line); });
            ASSERT_TRUE (server.start());
            EXPECT_EQ (modeOf (folder), 0700);
            struct stat info
            {
            };
            ASSERT_EQ (lstat (folder.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_EQ (info.st_uid, getuid());
            ASSERT_TRUE (SingleInstance::forwardToRunningInstance (expected, "qmhub://oauth2?code=x"));
            ASSERT_TRUE (pumpUntil ([&] { return received.size() == 1; }));

            // Opened up again behind the hub's back, it is no longer trusted with a redirect.
            ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
            EXPECT_FALSE (SingleInstance::forwardToRunningInstance (expected, "qmhub://oauth2?code=y"));
        }

        // A link in its place (to a folder somebody else may share) is never used.
        ASSERT_TRUE (folder.deleteRecursively());
        ASSERT_TRUE ((home / "shared").createDirectory());
        ASSERT_TRUE ((home / "shared").createSymbolicLink (folder, true));
        SingleInstance::Server refused (SingleInstance::socketPath(), [] (const juce::String&) {});
        EXPECT_FALSE (refused.start());
        EXPECT_TRUE (refused.getProblem().contains (folder.getFullPathName())) << refused.getProblem();
        EXPECT_FALSE (SingleInstance::forwardToRunningInstance (expected, "qmhub://oauth2?code=z"));
    }

    /** A runtime folder whose "sandolo" entry somebody else put there first: a link (anyone can
        make one in a world-writable folder) or, with root, a folder of another user. */
    TEST (SingleInstance, ForeignFolderIsPassedOverForAPrivateOne)
    {
        TestSupport::TemporaryDir dir;
        const auto runtime = dir / "run";
        const auto cache = dir / "cache";
        ASSERT_TRUE (runtime.createDirectory());
        TestSupport::ScopedEnv runtimeEnv ("XDG_RUNTIME_DIR", runtime.getFullPathName());
        TestSupport::ScopedEnv cacheEnv ("XDG_CACHE_HOME", cache.getFullPathName());
        const auto primary = runtime.getChildFile ("sandolo/instance.sock").getFullPathName().toStdString();
        const auto fallback = cache.getChildFile ("sandolo/instance.sock").getFullPathName().toStdString();

        EXPECT_EQ (SingleInstance::socketPath(), primary) << "a missing folder is made where it belongs";

        std::vector<std::function<bool()>> foreignFolders{
            [&]
            {
                return (dir / "elsewhere").createDirectory() &&
                       (dir / "elsewhere").createSymbolicLink (runtime.getChildFile ("sandolo"), true);
            }
        };
        if (getuid() == 0)
            foreignFolders.push_back (
                [&]
                {
                    return runtime.getChildFile ("sandolo").createDirectory() &&
                           chown (runtime.getChildFile ("sandolo").getFullPathName().toRawUTF8(), 65534,
                                  65534) == 0;
                });

        for (auto& makeForeign : foreignFolders)
        {
            runtime.getChildFile ("sandolo").deleteRecursively (false);
            ASSERT_TRUE (makeForeign());

            // Started on the foreign folder itself, the hub refuses and says which folder.
            SingleInstance::Server refused (primary, [] (const juce::String&) {});
            EXPECT_FALSE (refused.start());
            EXPECT_FALSE (refused.anotherHubIsRunning());
            EXPECT_TRUE (refused.getProblem().contains (runtime.getChildFile ("sandolo").getFullPathName()))
                << refused.getProblem();

            // Every launch of this user agrees on the private folder instead, so a redirect still
            // reaches the running hub.
            ASSERT_EQ (SingleInstance::socketPath(), fallback);
            juce::StringArray received;
            SingleInstance::Server server (SingleInstance::socketPath(),
                                           [&] (const juce::String& line) { received.add (line); });
            ASSERT_TRUE (server.start());
            EXPECT_EQ (modeOf (cache.getChildFile ("sandolo")), 0700);
            ASSERT_TRUE (SingleInstance::forwardToRunningInstance (SingleInstance::socketPath(),
                                                                   "qmhub://oauth2?code=x"));
            ASSERT_TRUE (pumpUntil ([&] { return received.size() == 1; }));
        }
    }

    TEST (SingleInstance, ArgumentsAreJoinedAsTheFrameworkJoinsThem)
    {
        struct Case
        {
            std::vector<const char*> argv;
            const char* expected;
        };
        const Case cases[] = {
            { { "Sandolo" }, "" },
            { { "Sandolo", "qmhub://oauth2?code=abc" }, "qmhub://oauth2?code=abc" },
            { { "Sandolo", "a", "b" }, "a b" },
            { { "Sandolo", "qmhub://oauth2?x=a b" }, "\"qmhub://oauth2?x=a b\"" },
            { { "Sandolo", "\"already quoted\"" }, "\"already quoted\"" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.expected);
            EXPECT_EQ (SingleInstance::joinArguments ((int)c.argv.size(), c.argv.data()),
                       juce::String (c.expected));
        }
    }

    TEST_F (SingleInstanceSocket, CommandLineReachesTheRunningHubOnTheMessageThread)
    {
        ASSERT_TRUE (startServer());
        EXPECT_EQ (modeOf (folder), 0700);
        EXPECT_EQ (modeOf (juce::File (path)), 0600);

        const std::string redirect = "qmhub://oauth2?code=abc&state=s";
        ASSERT_TRUE (SingleInstance::forwardToRunningInstance (path, redirect));
        EXPECT_TRUE (received.isEmpty()); // handed over, not yet handled: that happens on the message thread

        ASSERT_TRUE (pumpUntil ([&] { return ! received.isEmpty(); }));
        EXPECT_EQ (received, juce::StringArray (juce::String (redirect)));

        const std::string japanese = "qmhub://oauth2?code=\xe3\x83\xad";
        ASSERT_TRUE (SingleInstance::forwardToRunningInstance (path, japanese));
        ASSERT_TRUE (pumpUntil ([&] { return received.size() == 2; }));
        EXPECT_EQ (received[1], juce::String::fromUTF8 (japanese.c_str()));
    }

    TEST_F (SingleInstanceSocket, WithoutARunningHubTheLaunchGoesAhead)
    {
        EXPECT_FALSE (SingleInstance::forwardToRunningInstance (path, "x", 1000));

        ASSERT_TRUE (startServer());
        server = nullptr; // ends cleanly: the socket goes with it
        EXPECT_FALSE (juce::File (path).exists());
        EXPECT_FALSE (SingleInstance::forwardToRunningInstance (path, "x", 1000));
    }

    TEST_F (SingleInstanceSocket, SocketLeftByACrashedHubIsReplaced)
    {
        ASSERT_TRUE (folder.createDirectory());
        chmod (folder.getFullPathName().toRawUTF8(), 0700);

        // A bound socket that nobody listens on any more.
        const auto stale = socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy (address.sun_path, path.c_str());
        ASSERT_EQ (bind (stale, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        close (stale);
        ASSERT_TRUE (juce::File (path).exists());

        ASSERT_TRUE (startServer());
        ASSERT_TRUE (SingleInstance::forwardToRunningInstance (path, "after a crash"));
        ASSERT_TRUE (pumpUntil ([&] { return received.size() == 1; }));
    }

    TEST_F (SingleInstanceSocket, OneHubPerUserHoldsTheSocket)
    {
        ASSERT_TRUE (startServer());

        SingleInstance::Server second (path, [] (const juce::String&) {});
        EXPECT_FALSE (second.start());
        EXPECT_TRUE (second.anotherHubIsRunning());
        EXPECT_TRUE (SingleInstance::forwardToRunningInstance (path, "still the first"));

        server = nullptr;
        SingleInstance::Server third (path, [] (const juce::String&) {});
        EXPECT_TRUE (third.start());
        EXPECT_FALSE (third.anotherHubIsRunning());
    }

    TEST_F (SingleInstanceSocket, TheSocketIsRemovedFromTheFolderItWasMadeIn)
    {
        ASSERT_TRUE (startServer());

        // The folder's path leads elsewhere by the time the hub ends.
        const auto victim = dir / "victim";
        ASSERT_TRUE (victim.createDirectory() &&
                     victim.getChildFile ("instance.sock").replaceWithText ("kept"));
        ASSERT_TRUE (folder.moveFileTo (dir / "moved") && victim.createSymbolicLink (folder, true));
        server = nullptr;
        EXPECT_EQ (victim.getChildFile ("instance.sock").loadFileAsString(), "kept");
        EXPECT_FALSE ((dir / "moved/instance.sock").exists());
    }

    /** Root with a user's environment (and no runtime folder) must not be led by a link of that
        user's into a folder of root's. */
    TEST (SingleInstance, AFolderAboveThatAnotherUserLinkedIsNotFollowed)
    {
        if (getuid() != 0)
            GTEST_SKIP() << "needs root to make a link of another user's";

        TestSupport::TemporaryDir home;
        TestSupport::ScopedEnv homeEnv ("HOME", home.get().getFullPathName());
        TestSupport::ScopedEnv cacheEnv ("XDG_CACHE_HOME", "");
        TestSupport::ScopedEnv runtimeEnv ("XDG_RUNTIME_DIR", "");
        const auto roots = home / "roots";
        ASSERT_TRUE (roots.createDirectory() && roots.createSymbolicLink (home / ".cache", true));
        ASSERT_EQ (lchown ((home / ".cache").getFullPathName().toRawUTF8(), 65534, 65534), 0);

        EXPECT_FALSE (SingleInstance::prepareUserFolder());
        SingleInstance::Server server (SingleInstance::socketPath(), [] (const juce::String&) {});
        EXPECT_FALSE (server.start());
        EXPECT_FALSE (roots.getChildFile ("sandolo").exists());
    }

    TEST_F (SingleInstanceSocket, FolderOpenToOthersIsNotTrusted)
    {
        ASSERT_TRUE (startServer());
        chmod (folder.getFullPathName().toRawUTF8(), 0777);

        // Whoever could have put a listener there must not be handed a sign-in code.
        EXPECT_FALSE (SingleInstance::forwardToRunningInstance (path, "qmhub://oauth2?code=abc", 1000));
        pump (100);
        EXPECT_TRUE (received.isEmpty());
    }

    TEST_F (SingleInstanceSocket, AnotherUsersConnectionIsRefused)
    {
        if (getuid() != 0)
            GTEST_SKIP() << "needs root to connect as another user";

        ASSERT_TRUE (startServer());
        // Open the way through the file system, so only the listener's own check stands in between.
        chmod (dir.get().getFullPathName().toRawUTF8(), 0755);
        chmod (folder.getFullPathName().toRawUTF8(), 0755);
        chmod (path.c_str(), 0666);

        const std::string message = "qmhub://oauth2?code=stolen";
        const auto child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // As "nobody": connect, send a well-formed message and see whether it is acknowledged.
            if (setgid (65534) != 0 || setuid (65534) != 0)
                _exit (3);
            const auto fd = socket (AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy (address.sun_path, path.c_str());
            if (connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
                _exit (4);
            const unsigned char header[4] = { 0, 0, 0, (unsigned char)message.size() };
            (void)! send (fd, header, 4, MSG_NOSIGNAL);
            (void)! send (fd, message.data(), message.size(), MSG_NOSIGNAL);
            char answer = 0;
            _exit (read (fd, &answer, 1) == 1 ? 0 : 1);
        }

        int status = 0;
        waitpid (child, &status, 0);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 1); // connected, then dropped without an acknowledgement
        pump (200);
        EXPECT_TRUE (received.isEmpty());
    }

    //==============================================================================
    /** Two real hubs: the second launch hands its redirect to the first one and ends. The first
        one starts a sign-in (its login button clicked) so that a redirect can answer it. */
    SANDOLO_DISPLAY_TEST (SingleInstanceProcesses, SecondLaunchHandsItsRedirectToTheRunningHubAndExits)
    {
        TestSupport::TemporaryDir home;
        const auto trace = home / "messages.txt";
        const auto opened = home / "opened.txt";
        const auto resources = home / "Resources";
        ASSERT_TRUE (TestSupport::binaryDir().getChildFile ("bin/Resources").copyDirectoryTo (resources));
        const auto settings = resources.getChildFile ("deployment.xml");
        settings.replaceWithText (settings.loadFileAsString().replace (
            "127.0.0.1:18080", "127.0.0.1:" + juce::String (closedLoopbackPort())));

        // The browser: records the sign-in page the hub opens.
        const auto opener = home / "bin/xdg-open";
        (home / "bin").createDirectory();
        opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.getFullPathName() + "'\n",
                                false, false, "\n");
        opener.setExecutePermission (true);
        TestSupport::ScopedPathPrefix path (home / "bin");

        TestSupport::ScopedEnv homeDir ("HOME", home.get().getFullPathName());
        TestSupport::ScopedEnv runtime ("XDG_RUNTIME_DIR", (home / "run").getFullPathName());
        TestSupport::ScopedEnv config ("XDG_CONFIG_HOME", (home / "config").getFullPathName());
        TestSupport::ScopedEnv data ("XDG_DATA_HOME", (home / "data").getFullPathName());
        TestSupport::ScopedEnv resourcesDir ("SANDOLO_RESOURCES_DIR", resources.getFullPathName());
        TestSupport::ScopedEnv traceMessages ("SANDOLO_TRACE_MESSAGES", trace.getFullPathName());
        (home / "run").createDirectory();
        chmod ((home / "run").getFullPathName().toRawUTF8(), 0700);

        const auto hub = TestSupport::binaryDir().getChildFile ("bin/Sandolo").getFullPathName();
        const auto traced = [&] (const juce::String& line)
        { return juce::StringArray::fromLines (trace.loadFileAsString()).contains (line); };
        const auto launchSecond = [&] (const juce::String& commandLine)
        {
            juce::ChildProcess second;
            EXPECT_TRUE (second.start (juce::StringArray (hub, commandLine), 0));
            // A hub that only hands a line over ends quickly, but its start (the framework, the
            // fonts) may take long on a loaded machine: the limit only guards against a hang.
            EXPECT_TRUE (second.waitForProcessToFinish (120000));
            EXPECT_EQ (second.getExitCode(), 0u);
        };

        juce::ChildProcess first;
        KillOnExit ending{ first };
        ASSERT_TRUE (first.start (juce::StringArray (hub), 0));
        ASSERT_TRUE (pumpUntil ([&] { return (home / "run/sandolo/instance.sock").exists(); }, slowWorkMs));

        // Not signed in: the first refresh ends and the login button appears; click it.
        ASSERT_TRUE (
            pumpUntil ([&] { return trace.loadFileAsString().contains ("databaseupdate"); }, slowWorkMs));
        const auto window =
            findWindowOf ("SANDOLO_TRACE_MESSAGES=" + trace.getFullPathName(), "^TESK Sandolo ");
        ASSERT_TRUE (window.isNotEmpty());
        // The click goes to this hub's window itself: other tests' hubs may lie over it.
        ASSERT_TRUE (clickUntil (window, "^TESK Sandolo ", 200, 386, [&] { return opened.existsAsFile(); }))
            << trace.loadFileAsString();
        const juce::URL signInPage (
            juce::StringArray::fromLines (opened.loadFileAsString().trim()).strings.getLast());
        const auto state = signInPage.getParameterValues()[signInPage.getParameterNames().indexOf ("state")];
        ASSERT_TRUE (state.isNotEmpty());

        launchSecond ("qmhub://oauth2?code=abc&state=" + state);
        EXPECT_TRUE (pumpUntil ([&] { return traced ("accessgranting abc"); }, slowWorkMs))
            << trace.loadFileAsString();

        // A redirect that answers no sign-in of this hub is taken, but its code is dropped and the
        // user is told to sign in again.
        launchSecond ("qmhub://oauth2?code=def&state=forged");
        EXPECT_TRUE (pumpUntil ([&] { return traced ("signinrestarted"); }, slowWorkMs))
            << trace.loadFileAsString();
        EXPECT_FALSE (trace.loadFileAsString().contains ("def"));

        EXPECT_TRUE (first.isRunning());
    }
} // namespace

TEST (SingleInstance, AMessageMustArriveWholeWithinTheTimeOut)
{
    // A peer that sends one byte now and then, each well within the time-out, would hold a
    // reader that waits per read for as long as it likes.
    int ends[2];
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::atomic<bool> stop{ false };
    std::thread dripper (
        [&]
        {
            const unsigned char header[4] = { 0, 0, 0, 200 };
            send (ends[0], header, 4, MSG_NOSIGNAL);
            for (int i = 0; i < 200 && ! stop; ++i)
            {
                juce::Thread::sleep (20);
                if (send (ends[0], "x", 1, MSG_NOSIGNAL) != 1)
                    break;
            }
        });

    juce::String commandLine;
    EXPECT_FALSE (SingleInstance::readCommandLine (ends[1], commandLine, 300));
    stop = true;
    close (ends[1]);
    dripper.join();
    close (ends[0]);

    // The same message sent at once is read.
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const std::string message = std::string ("\0\0\0\5", 4) + "hello";
    ASSERT_EQ (send (ends[0], message.data(), message.size(), MSG_NOSIGNAL), (ssize_t)message.size());
    EXPECT_TRUE (SingleInstance::readCommandLine (ends[1], commandLine, 300));
    EXPECT_EQ (commandLine, "hello");
    close (ends[0]);
    close (ends[1]);
}
