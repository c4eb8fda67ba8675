// One installation, update or removal of a product: how it meets another client at work, and
// how its change record names the product.

#include "InstallSandbox.h"
#include "InstalledPackageBase.h"
#include "OperationLock.h"
#include "ProductOperation.h"

#include <gtest/gtest.h>

#include <thread>

TEST (ProductOperation, RecordsNameProductsAsTheHubShowsThemWhateverFormTheyCameIn)
{
    // Older records named some products by their installer identifier: those read as the name.
    const std::pair<const char*, const char*> cases[] = {
        { "TESK Jovell", "TESK Jovell" },
        { "tesk jovell", "TESK Jovell" },
        { "jp.co.tesk.pkg.Jovell", "TESK Jovell" },
        { "Fjordan Strings", "TESK Fjordan" },
        { "Corvina", "TESK Corvina" },
        { "com.tesk.pkg.Moxter3", "TESK Moxter 3" },
        { "Bench Download", "Bench Download" },
    };
    for (const auto& [given, named] : cases)
        EXPECT_EQ (ProductOperation::productNameFor (given), named) << given;
}

TEST (ProductOperation, MeetsAnotherClientByWaitingOrEndingBusyAndRecordsUnderTheProductsName)
{
    InstallSandbox::Environment environment; // a private operation lock
    const ProductOperation::RecordReader noReceipt = [] (const juce::String&)
    { return std::unique_ptr<InstalledPackageBase>(); };

    OperationLock other;
    ASSERT_EQ (other.tryTake ("TESK Corvina"), OperationLock::Outcome::taken) << other.getProblem();
    EXPECT_TRUE (ProductOperation::busyElsewhere().busy);
    EXPECT_EQ (ProductOperation::busyElsewhere().productName, "TESK Corvina");

    ProductOperation::Start withoutWaiting{}, afterWaiting{};
    juce::String busyWith, toldWaitingFor, holderWhileHeld;
    ChangeLog::Change change;

    // Operations block: they run off the message thread, as the clients run them.
    std::thread client (
        [&]
        {
            ProductOperation impatient ("jp.co.tesk.pkg.Wrenna", noReceipt);
            ProductOperation::Waiting noWait;
            noWait.wait = false;
            withoutWaiting = impatient.begin (noWait);
            busyWith = impatient.getOtherProduct();

            ProductOperation patient ("tesk wrenna", noReceipt);
            ProductOperation::Waiting waiting;
            waiting.beforeWaiting = [&] (const juce::String& otherProduct)
            {
                toldWaitingFor = otherProduct;
                other.release(); // the other client ends while this one waits
            };
            afterWaiting = patient.begin (waiting);
            holderWhileHeld = ProductOperation::busyElsewhere().productName;
            change = patient.install ([] { return true; });
        });
    client.join();

    EXPECT_EQ (withoutWaiting, ProductOperation::Start::busy);
    EXPECT_EQ (busyWith, "TESK Corvina");
    EXPECT_EQ (toldWaitingFor, "TESK Corvina");
    EXPECT_EQ (afterWaiting, ProductOperation::Start::ready);
    EXPECT_EQ (holderWhileHeld, "TESK Wrenna");
    EXPECT_EQ (change.productId, "TESK Wrenna");
    EXPECT_EQ (change.result, "installed");

    // Each operation let go of the lock when it ended.
    EXPECT_FALSE (ProductOperation::busyElsewhere().busy);
}
