#pragma once

#include "DeploymentSettings.h"
#include "HttpSession.h"
#include "TeskIdAccessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <signal.h>

/** The sandbox account server run as a child process on a free loopback port, with the shared
    deployment settings pointed at it for the life of the object. */
class AccountSandbox
{
public:
    /** extraArguments go to the server after its port (for example "--downloads" and a folder). */
    explicit AccountSandbox (const juce::StringArray& extraArguments = {})
    {
        const auto server = TestSupport::binaryDir().getChildFile ("bin/SandboxAccountServer");
        juce::StringArray command{ server.getFullPathName(), "--port", "0" };
        command.addArray (extraArguments);

        if (! server.existsAsFile())
            ADD_FAILURE() << "missing " << server.getFullPathName();
        else if (process.start (serverCommand (server, extraArguments), juce::ChildProcess::wantStdOut))
            baseURL = readBaseURL();
        controlToken = controlTokenFile().loadFileAsString();

        if (baseURL.isEmpty())
            ADD_FAILURE() << "the sandbox account server did not start";

        juce::String error;
        DeploymentSettings::parse (TestSupport::sourceDir().getChildFile ("resources/bundle/deployment.xml"),
                                   settings, error);
        settings.accountBaseURL = baseURL;
        settings.updateBaseURL = baseURL;
        DeploymentSettings::set (settings);
    }

    ~AccountSandbox() { process.kill(); }

    static constexpr const char* demoEmail = "demo@tesk.example";
    static constexpr const char* password = "sandbox";

    HttpSession::Response get (const juce::String& path) const
    {
        HttpSession::Request request;
        request.url = baseURL + path;
        showControlToken (request);
        return HttpSession::perform (request);
    }

    HttpSession::Response post (const juce::String& path, const juce::String& body,
                                const juce::String& contentType = "application/json") const
    {
        HttpSession::Request request;
        request.method = "POST";
        request.url = baseURL + path;
        request.headers.set ("Content-Type", contentType);
        request.body = body.toStdString();
        showControlToken (request);
        return HttpSession::perform (request);
    }

    /** The token the server wrote for its control interface ("_sandbox/" addresses). */
    juce::String controlToken;

    /** Where the server writes that token. */
    juce::File controlTokenFile() const { return controlFolder.get().getChildFile ("control-token"); }

    /** Scripts the next replies to a path, e.g. script ("/api/user", R"([{"status": 401}])"). */
    void script (const juce::String& path, const juce::String& behavioursJSON) const
    {
        const auto reply = post ("_sandbox/next", "{\"path\": " + juce::JSON::toString (path) +
                                                      ", \"behaviours\": " + behavioursJSON + "}");
        EXPECT_EQ (reply.status, 200) << reply.body;
    }

    /** Scripts the next replies to a path as status 200 with these bodies, in order. */
    void scriptBodies (const juce::String& path, const juce::StringArray& bodies) const
    {
        juce::Array<juce::var> list;

        for (auto& body : bodies)
        {
            auto* behaviour = new juce::DynamicObject();
            behaviour->setProperty ("body", body);
            list.add (juce::var (behaviour));
        }

        script (path, juce::JSON::toString (juce::var (list), true));
    }

    /** The requests the server received, as "METHOD /path" texts. */
    juce::StringArray requestLines() const
    {
        juce::StringArray lines;

        for (auto& entry : requests())
            lines.add (entry["method"].toString() + " " + entry["path"].toString());

        return lines;
    }

    juce::Array<juce::var> requests() const
    {
        const auto reply = get ("_sandbox/requests");
        const auto parsed = juce::JSON::parse (juce::String (reply.body));
        return parsed.getArray() != nullptr ? *parsed.getArray() : juce::Array<juce::var>();
    }

    void reset() const { post ("_sandbox/reset", "{}"); }

    /** What the browser does: submits the sign-in form of the accessor's sign-in page and
        returns the redirect it is sent to (empty when there is none). */
    juce::String browserSignIn (const std::string& signInURL, const juce::String& email = demoEmail) const
    {
        const juce::URL url{ juce::String (signInURL) };
        const auto names = url.getParameterNames();
        const auto values = url.getParameterValues();
        auto param = [&] (const char* name) { return values[names.indexOf (name)]; };

        juce::String form;
        form << "client_id=" << param ("client_id")
             << "&redirect_uri=" << juce::URL::addEscapeChars (param ("redirect_uri"), true)
             << "&state=" << juce::URL::addEscapeChars (param ("state"), true)
             << "&code_challenge=" << param ("code_challenge")
             << "&code_challenge_method=" << param ("code_challenge_method")
             << "&email=" << juce::URL::addEscapeChars (email, true) << "&password=" << password;

        HttpSession::Request request;
        request.method = "POST";
        request.url = baseURL + "oauth/authorize";
        request.headers.set ("Content-Type", "application/x-www-form-urlencoded");
        request.body = form.toStdString();
        const auto reply = HttpSession::perform (request);

        if (reply.status != 302)
            return {};

        const auto start = reply.body.find ("qmhub://");
        const auto end = reply.body.find ('"', start);
        return start == std::string::npos
                   ? juce::String()
                   : juce::String (reply.body.substr (start, end - start)).replace ("&amp;", "&");
    }

    /** Signs the accessor in through the sandbox's sign-in page, as the hub's redirect handling
        does: the state is checked, the code handed over and exchanged. */
    bool signIn (tesk::lumisto::authorizer::TeskIdAccessor& accessor,
                 const juce::String& email = demoEmail) const
    {
        const juce::URL redirect (browserSignIn (accessor.getAuthEndpointURL(), email));
        const auto names = redirect.getParameterNames();
        const auto values = redirect.getParameterValues();
        const auto state = values[names.indexOf ("state")].toStdString();
        lastCode = accessor.acceptsRedirectState (state) ? values[names.indexOf ("code")].toStdString()
                                                         : std::string();
        return accessor.receiveAccessToken (lastCode);
    }

    /** The code that the latest signIn() exchanged. */
    mutable std::string lastCode;

    juce::String baseURL;
    DeploymentSettings settings;

private:
    juce::StringArray serverCommand (const juce::File& server, const juce::StringArray& extraArguments) const
    {
        juce::StringArray command{ server.getFullPathName(), "--port", "0", "--control-token",
                                   controlTokenFile().getFullPathName() };
        command.addArray (extraArguments);
        return command;
    }

    /** Requests to the control interface carry the token; the service's own addresses never do. */
    void showControlToken (HttpSession::Request& request) const
    {
        if (request.url.startsWith (baseURL + "_sandbox/"))
            request.headers.set ("X-Sandbox-Control", controlToken);
    }

    juce::String readBaseURL()
    {
        juce::String output;
        char buffer[1]; // the pipe is read with fread, which waits for a full buffer
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            const auto n = process.readProcessOutput (buffer, sizeof (buffer));

            if (n <= 0)
                break;

            output += juce::String::fromUTF8 (buffer, n);

            if (output.contains ("listening on ") &&
                output.fromFirstOccurrenceOf ("listening on ", false, false).containsChar ('\n'))
                return output.fromFirstOccurrenceOf ("listening on ", false, false)
                    .upToFirstOccurrenceOf ("\n", false, false)
                    .trim();
        }

        return {};
    }

    TestSupport::TemporaryDir controlFolder;
    juce::ChildProcess process;
};
