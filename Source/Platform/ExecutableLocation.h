#pragma once

#include <juce_core/juce_core.h>

/** Where the running program's own file is.

    An installed hub is started through a link (/usr/bin/sandolo pointing into the package's own
    folder) or by a bare name found on PATH, so the name it was started with says nothing about
    where its bundle resources lie; the operating system's record of the running image does.

    May be called from any thread.
*/
namespace ExecutableLocation
{
    /** The running executable with every symbolic link resolved. */
    juce::File runningExecutable();
} // namespace ExecutableLocation
