/*
 * Runs one product change under a fixed sequence. begin() takes the per-user OperationLock and
 * reads the product's receipt through the reader; install() or remove() then act and read it
 * again, and recordChange() writes the result to the ChangeLog. The constructor resolves the
 * product name once through productNameFor, so every record from one operation carries the same
 * name. The calls share the owned record, the recordRead flag, and the problem or other-product
 * text that begin() leaves behind.
 */
#include "ProductOperation.h"

#include "InstalledPackageBase.h"
#include "InstalledPackageCreator.h"
#include "OperationLock.h"
#include "ThreadChecks.h"
#include "ZylHubDatabase.h"

namespace
{
    /** An operation may wait for another client and runs tools: never on the message thread (a
        program without a message manager has none to keep free). */
    void assertOffMessageThread (int line)
    {
        // Asking without creating means a program with no message manager is never given one just
        // for this check.
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager != nullptr && messageManager->isThisTheMessageThread())
            ThreadChecks::ruleBroken ("called on the message thread", __FILE__, line);
    }

    /** The product table's row named so (ignoring letter case, as the download manager keys its
        items), or null. */
    const ZylHubDatabase::ProductRow* rowNamed (const juce::String& name)
    {
        // The scan stops at the first match, so of two rows whose names differ only in letter case
        // the earlier one wins.
        for (const auto& row : ZylHubDatabase::QmVsts())
            if (juce::String::fromUTF8 (row.name.c_str()).equalsIgnoreCase (name))
                return &row;
        return nullptr;
    }
} // namespace

ProductOperation::RecordReader ProductOperation::tableReader()
{
    return [] (const juce::String& name) -> std::unique_ptr<InstalledPackageBase>
    {
        const auto* row = rowNamed (name);
        return row != nullptr ? InstalledPackageCreator::create (row->installerId) : nullptr;
    };
}

juce::String ProductOperation::productNameFor (const juce::String& nameOrInstallerId)
{
    // Names are tried before installer identifiers, and identifiers are compared case-sensitively.
    // Text that is one row's name and another row's identifier therefore resolves as the name.
    if (const auto* row = rowNamed (nameOrInstallerId))
        return juce::String::fromUTF8 (row->name.c_str());
    for (const auto& row : ZylHubDatabase::QmVsts())
        if (juce::String::fromUTF8 (row.installerId.c_str()) == nameOrInstallerId)
            return juce::String::fromUTF8 (row.name.c_str());
    // Text matching no row passes through unchanged; an empty string stays empty.
    return nameOrInstallerId;
}

// A null reader is replaced by the table's reader, so readRecord can always call it.
ProductOperation::ProductOperation (const juce::String& name, RecordReader readerToUse)
    : productName (productNameFor (name))
    , reader (readerToUse ? std::move (readerToUse) : tableReader())
    , lock (std::make_unique<OperationLock>())
{
}

ProductOperation::~ProductOperation() = default;

ProductOperation::Start ProductOperation::begin (const Waiting& waiting)
{
    assertOffMessageThread (__LINE__);
    // A dry run leaves the lock untouched and still answers ready, although no lock is held.
    if (waiting.changesNothing)
    {
        readRecord();
        return Start::ready;
    }

    // This tries the lock once; it waits only when that attempt finds the lock busy.
    auto outcome = lock->tryTake (productName);

    if (outcome == OperationLock::Outcome::busy)
    {
        // The holder is captured before beforeWaiting is told; it is empty while the holder has
        // not named its product.
        otherProduct = OperationLock::currentHolder().productName;
        if (! waiting.wait)
            return Start::busy;
        if (waiting.beforeWaiting)
            waiting.beforeWaiting (otherProduct);
        outcome = lock->take (productName, waiting.keepWaiting);
        if (outcome == OperationLock::Outcome::busy)
            return Start::busy;
    }

    // Read under the lock: another client may have installed, updated or removed the product
    // since the caller last looked, or while this one waited.
    readRecord();

    // The record is already read by this point, so a caller can still report the state after a
    // failed start.
    if (outcome == OperationLock::Outcome::failed)
    {
        problem = lock->getProblem();
        return Start::failed;
    }
    return Start::ready;
}

void ProductOperation::readRecord()
{
    ownRecord = reader (productName);
    // fail() checks this flag so it reads the receipt only when begin() never did.
    recordRead = true;
}

bool ProductOperation::isInstalled() const
{
    return ownRecord != nullptr && ownRecord->mInstalled;
}

juce::String ProductOperation::installedVersion() const
{
    return isInstalled() ? ownRecord->mVersion : juce::String();
}

ChangeLog::Change ProductOperation::install (const std::function<bool()>& runInstaller)
{
    assertOffMessageThread (__LINE__);
    const auto before = installedVersion();
    // Checked before the installer runs: with no record there is no receipt to read afterwards, so
    // success is recorded as "installed" with an empty after version.
    const auto known = ownRecord != nullptr;

    if (! runInstaller())
        return recordChange (before, before, "failed",
                             "the installer failed its checks or could not be mounted");

    if (! known)
        return recordChange (before, {}, "installed", {});

    readRecord();
    const auto after = installedVersion();
    if (after.isEmpty())
        return recordChange (before, after, "failed", "the installer ran, but the product is not installed");
    // For example, before "1.2" and after "1.3" gives "updated"; before "" and after "1.3" gives
    // "installed"; before and after both "1.3" gives "unchanged".
    return recordChange (before, after,
                         before.isEmpty() ? "installed" : (before == after ? "unchanged" : "updated"), {});
}

ChangeLog::Change ProductOperation::remove (const std::function<void (InstalledPackageBase&)>& removePackage)
{
    assertOffMessageThread (__LINE__);
    jassert (ownRecord != nullptr);
    const auto wasInstalled = isInstalled();
    const auto before = installedVersion();

    // The removal reads the receipts again itself, into the operation's record.
    removePackage (*ownRecord);

    // This reads the same record object that removePackage refreshed.
    if (isInstalled())
        return recordChange (before, installedVersion(), "failed", "the package is still installed");
    return recordChange (before, {}, wasInstalled ? "removed" : "unchanged", {});
}

ChangeLog::Change ProductOperation::fail (const juce::String& reason)
{
    if (! recordRead)
        readRecord();
    // Nothing ran, so the before and after versions are both the current version.
    return recordChange (installedVersion(), installedVersion(), "failed", reason);
}

ChangeLog::Change ProductOperation::recordChange (const juce::String& before, const juce::String& after,
                                                  const juce::String& result, const juce::String& reason)
{
    ChangeLog::Change change;
    change.productId = productName;
    change.versionBefore = before;
    change.versionAfter = after;
    change.result = result;
    change.reason = reason;
    ChangeLog::record (change);
    return change;
}

ProductOperation::Elsewhere ProductOperation::busyElsewhere()
{
    const auto holder = OperationLock::currentHolder();
    // This is a snapshot and never waits, so it may be stale as soon as it is returned.
    return { holder.held, holder.productName };
}
