#pragma once

#include <juce_core/juce_core.h>

/** The deployment's settings: where the remote services are and the secrets the hub must not
    carry in its code. Read once at start from the bundle resource "deployment.xml", which a
    packager replaces; every other part of the hub asks this class.

    Layout of the file:
    @code
    <deployment>
      <accountServer baseURL="https://id.example/"/>
      <updateServer baseURL="https://update.example/"/>
      <oauth clientId="64 hex digits" clientSecret="64 hex digits"/>
      <tokenStore encipherKey="e,n" decipherKey="d,n"/>
      <installers signer="Developer ID Installer: ..."/>
    </deployment>
    @endcode

    A base URL must use https unless its host is a loopback address.
*/
class DeploymentSettings
{
public:
    juce::String accountBaseURL; ///< ends with "/"
    juce::String updateBaseURL;  ///< ends with "/"
    juce::String clientId;
    juce::String clientSecret;
    juce::String tokenEncipherKey; ///< juce::RSAKey text form
    juce::String tokenDecipherKey; ///< juce::RSAKey text form
    juce::String installerSigner;  ///< the signer every downloaded package must carry

    /** Parses a settings file. On failure returns false and puts a message naming the file
        into errorMessage. */
    static bool parse (const juce::File& file, DeploymentSettings& result, juce::String& errorMessage);

    /** True when the URL is https to a host, or http to a loopback host (LoopbackHost: localhost,
        ::1, or an address 127.x.x.x of four numbers); never with credentials or white space in it. */
    static bool isAcceptableBaseURL (const juce::String& url);

    /** True when a reply from the address `from` may send a client on to `to`: `to` is
        acceptable as above, and what was asked over https never continues over plain http,
        whatever the host (a loopback one included). Any thread. */
    static bool isAcceptableRedirect (const juce::String& from, const juce::String& to);

    /** Loads the bundle's "deployment.xml", or the deployment file the machine's settings name
        (MachineSettings::deploymentFile), into the shared settings. Call once at start on the
        message thread; returns false with a message when the file is missing or malformed. */
    static bool loadFromBundle (juce::String& errorMessage);

    /** The shared settings. Loads them from the bundle on first use when loadFromBundle was not
        called; a failure then leaves every value empty. */
    static const DeploymentSettings& get();

    /** Replaces the shared settings (tests, sandbox tools). */
    static void set (const DeploymentSettings& settings);

    /** The host name of the account server's base URL. */
    juce::String accountHost() const;
};
