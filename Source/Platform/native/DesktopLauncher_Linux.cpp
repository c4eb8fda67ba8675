#include "DesktopLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace
{
    bool spawnOpener (const juce::String& target)
    {
        std::string program = "xdg-open";
        std::string argument = target.toStdString();
        char* argv[] = { program.data(), argument.data(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

        pid_t pid = 0;
        auto result = posix_spawnp (&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);

        if (result != 0)
            return false;

        // Reap the opener when it ends so it never lingers as a zombie.
        std::thread (
            [pid]
            {
                int status = 0;
                waitpid (pid, &status, 0);
            })
            .detach();
        return true;
    }
} // namespace

namespace DesktopLauncher
{
    bool openURL (const juce::String& url)
    {
        return url.isNotEmpty() && spawnOpener (url);
    }

    bool openFile (const juce::File& file)
    {
        return file.exists() && spawnOpener (file.getFullPathName());
    }

    bool hasDesktop()
    {
        // A browser needs a display server to show on: X11's or Wayland's, named by these.
        for (const auto* name : { "DISPLAY", "WAYLAND_DISPLAY" })
            if (juce::SystemStats::getEnvironmentVariable (name, {}).trim().isNotEmpty())
                return true;
        return false;
    }
} // namespace DesktopLauncher
