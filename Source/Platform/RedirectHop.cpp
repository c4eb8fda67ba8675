#include "RedirectHop.h"

#include "DeploymentSettings.h"

namespace RedirectHop
{
    namespace
    {
        /** True when the reference starts with a scheme ("http:", "file:", ...). */
        bool hasScheme (const juce::String& reference)
        {
            const auto colon = reference.indexOfChar (':');
            if (colon <= 0 || ! juce::CharacterFunctions::isLetter (reference[0]))
                return false;
            return reference.substring (0, colon).containsOnly (
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
        }
    } // namespace

    bool isAcceptable (const juce::String& from, const juce::String& location, const juce::String& resolved)
    {
        if (resolved.isEmpty() || ! DeploymentSettings::isAcceptableRedirect (from, resolved))
            return false;

        // A reference that names a host is judged as written too; a path alone keeps the host
        // of `from`, which was accepted already.
        const auto written = location.trim();
        if (written.isEmpty())
            return false; // no Location the hop could be judged by, or an unusable one
        if (written.startsWith ("//") || written.startsWith ("\\"))
            return DeploymentSettings::isAcceptableRedirect (
                from, from.upToFirstOccurrenceOf (":", true, false) + written);
        if (hasScheme (written))
            return DeploymentSettings::isAcceptableRedirect (from, written);
        return true;
    }
} // namespace RedirectHop
