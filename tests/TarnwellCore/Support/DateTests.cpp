/*
 * Checks that reference-date seconds lie 978307200 below Unix seconds, so 1.5 becomes 978307201.5,
 * and that dates compare in time order.
 */
#include "TarnwellCore/Support/Date.h"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(Date, ConvertsBetweenReferenceDateAndUnixTime) {
    EXPECT_EQ(Date::fromUnixSeconds(978307200.0).secondsSinceReferenceDate, 0.0);
    EXPECT_EQ(Date{1.5}.unixSeconds(), 978307201.5);
    EXPECT_LT(Date::distantPast(), Date::fromUnixSeconds(0));
    EXPECT_GT(Date::now(), Date::fromUnixSeconds(1.7e9));
}

}  // namespace
}  // namespace tarnwell
