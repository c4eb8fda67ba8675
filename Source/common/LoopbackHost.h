#pragma once

#include <juce_core/juce_core.h>

/** The one rule of which hosts are this machine's own. It decides both where plain http is
    accepted (DeploymentSettings) and which requests bypass a proxy (HttpSession, FileTransfer),
    so that an address the hub treats as loopback is never sent through the user's proxy, and
    one it does not is never fetched over plain http. Any thread. */
namespace LoopbackHost
{
    /** True for "localhost", "::1" (with or without brackets) and the addresses 127.a.b.c written
        as four decimal numbers from 0 to 255 without leading zeros. Letter case is ignored. */
    bool isLoopbackHost (const juce::String& host);

    /** The host of an address, in lower case and without brackets or port; empty when there is
        none or the address carries credentials (which are never sent). */
    juce::String hostOf (const juce::String& url);

    /** True when the address's host is a loopback one. */
    bool isLoopbackAddress (const juce::String& url);

    /** The same hosts as libcurl's CURLOPT_NOPROXY list, a second guard beside each request's
        own choice of proxy (HttpSession and FileTransfer decide per hop): "localhost", the whole
        127.0.0.0/8 and ::1. */
    const char* proxyExemptions();
} // namespace LoopbackHost
