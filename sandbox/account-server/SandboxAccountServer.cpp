// The sandbox account server: stands in for the TESK ID service, the software-update feed and the
// installer downloads on the loopback address.
//
//   SandboxAccountServer [--port N] [--data DIR] [--accounts FILE] [--feed FILE]
//                        [--downloads DIR] [--deployment FILE] [--state FILE] [--control-token FILE]
//
// --data DIR takes DIR/accounts.json and DIR/feed/feed.xml (default: the source's sandbox/).
// --state FILE keeps the issued codes and tokens, sign-ups and settings across restarts.
// --control-token FILE: a new token is written there (mode 0600); requests to /_sandbox/ must
// carry it in the header X-Sandbox-Control. Without it the control interface refuses everything.
//
// --port 0 picks a free port. The first line written to standard output is
// "SandboxAccountServer listening on http://127.0.0.1:<port>/".

#include "AccountService.h"

#include <cstdio>
#include <iostream>

int main (int argc, char* argv[])
{
    int port = 18080;
    AccountService::Settings settings;
    settings.accountsFile = juce::File (SANDBOX_SOURCE_DIR "/accounts.json");
    settings.feedFile = juce::File (SANDBOX_SOURCE_DIR "/feed/feed.xml");
    settings.downloadsFolder = juce::File (SANDBOX_DOWNLOADS_DIR);
    juce::File deployment (SANDBOX_BUNDLE_DIR "/deployment.xml");

    for (int i = 1; i < argc; ++i)
    {
        const juce::String option (argv[i]);
        const bool hasValue = i + 1 < argc;
        const juce::String value = hasValue ? juce::String (argv[i + 1]) : juce::String();
        auto path = [&value] { return juce::File::getCurrentWorkingDirectory().getChildFile (value); };

        if (option == "--port" && hasValue)
            port = value.getIntValue();
        else if (option == "--data" && hasValue)
        {
            settings.accountsFile = path().getChildFile ("accounts.json");
            settings.feedFile = path().getChildFile ("feed/feed.xml");
        }
        else if (option == "--accounts" && hasValue)
            settings.accountsFile = path();
        else if (option == "--feed" && hasValue)
            settings.feedFile = path();
        else if (option == "--downloads" && hasValue)
            settings.downloadsFolder = path();
        else if (option == "--deployment" && hasValue)
            deployment = path();
        else if (option == "--state" && hasValue)
            settings.stateFile = path();
        else if (option == "--control-token" && hasValue)
            settings.controlTokenFile = path();
        else
        {
            std::cerr
                << "usage: SandboxAccountServer [--port N] [--data DIR] [--accounts FILE] [--feed FILE] "
                   "[--downloads DIR] [--deployment FILE] [--state FILE] [--control-token FILE]\n";
            return 2;
        }

        ++i;
    }

    if (! AccountService::readClient (deployment, settings.clientId, settings.clientSecret))
    {
        std::cerr << "SandboxAccountServer: cannot read the OAuth client from "
                  << deployment.getFullPathName() << "\n";
        return 1;
    }

    AccountService service;
    juce::String error;

    if (! service.load (settings, error))
    {
        std::cerr << "SandboxAccountServer: " << error << "\n";
        return 1;
    }

    httplib::Server server;
    service.registerRoutes (server);

    const int boundPort = port == 0 ? server.bind_to_any_port ("127.0.0.1")
                                    : (server.bind_to_port ("127.0.0.1", port) ? port : -1);

    if (boundPort <= 0)
    {
        std::cerr << "SandboxAccountServer: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }

    std::cout << "SandboxAccountServer listening on http://127.0.0.1:" << boundPort << "/" << std::endl;
    return server.listen_after_bind() ? 0 : 1;
}
