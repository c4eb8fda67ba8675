// The sandbox account server: stands in for the TESK ID service, the software-update feed and the
// installer downloads on the loopback address.
//
//   SandboxAccountServer [--port N] [--data DIR] [--accounts FILE] [--feed FILE]
//                        [--downloads DIR] [--deployment FILE] [--state FILE] [--control-token FILE]
//
// --data DIR takes DIR/accounts.json and DIR/feed/feed.xml.
//
// Without options the folders are found from where the program is, never from where it was built:
// - beside it, SandboxAccountServer.folders (written into a build folder, never packaged) names
//   them, one "data=", "downloads=" and "deployment=" line each;
// - otherwise the installed layout: <prefix>/lib/sandolo/sandbox/SandboxAccountServer with the
//   data in <prefix>/share/sandolo-sandbox (installers/ below it) and the deployment settings in
//   <prefix>/lib/sandolo/sandbox/Resources/deployment.xml.
// --state FILE keeps the issued codes and tokens, sign-ups and settings across restarts.
// --control-token FILE: a new token is written there (mode 0600); requests to /_sandbox/ must
// carry it in the header X-Sandbox-Control. Without it the control interface refuses everything.
//
// --port 0 picks a free port. The first line written to standard output is
// "SandboxAccountServer listening on http://127.0.0.1:<port>/".

#include "AccountService.h"

#include <cstdio>
#include <iostream>

namespace
{
    struct DefaultFolders
    {
        juce::File data, downloads, deployment;
    };

    DefaultFolders defaultFolders()
    {
        const auto here =
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();

        DefaultFolders folders;
        folders.data = here.getChildFile ("../../../share/sandolo-sandbox");
        folders.downloads = folders.data.getChildFile ("installers");
        folders.deployment = here.getChildFile ("Resources/deployment.xml");

        juce::StringArray lines;
        lines.addLines (here.getChildFile ("SandboxAccountServer.folders").loadFileAsString());
        for (const auto& line : lines)
        {
            const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
            if (value.isEmpty())
                continue;
            if (key == "data")
                folders.data = here.getChildFile (value);
            else if (key == "downloads")
                folders.downloads = here.getChildFile (value);
            else if (key == "deployment")
                folders.deployment = here.getChildFile (value);
        }
        return folders;
    }
} // namespace

int main (int argc, char* argv[])
{
    int port = 18080;
    const auto defaults = defaultFolders();
    AccountService::Settings settings;
    settings.accountsFile = defaults.data.getChildFile ("accounts.json");
    settings.feedFile = defaults.data.getChildFile ("feed/feed.xml");
    settings.downloadsFolder = defaults.downloads;
    juce::File deployment = defaults.deployment;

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
