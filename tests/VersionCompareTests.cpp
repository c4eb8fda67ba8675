#include "InstalledPackageDatabase.h"
#include "ZylVersionCompare.h"

#include <gtest/gtest.h>

namespace
{
    struct VersionCase
    {
        const char* first;
        const char* second;
        int expected;
    };

    const VersionCase versionCases[] = {
        { "1.2.3", "1.2.10", 1 },                // numbers, not text
        { "2.0", "1.9.9", -1 },                  // decided at the first component
        { "1.2", "1.2.0.0", 0 },                 // missing components are 0
        { "1.2.3.4.5.6.7", "1.2.3.4.5.6.9", 0 }, // the seventh component is never read
        { "1.2b", "1.2", 0 },                    // "2b" reads as 2
        { "a1.5", "0.9", 1 },                    // "a1" reads as 0
        { "", "0", 0 },
        { "N/A", "1.0", 1 },
        { "\"1.0\"", "0.0.1", 1 }, // one quoted component, value 0
        { "1.0", "1.0", 0 },
        { " ", "0.0", 0 },                   // white space only: one component of value 0
        { "1..2", "1.0.2", 0 },              // a doubled full stop gives an empty component
        { "1.2.", "1.2", 0 },                // a trailing full stop adds a zero
        { " 7.1", "7.1", 0 },                // leading white space is skipped
        { "-3.0", "0", 1 },                  // a minus sign is read
        { "+7", "0", 0 },                    // a plus sign is not
        { "4294967297", "2", 1 },            // 32-bit wrap-around: reads as 1
        { "1.0.0.0.0.1", "1.0.0.0.0.2", 1 }, // the sixth component still counts
        // The edges of the 32-bit reading, with no overflow on the way (UBSan checks that).
        { "-2147483648", "-2147483647", 1 },
        { "2147483648", "-2147483648", 0 }, // wraps to the lowest value
        { "2147483647", "2147483648", -1 },
        { "-2147483649", "2147483647", 0 }, // wraps to the highest value
        { "99999999999999999999", "1661992959", 0 },
    };
} // namespace

TEST (VersionCompare, OrdersVersionsByTheirFirstSixNumericComponents)
{
    for (auto& c : versionCases)
    {
        SCOPED_TRACE (std::string ("\"") + c.first + "\" vs \"" + c.second + "\"");
        EXPECT_EQ (compareVersions (c.first, c.second), c.expected);
        EXPECT_EQ (compareVersions (c.second, c.first), -c.expected);
    }
}

TEST (VersionCompare, InstalledRecordComparesItsOwnVersionFirst)
{
    InstalledPackageDatabase record;
    EXPECT_EQ (record.mVersion, "N/A");
    EXPECT_EQ (record.CompareVersion ("0.0.1"), 1); // a record without receipt is older than any release
    EXPECT_EQ (record.CompareVersion ("0"), 0);

    record.mVersion = "2.1.3";
    EXPECT_EQ (record.CompareVersion ("2.1.4"), 1);
    EXPECT_EQ (record.CompareVersion ("2.1.3.0"), 0);
    EXPECT_EQ (record.CompareVersion ("2.1"), -1);
}
