#pragma once

#include <string>

/** Compares two version texts by the hub's one version order.

    Each text is split at full stops (a double-quoted stretch does not split) and at most the
    first six components are read, each as an integer (leading white space, an optional minus
    sign, then digits; anything else counts as 0; a missing component is 0).

    @returns 1 when the second version is newer, -1 when the first is newer, 0 when both are
             equal in the first six components. Never fails.

    May be called from any thread.
*/
int compareVersions (const std::string& first, const std::string& second);
