#pragma once

#include "ChangeLog.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class InstalledPackageBase;
class OperationLock;

/** One change of one product: its installation, its update or its removal, whichever Sandolo
    client makes it (the hub's download manager, the products page's uninstall, every sandolo-cli
    command). The rule every change follows lives here and nowhere else:

    1. begin(): take the per-user operation lock (waiting while another client holds it, or not),
       then read the product's receipt again under it, into a record the operation owns;
    2. the caller decides from that record (installed? up to date?) and acts through install() or
       remove(), which read the receipt once more afterwards;
    3. the change is written to the ChangeLog, always under the product's name as the hub shows
       it ("TESK Jovell"), and handed back so the caller can say what changed;
    4. the destructor lets go of the lock; the caller refreshes what it shows.

    The operation holds everything it uses: the product's name, its own record and the lock. It
    never reaches the catalogue's published records, which the message thread replaces, so it
    may outlive the catalogue (a hub quitting while an installation runs).

    Threads: an operation is used by one thread at a time, never the message thread (begin may
    wait for another client, and the acts run the receipt and installer tools; both assert it):
    a transfer thread, the products page's uninstall thread or sandolo-cli's command thread, which
    hands its begun operation to the download manager and waits while a transfer thread installs
    within it. busyElsewhere() and productNameFor() are for any thread, the message thread included.
*/
class ProductOperation
{
public:
    /** Reads the named product's receipt afresh, as a record the caller owns; null when the
        product has no package. Called on the operation's thread. */
    using RecordReader =
        std::function<std::unique_ptr<InstalledPackageBase> (const juce::String& productName)>;

    /** The reader of the product table: the package of the product named so, queried now. */
    static RecordReader tableReader();

    /** An operation on the product named as the hub shows it ("TESK Corvina"). Without a reader
        the product table's is used. Takes nothing yet. */
    explicit ProductOperation (const juce::String& productName, RecordReader reader = {});

    /** Lets go of the lock (when held). */
    ~ProductOperation();

    /** How begin() treats another client at work. */
    struct Waiting
    {
        /** False: end busy at once (sandolo-cli's --no-wait). */
        bool wait = true;

        /** Asked now and then while waiting; the wait ends busy once it answers false. Without
            it, the wait lasts until the other client lets go. */
        std::function<bool()> keepWaiting;

        /** Told once, before the wait starts, which product the other client works on (empty
            when it has not said yet). */
        std::function<void (const juce::String& otherProduct)> beforeWaiting;

        /** True for a dry run, which changes nothing: the receipt is read without the lock, so
            that it neither waits for another client nor ends busy. */
        bool changesNothing = false;
    };

    enum class Start
    {
        ready, ///< the lock is held and the receipt read under it
        busy,  ///< another client holds the lock (and no wait was wanted, or the wait was given up)
        failed ///< the lock cannot be used (see getProblem); the receipt was read all the same
    };

    /** Takes the lock and reads the receipt again under it. The operation's thread. */
    Start begin (const Waiting& waiting);

    /** The product another client was at work on when begin() ended busy (empty when not said). */
    juce::String getOtherProduct() const { return otherProduct; }

    /** Why the lock could not be used, in English. */
    juce::String getProblem() const { return problem; }

    /** The record begin() read (and install() or remove() read again); null when the product
        has no package or nothing was read yet. Owned by the operation. */
    InstalledPackageBase* record() const { return ownRecord.get(); }

    /** Whether the record says the product is installed now. */
    bool isInstalled() const;

    /** The installed version the record gives; empty when not installed. */
    juce::String installedVersion() const;

    /** Runs the installer (false: it failed its checks or could not run), reads the receipt
        again and records the change: "installed", "updated", "unchanged", or "failed" when the
        installer returned false or left the product uninstalled. Without a record (a product
        with no package) an installer that ran counts as "installed". */
    ChangeLog::Change install (const std::function<bool()>& runInstaller);

    /** Removes the product with the given act (the record's own removal with the caller's
        rights), reads the receipt again and records "removed", "unchanged" (it was not
        installed) or "failed". Needs a record. */
    ChangeLog::Change remove (const std::function<void (InstalledPackageBase& record)>& removePackage);

    /** Records that the change was attempted and failed before anything was run; reads the
        receipt first when begin() has not. */
    ChangeLog::Change fail (const juce::String& reason);

    /** Whether another client (or another operation of this process) is at work, and on which
        product. Never waits. Any thread. */
    struct Elsewhere
    {
        bool busy = false;
        juce::String productName; ///< empty while the holder has not said
    };
    static Elsewhere busyElsewhere();

    /** The product's name in change records: a name of the product table as it stands, or the
        name of the product whose installer identifier that is (older records name products by
        their installer identifier); anything else as it is. Any thread. */
    static juce::String productNameFor (const juce::String& nameOrInstallerId);

private:
    void readRecord();
    ChangeLog::Change recordChange (const juce::String& before, const juce::String& after,
                                    const juce::String& result, const juce::String& reason);

    juce::String productName;
    RecordReader reader;
    std::unique_ptr<OperationLock> lock;
    std::unique_ptr<InstalledPackageBase> ownRecord;
    bool recordRead = false;
    juce::String problem, otherProduct;

    JUCE_DECLARE_NON_COPYABLE (ProductOperation)
};
