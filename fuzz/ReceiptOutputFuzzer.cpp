// What the receipt tool prints, read by an installed-package record: a stand-in "pkgutil" (named
// by SANDOLO_PKGUTIL_PATH) prints the input for every query, and the record asks for the package, its version
// and its files, as a refresh and an uninstall do.
#include "InstalledPackageDatabase.h"

#include <cstdint>
#include <cstdlib>

namespace
{
    struct Fixture
    {
        juce::TemporaryFile folder;
        juce::File output;

        Fixture()
        {
            const auto bin = folder.getFile();
            bin.createDirectory();
            output = bin.getChildFile ("output");
            const auto tool = bin.getChildFile ("pkgutil");
            tool.replaceWithText ("#!/bin/sh\nexec cat '" + output.getFullPathName() + "'\n");
            tool.setExecutePermission (true);
            // The hub runs the receipt tool named by this setting, never one found on PATH.
            setenv ("SANDOLO_PKGUTIL_PATH", tool.getFullPathName().toRawUTF8(), 1);
        }

        ~Fixture() { folder.getFile().deleteRecursively(); }
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;
    fixture.output.replaceWithData (data, size);

    InstalledPackageDatabase record;
    record.mPackage = "Corvina";

    if (record.existsPackage())
    {
        record.CheckVersion();
        record.CheckFilesAndDirectories();
    }

    return 0;
}
