/*
 * Checks that ActionMessage::make and ActionMessage::read are inverses over a table of kinds and
 * arguments, and that texts make never produces read as unknown with an empty argument. It also
 * checks how a databaseupdate message reports success or a status code, and that send queues the
 * made text for a broadcaster's listeners instead of delivering it during the call.
 */
#include <gtest/gtest.h>

#include "ActionMessage.h"
#include "TestSupport.h"

namespace
{
    using Kind = ActionMessage::Kind;

    TEST (ActionMessage, EveryKindIsMadeAsItsWordAndReadBack)
    {
        struct Case
        {
            Kind kind;
            const char* argument;
            const char* text;
        };
        // Each argument is whatever follows the kind word and one space, kept verbatim. For
        // example, "download  A  B" reads as kind download with argument " A  B", leading space
        // included.
        const Case cases[] = {
            { Kind::login, "", "login" },
            { Kind::accessGranting, "abc", "accessgranting abc" },
            { Kind::accessGranting, "", "accessgranting " }, // an empty code keeps its space
            { Kind::refresh, "", "refresh" },
            { Kind::logout, "", "logout" },
            { Kind::downloadAll, "", "downloadAll" },
            { Kind::databaseUpdate, "", "databaseupdate" }, // a refresh that succeeded
            { Kind::databaseUpdate, "3", "databaseupdate 3" },
            { Kind::avatarUpdated, "", "avatarupdated" },
            { Kind::download, "Corvina", "download Corvina" },
            { Kind::download, "Fjordan Strings", "download Fjordan Strings" }, // identifiers may hold spaces
            { Kind::download, " A  B", "download  A  B" },                     // kept exactly as made
            { Kind::humberger, "com.tesk.pkg.Galevox", "humberger com.tesk.pkg.Galevox" },
            { Kind::downloadProgress, "", "download_progress" },
            { Kind::downloadCompleted, "", "download_completed" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.text);
            EXPECT_EQ (ActionMessage::make (c.kind, c.argument), juce::String (c.text));
            const auto read = ActionMessage::read (c.text);
            EXPECT_EQ (read.kind, c.kind);
            EXPECT_EQ (read.argument, juce::String (c.argument));
        }
    }

    TEST (ActionMessage, TextsTheCodecDoesNotMakeAreUnknown)
    {
        // Rejected texts include a wrong case, a kind that needs an argument but has none
        // ("download"), an argument on a kind that takes none ("login now"), and "databaseupdate "
        // with an empty code, unlike "accessgranting ", which the first test accepts.
        for (const auto* text : { "", " ", "LOGIN", "Download Corvina", "download", "humberger", "login now",
                                  "download_progress 1", "databaseupdate ", "MOVEBACKWARD",
                                  "moveForwardTo ZylHubPageNameProductList", "QmAccessGrantReceived" })
        {
            SCOPED_TRACE (text);
            const auto read = ActionMessage::read (text);
            EXPECT_EQ (read.kind, Kind::unknown);
            EXPECT_TRUE (read.argument.isEmpty());
        }
        // Making the unknown kind yields empty text, whatever the argument.
        EXPECT_EQ (ActionMessage::make (Kind::unknown, "x"), juce::String());
    }

    TEST (ActionMessage, RefreshOutcomeAndStatusCode)
    {
        EXPECT_TRUE (ActionMessage::read ("databaseupdate").succeeded());
        // A code after the word marks a failed refresh and is read back as its number: 9999 here.
        const auto failed = ActionMessage::read ("databaseupdate 9999");
        EXPECT_FALSE (failed.succeeded());
        EXPECT_EQ (failed.statusCode(), 9999);
    }

    TEST (ActionMessage, SendDeliversTheMadeTextOnTheMessageThread)
    {
        struct Recorder : juce::ActionListener
        {
            void actionListenerCallback (const juce::String& text) override { texts.add (text); }
            juce::StringArray texts;
        } recorder;

        juce::ActionBroadcaster broadcaster;
        broadcaster.addActionListener (&recorder);
        ActionMessage::send (broadcaster, Kind::humberger, "Fjordan Strings");
        // The listener is checked before and after dispatching pending messages, so delivery must
        // wait for the message loop.
        EXPECT_TRUE (recorder.texts.isEmpty()) << "delivered later, not during the call";
        TestSupport::dispatchPendingMessages();
        EXPECT_EQ (recorder.texts, juce::StringArray ("humberger Fjordan Strings"));
        broadcaster.removeActionListener (&recorder);
    }
} // namespace
