/*
 * Loads the deployment's service addresses and secrets from an XML file, checks them, and keeps
 * one shared copy behind a mutex. loadFromBundle picks the file (the machine settings'
 * deploymentFile, otherwise the bundle resource), parse validates it into a fresh object, and set
 * publishes it. get loads lazily when nothing was set. isAcceptableBaseURL and
 * isAcceptableRedirect apply LoopbackHost's rule so that plain http reaches only this machine.
 */
#include "DeploymentSettings.h"
#include "LoopbackHost.h"
#include "MachineSettings.h"
#include "ZylU_Resources.h"

#include <mutex>

namespace
{
    // settingsLoaded marks sharedSettings as final so that get stops trying to load. It is set
    // after a successful load and after a failed one alike.
    std::mutex settingsMutex;
    DeploymentSettings sharedSettings;
    bool settingsLoaded = false;
} // namespace

bool DeploymentSettings::isAcceptableBaseURL (const juce::String& url)
{
    auto lower = url.toLowerCase();
    auto host = LoopbackHost::hostOf (url);
    // An empty host covers both a URL with credentials, since hostOf returns nothing when an "@"
    // is present, and one without "://". White space anywhere in the URL is refused.
    if (host.isEmpty() || url.containsAnyOf (" \t\r\n"))
        return false;
    if (lower.startsWith ("https://"))
        return true;
    return lower.startsWith ("http://") && LoopbackHost::isLoopbackHost (host);
}

bool DeploymentSettings::isAcceptableRedirect (const juce::String& from, const juce::String& to)
{
    if (! isAcceptableBaseURL (to))
        return false;
    // An https reply was authenticated; plain http after it would hand the transfer to whoever
    // sits on the path (or on a local port), so the chain stays on https once it is there.
    return ! from.trim().startsWithIgnoreCase ("https://") || to.trim().startsWithIgnoreCase ("https://");
}

juce::String DeploymentSettings::accountHost() const
{
    return LoopbackHost::hostOf (accountBaseURL);
}

bool DeploymentSettings::parse (const juce::File& file, DeploymentSettings& result,
                                juce::String& errorMessage)
{
    auto fail = [&] (const juce::String& why)
    {
        errorMessage = "The deployment settings file " + file.getFullPathName() + " " + why;
        return false;
    };

    if (! file.existsAsFile())
        return fail ("is missing.");

    auto xml = juce::XmlDocument::parse (file);
    if (xml == nullptr || ! xml->hasTagName ("deployment"))
        return fail ("is not a valid deployment document.");

    auto attribute = [&] (const char* element, const char* name) -> juce::String
    {
        if (auto* e = xml->getChildByName (element))
            return e->getStringAttribute (name).trim();
        return {};
    };

    // The values are filled into a local, so result is left untouched unless every check passes.
    DeploymentSettings s;
    s.accountBaseURL = attribute ("accountServer", "baseURL");
    s.updateBaseURL = attribute ("updateServer", "baseURL");
    s.clientId = attribute ("oauth", "clientId");
    s.clientSecret = attribute ("oauth", "clientSecret");
    s.tokenEncipherKey = attribute ("tokenStore", "encipherKey");
    s.tokenDecipherKey = attribute ("tokenStore", "decipherKey");
    s.installerSigner = attribute ("installers", "signer");

    for (auto* url : { &s.accountBaseURL, &s.updateBaseURL })
    {
        if (! isAcceptableBaseURL (*url))
            return fail ("names the base URL \"" + *url +
                         "\", which is not https to a remote host or http to a loopback address.");
        if (! url->endsWithChar ('/'))
            *url << "/";
    }

    if (s.clientId.isEmpty() || s.clientSecret.isEmpty())
        return fail ("has no OAuth client identifier or secret.");
    // Only a comma is looked for, matching the "e,n" text form; the numbers themselves are not
    // checked here.
    if (! s.tokenEncipherKey.containsChar (',') || ! s.tokenDecipherKey.containsChar (','))
        return fail ("has no token store key pair.");

    result = s;
    return true;
}

bool DeploymentSettings::loadFromBundle (juce::String& errorMessage)
{
    // The machine's settings may name a file of the administrator's, so that nothing under the
    // installed bundle is ever edited.
    auto file = MachineSettings::get().deploymentFile;
    // A default-constructed File means the machine settings named no deployment file.
    if (file == juce::File())
    {
        auto path = ZylUResGetPath ("deployment", "xml");
        file = path.isNotEmpty() ? juce::File (path) : ZylUResDirectory().getChildFile ("deployment.xml");
    }

    DeploymentSettings loaded;
    if (! parse (file, loaded, errorMessage))
        return false;

    set (loaded);
    return true;
}

const DeploymentSettings& DeploymentSettings::get()
{
    {
        std::lock_guard<std::mutex> lock (settingsMutex);
        if (settingsLoaded)
            return sharedSettings;
    }

    juce::String ignored;
    // On success, loadFromBundle has already marked the settings loaded through set. On failure
    // they are marked here, so later calls return the empty values instead of retrying.
    if (! loadFromBundle (ignored))
    {
        std::lock_guard<std::mutex> lock (settingsMutex);
        settingsLoaded = true;
    }
    return sharedSettings;
}

void DeploymentSettings::set (const DeploymentSettings& settings)
{
    std::lock_guard<std::mutex> lock (settingsMutex);
    sharedSettings = settings;
    settingsLoaded = true;
}
