// The hub's code measured outside its window, one figure per command, printed as one JSON object:
//
//   SandoloBench refresh               one catalogue refresh for the signed-in user (token file
//                                      and deployment settings as the hub finds them)
//   SandoloBench download URL          one transfer by the hub's download manager
//   SandoloBench resume URL            a transfer stopped half-way, then downloaded again
//   SandoloBench feed N [N ...]        reading a feed of N items as a refresh does
//
// Times are what they are on this machine: scripts/bench reads each against a floor measured in
// the same run.

#include "ActionMessage.h"
#include "CDataSource.h"
#include "CRssDataSource.h"
#include "DeploymentSettings.h"
#include "HubDownloadProbe.h"
#include "InstalledPackageBase.h"
#include "ZylHubDatabase.h"

#include <ctime>
#include <iostream>

namespace
{
    juce::int64 peakMemoryKiB()
    {
        // VmHWM: the most resident memory the process has had.
        for (auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
            if (line.startsWith ("VmHWM:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        return -1;
    }

    void print (const juce::DynamicObject::Ptr& result)
    {
        std::cout << juce::JSON::toString (juce::var (result.get()), true) << std::endl;
    }

    struct MessageWaiter : public juce::ActionListener
    {
        void actionListenerCallback (const juce::String& text) override
        {
            message = text;
            refreshEnded = ActionMessage::read (text).kind == ActionMessage::Kind::databaseUpdate;
        }
        juce::String message;
        bool refreshEnded = false;
    };

    int refresh()
    {
        juce::String problem;
        if (! DeploymentSettings::loadFromBundle (problem))
        {
            std::cerr << problem << std::endl;
            return 1;
        }

        auto catalogue = std::make_unique<ZylHubDatabase>();
        MessageWaiter waiter;
        catalogue->getBroadcaster().addActionListener (&waiter);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        catalogue->update();

        while (! waiter.refreshEnded)
        {
            if (juce::Time::getMillisecondCounterHiRes() - start > 120000.0)
            {
                std::cerr << "the refresh did not end" << std::endl;
                return 1;
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;

        int installed = 0;
        for (int i = 0; i < catalogue->numEntries(); ++i)
            if (auto* record = catalogue->installedItem (i); record != nullptr && record->mInstalled)
                ++installed;

        juce::DynamicObject::Ptr result = new juce::DynamicObject();
        result->setProperty ("refreshMs", ms);
        result->setProperty ("message", waiter.message);
        result->setProperty ("entries", catalogue->numEntries());
        result->setProperty ("installed", installed);
        print (result);
        catalogue->getBroadcaster().removeActionListener (&waiter);
        return ActionMessage::read (waiter.message).succeeded() ? 0 : 1;
    }

    int download (const juce::String& address)
    {
        const auto measured = HubDownloadProbe::download (juce::URL (address), 600.0);

        juce::DynamicObject::Ptr result = new juce::DynamicObject();
        result->setProperty ("ok", measured.ok);
        result->setProperty ("seconds", measured.seconds);
        result->setProperty ("bytes", measured.bytes);
        result->setProperty ("peakMemoryKiB", peakMemoryKiB());
        result->setProperty ("error", measured.error);
        print (result);
        return measured.ok ? 0 : 1;
    }

    int resume (const juce::String& address)
    {
        const auto measured = HubDownloadProbe::downloadBrokenHalfWay (juce::URL (address), 900.0);

        juce::DynamicObject::Ptr result = new juce::DynamicObject();
        result->setProperty ("ok", measured.ok);
        result->setProperty ("fetchedBeforeBreak", measured.fetchedBeforeBreak);
        result->setProperty ("fetchedAfter", measured.fetchedAfter);
        result->setProperty ("bytes", measured.bytes);
        result->setProperty ("error", measured.error);
        print (result);
        return measured.ok ? 0 : 1;
    }

    juce::String feedOf (int items)
    {
        // Product titles and others, half of them for another platform, as the update server
        // mixes them.
        const auto& rows = ZylHubDatabase::QmVsts();
        juce::MemoryOutputStream text; // appending to one juce::String would copy it every time
        text << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel>\n";

        for (int i = 0; i < items; ++i)
        {
            const auto title = i % 3 == 0 ? juce::String (rows[(size_t)(i / 3) % rows.size()].name)
                                          : "Other product " + juce::String (i);
            text << "<item><title>" << title << "</title>"
                 << "<description lang=\"en\">Release " << i << "</description>"
                 << "<category>" << (i % 2 == 0 ? "Mac" : "Windows") << "</category>"
                 << "<pubDate>Fri, 05 Apr 2024 09:00:00 +0900</pubDate>"
                 << "<enclosure url=\"http://127.0.0.1/downloads/" << i << ".dmg\" sparkle:version=\"1.0."
                 << i << "\" length=\"1024\"/></item>\n";
        }

        text << "</channel></rss>\n";
        return text.toUTF8();
    }

    /** Milliseconds of processor time this thread has used: on a machine shared with other work,
        a long round would otherwise count the time others ran in, and a short one would not. */
    double threadCpuMs()
    {
        timespec now{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1.0e6;
    }

    /** Reads the feed from its text and every visible item's title, version and URL, as a refresh does. */
    double readFeedOnce (const juce::String& text)
    {
        const auto start = threadCpuMs();
        const auto source = CRssDataSource::fromText (text);

        juce::int64 seen = 0;
        for (int n = 0; source != nullptr && n < source->getNumItems(); ++n)
            seen += source->getItemContentAt (DataSourceItemKeyTitle, n).length() +
                    source->getItemContentAt (DataSourceItemKeyVersion, n).length() +
                    source->getItemContentAt (DataSourceItemKeyURL, n).length();

        juce::ignoreUnused (seen);
        return threadCpuMs() - start;
    }

    int feed (const juce::StringArray& sizes)
    {
        juce::Array<juce::var> runs;

        for (auto& size : sizes)
        {
            const int items = size.getIntValue();
            const auto text = feedOf (items);

            // Repeat small feeds until the time is long enough to read; take the fastest round.
            double best = 1.0e12, total = 0.0;
            int rounds = 0;
            while (rounds < 5 || (total < 1000.0 && rounds < 1000))
            {
                const auto ms = readFeedOnce (text);
                best = juce::jmin (best, ms);
                total += ms;
                ++rounds;
                if (ms > 20000.0)
                    break; // one slow round says enough
            }

            juce::DynamicObject::Ptr run = new juce::DynamicObject();
            run->setProperty ("items", items);
            run->setProperty ("ms", best);
            run->setProperty ("microsecondsPerItem", best * 1000.0 / juce::jmax (1, items));
            runs.add (juce::var (run.get()));
        }

        juce::DynamicObject::Ptr result = new juce::DynamicObject();
        result->setProperty ("runs", runs);
        print (result);
        return 0;
    }
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto command = args[0];

    if (command == "refresh")
        return refresh();
    if (command == "download" && args.size() == 2)
        return download (args[1]);
    if (command == "resume" && args.size() == 2)
        return resume (args[1]);
    if (command == "feed" && args.size() >= 2)
        return feed (juce::StringArray (args.begin() + 1, args.size() - 1));

    std::cerr << "usage: SandoloBench refresh | download URL | resume URL | feed N [N ...]" << std::endl;
    return 2;
}
