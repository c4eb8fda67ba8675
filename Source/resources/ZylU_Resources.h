#pragma once

#include <juce_core/juce_core.h>

#include "ZylU_Images.h"
#include "ZylU_Translations.h"

/** Returns the full path of a bundle resource file, or empty text when there is none.

    Bundle resources live in the folder "Resources" next to the running executable (the real
    file, so a hub started through a link or from PATH still finds them). The
    environment variable SANDOLO_RESOURCES_DIR, when set, names that folder instead (used by
    tests and by packagers that install the resources elsewhere).

    May be called from any thread.
*/
juce::String ZylUResGetPath (const juce::String& name, const juce::String& extension);

/** The folder searched by ZylUResGetPath. */
juce::File ZylUResDirectory();
