#pragma once

#include "CAuth.h"
#include "TestSupport.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <vector>

/** Fixtures for the installed-package and removal tests: a temporary volume with receipts kept by
    the sandbox's receipt tool, private bundle resources, and recorders of the runs. */
namespace PackageTestSupport
{
    /** A StringArray as something GoogleTest prints readably in a failure. */
    inline std::vector<std::string> items (const juce::StringArray& array)
    {
        std::vector<std::string> result;
        for (auto& s : array)
            result.push_back (s.toStdString());
        return result;
    }

    struct ToolRun
    {
        juce::String path;
        juce::StringArray arguments;
        int status = 0;

        bool operator== (const ToolRun& other) const
        {
            return path == other.path && arguments == other.arguments && status == other.status;
        }
    };

    inline std::ostream& operator<< (std::ostream& out, const ToolRun& run)
    {
        out << run.path.toStdString();
        for (auto& a : run.arguments)
            out << " [" << a.replace ("\n", "\\n").replace ("\r", "\\r").toStdString() << "]";
        return out << " -> " << run.status;
    }

    /** Records every privileged run a CAuth is asked for, for the life of the object. */
    class PrivilegedRunRecorder
    {
    public:
        PrivilegedRunRecorder()
        {
            CAuth::setRunObserver (
                [this] (const juce::String& path, const juce::StringArray& args, int status) {
                    runs.push_back ({ path, args, status });
                });
        }

        ~PrivilegedRunRecorder() { CAuth::setRunObserver (nullptr); }

        std::vector<ToolRun> runs;
    };

    /** Records every unprivileged tool run (the receipt queries), for the life of the object. */
    class ToolRunRecorder
    {
    public:
        ToolRunRecorder()
        {
            ToolRunner::setObserver (
                [this] (const juce::String& program, const juce::StringArray& args) {
                    runs.push_back ({ program, args, 0 });
                });
        }

        ~ToolRunRecorder() { ToolRunner::setObserver (nullptr); }

        std::vector<ToolRun> runs;
    };

    /** A temporary volume ("root/", which is also the sandbox root the privileged helper may
        remove below), a receipt folder for the sandbox's receipt tool (named as the hub's receipt
        tool and first on PATH for the test's own runs) and an empty private bundle-resource
        folder. */
    class ReceiptSandbox
    {
    public:
        ReceiptSandbox()
            : root (tmp / "root")
            , receipts (tmp / "receipts")
            , resources (tmp / "resources")
            , receiptsEnv ("SANDOLO_RECEIPTS_DIR", receipts.getFullPathName())
            , resourcesEnv ("SANDOLO_RESOURCES_DIR", resources.getFullPathName())
            , rootEnv ("SANDOLO_SANDBOX_ROOT", root.getFullPathName())
            , receiptToolEnv ("SANDOLO_PKGUTIL_PATH", receiptTool)
            , path (TestSupport::sandboxBinDir())
        {
            root.createDirectory();
            resources.createDirectory();
        }

        /** The receipt's volume: the root folder with a trailing "/". */
        juce::String volume() const { return root.getFullPathName() + "/"; }

        /** Writes a receipt through the receipt tool's own registering command. */
        void registerReceipt (const juce::String& id, const juce::String& version,
                              const juce::StringArray& relativePaths)
        {
            auto list = tmp.get().getNonexistentChildFile ("files", ".txt");
            list.replaceWithText (relativePaths.joinIntoString ("\n") + "\n", false, false, nullptr);
            auto result = ToolRunner::run (
                "pkgutil", { "--sandbox-register", id, version, volume(), list.getFullPathName() });
            ASSERT_EQ (result.exitStatus, 0) << id;
        }

        juce::File makeFile (const juce::String& relative, const juce::String& content = "x") const
        {
            auto file = root.getChildFile (relative);
            file.getParentDirectory().createDirectory();
            file.replaceWithText (content, false, false, nullptr);
            return file;
        }

        juce::File makeDirectory (const juce::String& relative) const
        {
            auto dir = root.getChildFile (relative);
            dir.createDirectory();
            return dir;
        }

        void writeResource (const juce::String& fileName, const juce::String& xml) const
        {
            resources.getChildFile (fileName).replaceWithText (xml, false, false, nullptr);
        }

        bool hasReceipt (const juce::String& id) const
        {
            return ToolRunner::firstLine ("pkgutil", { "--pkgs=" + id }) == id;
        }

        TestSupport::TemporaryDir tmp;
        juce::File root, receipts, resources;
        const juce::String receiptTool{ TestSupport::sandboxReceiptTool() };

    private:
        TestSupport::ScopedEnv receiptsEnv, resourcesEnv, rootEnv, receiptToolEnv;
        TestSupport::ScopedPathPrefix path;
    };
} // namespace PackageTestSupport
