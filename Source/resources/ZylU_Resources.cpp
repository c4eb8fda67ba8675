/*
 * Resolves bundle resource files inside one folder, named by an environment variable or else
 * beside the executable, refusing names that could reach outside it.
 */
#include "ZylU_Resources.h"

#include "ExecutableLocation.h"

juce::File ZylUResDirectory()
{
    auto overrideDir = juce::SystemStats::getEnvironmentVariable ("SANDOLO_RESOURCES_DIR", {});
    if (overrideDir.isNotEmpty())
        return juce::File (overrideDir);

    return ExecutableLocation::runningExecutable().getParentDirectory().getChildFile ("Resources");
}

juce::String ZylUResGetPath (const juce::String& name, const juce::String& extension)
{
    // Separators, "." and ".." would leave the folder, so such names give empty text.
    if (name.isEmpty() || name.containsAnyOf ("/\\") || name == "." || name == ".." ||
        extension.containsAnyOf ("/\\"))
        return {};

    auto file = ZylUResDirectory().getChildFile (extension.isEmpty() ? name : name + "." + extension);
    return file.existsAsFile() ? file.getFullPathName() : juce::String();
}
