/*
 * Reads JSON values of many kinds through the zm::jsonv helpers and checks that each read ends in
 * a plain number, flag or text instead of an exception. A missing key or an unsuitable value gives
 * zero, false or empty text, and a number outside the target's range stops at the nearest limit.
 * Each test parses one object and reads its members by key.
 */
#include "core/JsonValues.h"

#include <gtest/gtest.h>

#include <limits>

using json = nlohmann::ordered_json;
namespace jv = zm::jsonv;

TEST(JsonValuesTest, LenientConversionsNeverThrow) {
    const json o = json::parse(R"({"s":"12abc","f":2.9,"neg":-3,"big":18446744073709551615,"huge":1e300,
        "t":"YES","b":true,"n":null,"arr":[1],"text":"1.5","word":"abc","zero":"0","ovf":"99999999999999999999"})");
    // Text gives its leading digits, so "12abc" is 12, and 2.9 loses its fraction.
    EXPECT_EQ(jv::integer(o, "s"), 12);
    EXPECT_EQ(jv::integer(o, "f"), 2);
    // The value is 2^64-1: too large for the signed read, yet returned exactly by the unsigned one
    // below.
    EXPECT_EQ(jv::integer(o, "big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(jv::integer(o, "huge"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(jv::integer(o, "ovf"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(jv::integer(o, "arr"), 0);
    EXPECT_EQ(jv::integer(o, "missing"), 0);
    // Negative input becomes 0 and does not wrap round to a huge unsigned value.
    EXPECT_EQ(jv::unsignedInteger(o, "neg"), 0u);
    EXPECT_EQ(jv::unsignedInteger(json("-5"), ""), 0u);
    EXPECT_EQ(jv::unsignedInteger(o, "big"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_DOUBLE_EQ(jv::number(o, "text"), 1.5);
    EXPECT_DOUBLE_EQ(jv::number(o, "word"), 0);
    EXPECT_TRUE(jv::truth(o, "t"));
    EXPECT_TRUE(jv::truth(o, "b"));
    EXPECT_TRUE(jv::truth(o, "neg"));
    EXPECT_FALSE(jv::truth(o, "zero"));
    EXPECT_FALSE(jv::truth(o, "n"));
    EXPECT_FALSE(jv::truth(o, "word"));
    EXPECT_EQ(jv::text(o, "neg"), "-3");
    EXPECT_EQ(jv::text(o, "n"), "");
    EXPECT_EQ(jv::text(o, "arr"), "");
    EXPECT_EQ(jv::text(json::array({1}), "s"), "");  // not an object
    EXPECT_EQ(jv::saturatingMultiply(std::numeric_limits<std::int64_t>::max(), 1024),
              std::numeric_limits<std::int64_t>::max());
    // Overflow stops at the limit on the side of the sign.
    EXPECT_EQ(jv::saturatingMultiply(std::numeric_limits<std::int64_t>::min(), 1024),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(jv::saturatingMultiply(-2, 1024), -2048);
}

TEST(JsonValuesTest, NumbersFromOutsideAreFiniteAndSaturate) {
    const json o = json::parse(R"({"status":1e308,"neg":-1e308,"inf":"1e999","ninf":"-1e999","word":"inf","nan":"nan"})");
    constexpr double kMax = std::numeric_limits<double>::max();
    EXPECT_EQ(jv::number(o, "status"), 1e308);
    // 1e999 exceeds the range of a double and ends at the largest finite value, while 1e308 still
    // fits.
    EXPECT_EQ(jv::number(o, "inf"), kMax);
    EXPECT_EQ(jv::number(o, "ninf"), -kMax);
    EXPECT_EQ(jv::number(o, "word"), kMax);
    EXPECT_EQ(jv::number(o, "nan"), 0);
    EXPECT_EQ(jv::number(json(std::numeric_limits<double>::infinity())), kMax);
    EXPECT_EQ(jv::integer(o, "status"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(jv::integer(o, "neg"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(jv::unsignedInteger(o, "status"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(jv::unsignedInteger(o, "neg"), 0u);
}
