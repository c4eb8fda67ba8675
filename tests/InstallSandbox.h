#pragma once

#include "DeploymentSettings.h"
#include "TestSupport.h"
#include "ToolRunner.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <ostream>
#include <mutex>
#include <utility>
#include <vector>

namespace juce
{
    // Readable failure messages for argument lists.
    inline void PrintTo (const StringArray& array, std::ostream* os)
    {
        *os << "[" << array.joinIntoString ("] [").toStdString() << "]";
    }
} // namespace juce

/** A private installation sandbox for the download and installer tests: its own home (so its own
    download folder), receipts and install root, the stand-in tools first on PATH, a log of what
    the stand-ins did, and the deployment's installer signer. */
namespace InstallSandbox
{
    inline const juce::String signer = "TESK Sandbox Installer Signing";

    class Environment
    {
    public:
        Environment()
            : homeEnv ("HOME", dir.get().getFullPathName())
            , receiptsEnv ("SANDOLO_RECEIPTS_DIR", (dir / "receipts").getFullPathName())
            , rootEnv ("SANDOLO_SANDBOX_ROOT", (dir / "root").getFullPathName())
            , logEnv ("SANDOLO_TOOL_LOG", (dir / "tools.log").getFullPathName())
            , installerAppEnv ("SANDOLO_INSTALLER_APP", {}) // found on PATH: the stand-in
            , receiptToolEnv ("SANDOLO_PKGUTIL_PATH", TestSupport::sandboxReceiptTool())
            // Its own operation lock: installations of tests running side by side never wait
            // for each other.
            , runtimeEnv ("XDG_RUNTIME_DIR", (dir / "run").getFullPathName())
            , path (TestSupport::sandboxBinDir())
            , previousSettings (DeploymentSettings::get())
        {
            auto settings = previousSettings;
            settings.installerSigner = signer;
            DeploymentSettings::set (settings);
        }

        ~Environment() { DeploymentSettings::set (previousSettings); }

        juce::File folder() const { return dir.get(); }
        juce::File downloadFolder() const { return dir / "Downloads/TESK Sandolo"; }
        juce::File installRoot() const { return dir / "root"; }

        /** The version the receipt stand-in reports for a package, or empty when it has none. */
        static juce::String receiptVersion (const juce::String& identifier)
        {
            for (auto& line : ToolRunner::run ("pkgutil", { "--pkg-info", identifier }).lines)
                if (line.startsWith ("version: "))
                    return line.fromFirstOccurrenceOf ("version: ", false, false);
            return {};
        }

        /** What the stand-ins logged, one object per action, optionally only those of one tool. */
        std::vector<juce::var> toolLog (const juce::String& tool = {}) const
        {
            std::vector<juce::var> entries;
            juce::StringArray lines;
            (dir / "tools.log").readLines (lines);
            for (auto& line : lines)
            {
                auto entry = juce::JSON::parse (line);
                if (line.isNotEmpty() && (tool.isEmpty() || entry["tool"].toString() == tool))
                    entries.push_back (entry);
            }
            return entries;
        }

    private:
        TestSupport::TemporaryDir dir;
        TestSupport::ScopedEnv homeEnv, receiptsEnv, rootEnv, logEnv, installerAppEnv, receiptToolEnv,
            runtimeEnv;
        TestSupport::ScopedPathPrefix path;
        DeploymentSettings previousSettings;
    };

    struct Package
    {
        juce::String member; ///< path inside the image
        juce::String identifier;
        juce::String version;
        juce::String signer = InstallSandbox::signer; ///< empty: unsigned
    };

    /** Writes a sandbox disk image holding the packages and plain files (member paths). */
    inline juce::File makeImage (const juce::File& output, const std::vector<Package>& packages,
                                 const juce::StringArray& files = {})
    {
        juce::StringArray args{
            TestSupport::sourceDir().getChildFile ("sandbox/installers/make_installers.py").getFullPathName(),
            "image", output.getFullPathName()
        };
        for (auto& p : packages)
            args.addArray ({ "--package", p.member, p.identifier, p.version, p.signer });
        for (auto& f : files)
            args.addArray ({ "--file", f, "read me" });
        // The system's interpreter starts much faster than a version manager's shim.
        juce::File systemPython ("/usr/bin/python3");
        ToolRunner::run (systemPython.existsAsFile() ? systemPython.getFullPathName() : "python3", args);
        return output;
    }

    /** Records every tool the hub starts while it lives. */
    class RunRecorder
    {
    public:
        struct Run
        {
            juce::String program;
            juce::StringArray arguments;
        };

        RunRecorder()
        {
            ToolRunner::setObserver (
                [this] (const juce::String& program, const juce::StringArray& arguments)
                {
                    std::lock_guard<std::mutex> lock (mutex);
                    runs.push_back ({ program, arguments });
                });
        }

        ~RunRecorder() { ToolRunner::setObserver (nullptr); }

        std::vector<Run> get() const
        {
            std::lock_guard<std::mutex> lock (mutex);
            return runs;
        }

        /** The runs of one program (compared by file name, so a full path matches its name). */
        std::vector<Run> of (const juce::String& program) const
        {
            std::vector<Run> matching;
            for (auto& run : get())
                if (run.program.fromLastOccurrenceOf ("/", false, false) == program)
                    matching.push_back (run);
            return matching;
        }

    private:
        mutable std::mutex mutex;
        std::vector<Run> runs;
    };

    /** Runs the message loop until the condition holds or the time is up; returns the condition.
        The default limit only ends a wait that would otherwise hang: on a loaded machine what
        normally takes a moment may take many seconds. */
    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return true;
    }
} // namespace InstallSandbox
