#pragma once

#include <juce_core/juce_core.h>

/** The one check of a redirect hop made by the hub's HTTP clients (HttpSession, FileTransfer).
    Any thread. */
namespace RedirectHop
{
    /** True when an answer from the address `from` may send the request on: the hop passes
        DeploymentSettings::isAcceptableRedirect both as the server wrote it (`location`, the
        answer's Location field, when it names a host) and as libcurl resolved it (`resolved`),
        so that a form libcurl rewrites (http://127.1/ into http://127.0.0.1/, a host as one
        number) is judged as it was written and refused. An empty `location` (none, or one
        that could not be read) refuses the hop. */
    bool isAcceptable (const juce::String& from, const juce::String& location, const juce::String& resolved);
} // namespace RedirectHop
