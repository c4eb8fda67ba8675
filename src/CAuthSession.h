#pragma once

#include "CAuth.h"

/** The platform half of CAuth: something holding administrator rights that runs one tool at a
    time. Used only by CAuth, on one thread at a time. */
class CAuth::Session
{
public:
    virtual ~Session() = default;

    /** Runs the tool and waits for it; 0 when it ran, a CAuth::Status otherwise. */
    virtual int run (const juce::String& path, const juce::StringArray& arguments) = 0;

    /** After a first run that failed: why the system could not ask for the password at all, or
        empty when it asked and the rights were refused (or when the reason is not known). */
    virtual juce::String whyNotAsked() { return {}; }

    /** Starts the platform's privileged runner, or returns nullptr when that failed; then
        cannotAsk tells why when the cause is that nothing can ask for the password. Blocks while
        the system asks for the administrator's password. */
    static std::unique_ptr<Session> start (juce::String& cannotAsk);
};
