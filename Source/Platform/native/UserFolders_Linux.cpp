#include "UserFolders.h"

#include "ToolRunner.h"

#include <map>
#include <mutex>
#include <utility>

namespace
{
    juce::File home()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }

    /** An environment variable naming an absolute folder, or a null file. */
    juce::File absoluteFolderFrom (const char* name)
    {
        const auto value = juce::SystemStats::getEnvironmentVariable (name, {});
        return juce::File::isAbsolutePath (value) ? juce::File (value) : juce::File();
    }

    juce::File askDesktopForDownloads (const juce::File& homeFolder)
    {
        const auto answer = ToolRunner::firstLine ("xdg-user-dir", { "DOWNLOAD" }).trimEnd();
        if (! juce::File::isAbsolutePath (answer))
            return homeFolder.getChildFile ("Downloads");

        // Without a download folder of its own the tool names the home folder, where the hub's
        // files would lie among the user's.
        const juce::File folder (answer);
        return folder == homeFolder || folder == juce::File ("/") ? homeFolder.getChildFile ("Downloads")
                                                                  : folder;
    }
} // namespace

namespace UserFolders
{
    juce::File downloads()
    {
        // The tool is a process; the hub asks for the folder before every file it writes there.
        // The answer depends on the home and the desktop's configuration folder only.
        static std::mutex lock;
        static std::map<std::pair<juce::String, juce::String>, juce::File> answers;

        const auto homeFolder = home();
        const auto key = std::make_pair (homeFolder.getFullPathName(),
                                         juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
        {
            const std::lock_guard<std::mutex> guard (lock);
            if (const auto found = answers.find (key); found != answers.end())
                return found->second;
        }

        const auto folder = askDesktopForDownloads (homeFolder);
        const std::lock_guard<std::mutex> guard (lock);
        return answers.emplace (key, folder).first->second;
    }

    juce::File cache()
    {
        auto base = absoluteFolderFrom ("XDG_CACHE_HOME");
        if (base == juce::File())
            base = home().getChildFile (".cache");
        return base.getChildFile ("sandolo");
    }

    juce::File state()
    {
        auto base = absoluteFolderFrom ("XDG_STATE_HOME");
        if (base == juce::File())
            base = home().getChildFile (".local/state");
        return base.getChildFile ("sandolo");
    }
} // namespace UserFolders
