/*
 * Converts points between the WGS-84, GCJ-02 and BD-09 coordinate systems and checks the results
 * against known offsets and against the way back. Inside China the round trips are judged by
 * distance in metres, because the way back is only expected to come close.
 */
#include "core/PNLocationConverter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// Distance in metres on a sphere, good enough for offsets of a few hundred metres.
double metres(LocationCoordinate2D a, LocationCoordinate2D b) {
    const double k = 3.141592653589793 / 180.0;
    const double dy = (a.latitude - b.latitude) * k * 6371000.0;
    // A degree of longitude shrinks with the cosine of the latitude; for short distances the
    // surface is treated as flat.
    const double dx = (a.longitude - b.longitude) * k * 6371000.0 * std::cos(a.latitude * k);
    return std::sqrt(dx * dx + dy * dy);
}
}  // namespace

TEST(LocationConverterTest, OutsideChinaTheGridShiftDoesNothingButBd09StillShifts) {
    LocationCoordinate2D origin{0, 0};
    auto g = PNLocationConverter::wgs84ToGcj02(origin);
    EXPECT_EQ(g.latitude, 0);
    EXPECT_EQ(g.longitude, 0);
    auto w = PNLocationConverter::gcj02ToWgs84(origin);
    EXPECT_EQ(w.latitude, 0);
    EXPECT_EQ(w.longitude, 0);
    auto b = PNLocationConverter::gcj02ToBd09(origin);
    // At the origin the distance-dependent part of the BD-09 formula vanishes, which leaves its
    // constant offsets.
    EXPECT_DOUBLE_EQ(b.latitude, 0.006);
    EXPECT_DOUBLE_EQ(b.longitude, 0.0065);
    // Latitude comes first: 0.8292 is almost on the equator, although longitude 100 does cross
    // China.
    EXPECT_TRUE(PNLocationConverter::outOfChina(0.8292, 100));
    EXPECT_TRUE(PNLocationConverter::outOfChina(30, 137.8348));
    EXPECT_FALSE(PNLocationConverter::outOfChina(39.9, 116.4));
}

TEST(LocationConverterTest, RoundTripsInsideChinaComeBackWithinAFewMetres) {
    const LocationCoordinate2D beijing{39.908722, 116.397499};
    auto gcj = PNLocationConverter::wgs84ToGcj02(beijing);
    // The national grid moves Beijing by a few hundred metres.
    EXPECT_GT(metres(beijing, gcj), 100);
    EXPECT_LT(metres(beijing, gcj), 1000);
    EXPECT_LT(metres(beijing, PNLocationConverter::gcj02ToWgs84(gcj)), 5);
    auto bd = PNLocationConverter::wgs84ToBd09(beijing);
    EXPECT_LT(metres(beijing, PNLocationConverter::bd09ToWgs84(bd)), 5);
    EXPECT_LT(metres(gcj, PNLocationConverter::bd09ToGcj02(PNLocationConverter::gcj02ToBd09(gcj))), 1);
}
