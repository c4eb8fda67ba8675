#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** What a sandolo-cli command did, as its --json document says it (schema 1, documented in
    docs/cli-json.md):
    @code
    {"schema": 1, "command": "install", "exitCode": 0, "error": "..." (only on failure),
     "dryRun": true (only with --dry-run), "changed": false,
     "products": [{"id", "name", "result", "versionBefore", "versionAfter", "reason"}]}
    @endcode
    "changed" and "products" are written for install, update and uninstall; status adds its
    report's fields (`extra`), sign-in the account. Plain data; no framework state. */
struct CliResult
{
    /** What was done to one product. */
    struct Product
    {
        juce::String id;   ///< its stable identifier ("Corvina")
        juce::String name; ///< as the hub shows it ("TESK Corvina")
        /** "installed", "updated", "removed", "unchanged" or "failed"; with --dry-run
            "wouldInstall", "wouldUpdate", "wouldRemove" or "unchanged". */
        juce::String result;
        juce::String versionBefore;    ///< empty (null) when it was not installed
        juce::String versionAfter;     ///< empty (null) when it is not installed
        juce::String reason;           ///< why it failed; only with "failed"
        juce::String download;         ///< the installer's address; only with "wouldInstall"/"wouldUpdate"
        juce::StringArray files;       ///< what would be removed; only with "wouldRemove"
        juce::StringArray directories; ///< removed too when empty; only with "wouldRemove"
    };

    juce::String command; ///< "status", "install", ... or empty when none was understood
    int exitCode = 0;
    juce::String error; ///< the first error; written only when exitCode is not 0
    bool dryRun = false;
    bool listsProducts = false; ///< install, update, uninstall: "changed" and "products" are written
    std::vector<Product> products;
    juce::var extra; ///< an object whose fields are added at the top level (status, sign-in)

    /** True when any product was installed, updated or removed. */
    bool changed() const;

    /** The document. */
    juce::String toJSON() const;
};
