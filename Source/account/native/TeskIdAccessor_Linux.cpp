/*
 * Linux versions of two TeskIdAccessor members: whether the account service's host answers on its
 * port, and where the token file lies under the user's XDG config folder.
 */
#include "TeskIdAccessor.h"

#include "DeploymentSettings.h"
#include "HttpSession.h"

namespace tesk::lumisto::authorizer
{
    bool TeskIdAccessor::isInternetAvailable()
    {
        const juce::URL base (DeploymentSettings::get().accountBaseURL);
        const auto port = base.getPort();
        // A URL that names no port (port 0) takes one from its scheme: "https" gives 443, any
        // other scheme 80.
        return HttpSession::isHostReachable (base.getDomain(),
                                             port > 0 ? port : (base.getScheme() == "https" ? 443 : 80));
    }

    juce::File TeskIdAccessor::tokenFile()
    {
        auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

        // XDG base folders must be absolute; a relative value is ignored.
        const auto configFolder =
            juce::File::isAbsolutePath (configHome)
                ? juce::File (configHome)
                : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

        return configFolder.getChildFile ("TESK").getChildFile ("Lumisto").getChildFile ("settings.xml");
    }
} // namespace tesk::lumisto::authorizer
