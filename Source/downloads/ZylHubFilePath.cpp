#include "ZylHubFilePath.h"

#include "UserFolders.h"
#include "MachineSettings.h"

#include <juce_events/juce_events.h>

namespace
{
    constexpr int maxSuffix = 100;

    juce::String applicationName()
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            return app->getApplicationName();
        return "TESK Sandolo";
    }

    juce::File candidate (int suffix)
    {
        auto name = applicationName();
        if (suffix > 0)
            name << juce::String::formatted ("-%d", suffix);
        return ZylHubFilePath::downloadFolderParent().getChildFile (name);
    }
} // namespace

juce::File ZylHubFilePath::downloadFolderParent()
{
    return UserFolders::downloads();
}

juce::File ZylHubFilePath::downloadFolderPath()
{
    // The machine's setting names the folder itself; it is used as it is, never renamed.
    if (const auto chosen = MachineSettings::get().downloadFolder; chosen != juce::File())
        return chosen;

    // The folder createDownloadFolderIfNeeded uses: the first name that is a folder or is still
    // free, so that a caller asking before the folder exists gets the folder it will become.
    auto dir = candidate (0);
    if (dir.isDirectory() || ! dir.exists())
        return dir;

    for (int i = 1; i <= maxSuffix; ++i)
    {
        dir = candidate (i);
        if (dir.isDirectory() || ! dir.exists())
            break;
    }
    return dir;
}

void ZylHubFilePath::createDownloadFolderIfNeeded()
{
    if (const auto chosen = MachineSettings::get().downloadFolder; chosen != juce::File())
    {
        chosen.createDirectory();
        return;
    }

    auto dir = candidate (0);
    if (dir.isDirectory())
        return;

    if (! dir.exists())
    {
        dir.createDirectory();
        return;
    }

    for (int i = 1; i <= maxSuffix; ++i)
    {
        auto next = candidate (i);
        if (next.isDirectory())
            return;
        if (! next.exists())
        {
            next.createDirectory();
            return;
        }
    }
}

bool ZylHubFilePath::isPlainFileName (const juce::String& name)
{
    return name.isNotEmpty() && ! name.startsWithChar ('.') && ! name.startsWithChar ('~') &&
           ! name.containsChar ('/');
}

juce::File ZylHubFilePath::plainChildOfDownloadFolder (const juce::String& name)
{
    if (! isPlainFileName (name))
        return {};

    const auto folder = downloadFolderPath();
    const auto child = folder.getChildFile (name);
    return child.getParentDirectory() == folder ? child : juce::File();
}
