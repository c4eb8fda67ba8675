#pragma once

#include <juce_core/juce_core.h>

/** Folders of the hub's own in the shared temporary folder (/tmp), for the package copies an
    update installs from.

    /tmp is open to every user, so a folder there is created with exclusive creation and
    readable by its owner only, under a name that says which process made it:
    "<prefix>-<process id>-<random>". A process that is killed cannot remove its folder; the next
    one removes the folders of this user whose process is gone.

    May be called from any thread.
*/
namespace PrivateTemporaryFolder
{
    /** Creates a new folder "<prefix>-<pid>-<random>" in `parent`, with access for its owner
        only, which did not exist before. A null file when it cannot be created. */
    juce::File create (const juce::File& parent, const juce::String& prefix);

    /** Removes, with everything in them, the folders of `parent` named as create() names them
        with this prefix, owned by this user, that are real folders (not links) and whose process
        no longer runs. Folders of running processes and of other users are left alone. */
    void removeStale (const juce::File& parent, const juce::String& prefix);
} // namespace PrivateTemporaryFolder
