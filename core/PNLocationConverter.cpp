/*
 * Shifts points given in degrees from one map coordinate system to another. GCJ-02 is the hub: the
 * ways between WGS-84 and BD-09 pass through it in two steps. transformLat() and transformLon()
 * supply the offsets for gcj02Encrypt(), and gcj02Decrypt() reuses that forward shift to
 * approximate the way back. The functions hold no state, so the order of calls doesn't matter.
 */
#include "core/PNLocationConverter.h"

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kA = 6378245.0;                 // Krasovsky semi-major axis
constexpr double kEe = 0.006693421622965943;     // eccentricity squared
}  // namespace

// A plain rectangle in degrees, not a border, so places in neighbouring countries that lie inside
// it are shifted too.
bool PNLocationConverter::outOfChina(double lat, double lon) {
    return lat < 0.8293 || lat > 55.8271 || lon < 72.004 || lon > 137.8347;
}

// x = longitude - 105, y = latitude - 35
double PNLocationConverter::transformLat(double x, double y) {
    // The result is an offset in metres, which gcj02Encrypt() turns into degrees. fabs keeps the
    // square root defined west of longitude 105, where x is negative.
    double r = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
    r += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
    return r;
}

double PNLocationConverter::transformLon(double x, double y) {
    double r = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
    r += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
    return r;
}

LocationCoordinate2D PNLocationConverter::gcj02Encrypt(double lat, double lon) {
    if (outOfChina(lat, lon)) return {lat, lon};
    double dLat = transformLat(lon - 105.0, lat - 35.0);
    double dLon = transformLon(lon - 105.0, lat - 35.0);
    const double radLat = lat / 180.0 * kPi;
    double magic = std::sin(radLat);
    magic = 1 - kEe * magic * magic;
    const double sqrtMagic = std::sqrt(magic);
    // Metres to degrees: the divisor is the ellipsoid's radius of curvature along the meridian
    // times pi. At latitude 35 one degree comes to about 110.9 km.
    dLat = (dLat * 180.0) / ((kA * (1 - kEe)) / (magic * sqrtMagic) * kPi);
    // East to west the radius is that of the parallel, which shrinks with the cosine of the
    // latitude: about 91.3 km per degree at latitude 35. The rectangle test above keeps the cosine
    // well away from 0.
    dLon = (dLon * 180.0) / (kA / sqrtMagic * std::cos(radLat) * kPi);
    return {lat + dLat, lon + dLon};
}

// There is no closed inverse, so the shift d is measured at the shifted point and taken off: 2 *
// lat - (lat + d) = lat - d. As d changes slowly from place to place, a small error remains and a
// round trip isn't exact. Outside the rectangle d is 0 and the point comes back unchanged.
LocationCoordinate2D PNLocationConverter::gcj02Decrypt(double lat, double lon) {
    auto m = gcj02Encrypt(lat, lon);
    return {lat * 2 - m.latitude, lon * 2 - m.longitude};
}

LocationCoordinate2D PNLocationConverter::bd09Encrypt(double lat, double lon) {
    const double x = lon, y = lat;
    const double z = std::sqrt(x * x + y * y) + 0.00002 * std::sin(y * kPi);
    const double theta = std::atan2(y, x) + 0.000003 * std::cos(x * kPi);
    // theta is measured from the longitude axis, so the sine belongs to the latitude, which comes
    // first in the result.
    return {z * std::sin(theta) + 0.006, z * std::cos(theta) + 0.0065};
}

LocationCoordinate2D PNLocationConverter::bd09Decrypt(double lat, double lon) {
    // The fixed offset was added last in bd09Encrypt(), so it has to come off first.
    const double x = lon - 0.0065, y = lat - 0.006;
    const double z = std::sqrt(x * x + y * y) - 0.00002 * std::sin(y * kPi);
    const double theta = std::atan2(y, x) - 0.000003 * std::cos(x * kPi);
    return {z * std::sin(theta), z * std::cos(theta)};
}

LocationCoordinate2D PNLocationConverter::wgs84ToGcj02(LocationCoordinate2D c) { return gcj02Encrypt(c.latitude, c.longitude); }
LocationCoordinate2D PNLocationConverter::gcj02ToWgs84(LocationCoordinate2D c) { return gcj02Decrypt(c.latitude, c.longitude); }
LocationCoordinate2D PNLocationConverter::wgs84ToBd09(LocationCoordinate2D c) {
    auto g = gcj02Encrypt(c.latitude, c.longitude);
    return bd09Encrypt(g.latitude, g.longitude);
}
LocationCoordinate2D PNLocationConverter::gcj02ToBd09(LocationCoordinate2D c) { return bd09Encrypt(c.latitude, c.longitude); }
LocationCoordinate2D PNLocationConverter::bd09ToGcj02(LocationCoordinate2D c) { return bd09Decrypt(c.latitude, c.longitude); }
LocationCoordinate2D PNLocationConverter::bd09ToWgs84(LocationCoordinate2D c) {
    auto g = bd09ToGcj02(c);
    return gcj02Decrypt(g.latitude, g.longitude);
}
