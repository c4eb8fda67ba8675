#pragma once

#include <juce_core/juce_core.h>

/** Times one transfer made by the hub's download manager: the one place the benchmark reaches the
    downloader, so that another transfer is measured by changing this file alone. */
namespace HubDownloadProbe
{
    struct Measurement
    {
        bool ok = false;
        double seconds = 0.0;  ///< from the start of the transfer until it reported its end
        juce::int64 bytes = 0; ///< size of the file written
        juce::String error;
    };

    /** Downloads url into the hub's download folder and waits for the end of the transfer
        (at most timeoutSeconds). Only the transfer is measured: the installation that the hub
        starts after it is not run. Message thread. */
    Measurement download (const juce::URL& url, double timeoutSeconds);

    struct ResumeMeasurement
    {
        bool ok = false;
        juce::int64 fetchedBeforeBreak = 0; ///< bytes the first transfer wrote before it was stopped
        juce::int64 fetchedAfter = 0;       ///< bytes the second transfer received
        juce::int64 bytes = 0;              ///< size of the file written in the end
        juce::String error;
    };

    /** Downloads url, stops the transfer once half of the file has arrived (as a hub that quits
        does), then downloads it again with a new download manager (as the next hub does) and
        counts the bytes each transfer fetched. Message thread. */
    ResumeMeasurement downloadBrokenHalfWay (const juce::URL& url, double timeoutSeconds);
} // namespace HubDownloadProbe
