/*
 * Declares the pair of degrees and the static functions that convert it. The functions named after
 * two systems take the pair and forward to the Encrypt and Decrypt functions, which do the
 * arithmetic.
 */
#pragma once
// Conversions between the coordinate systems of maps of China: WGS-84, GCJ-02 and BD-09.

struct LocationCoordinate2D {
    double latitude = 0;
    double longitude = 0;
};

class PNLocationConverter {
public:
    // Nothing to construct: the class serves as a scope for static functions.
    PNLocationConverter() = delete;

    static LocationCoordinate2D wgs84ToGcj02(LocationCoordinate2D c);
    static LocationCoordinate2D gcj02ToWgs84(LocationCoordinate2D c);
    static LocationCoordinate2D wgs84ToBd09(LocationCoordinate2D c);
    static LocationCoordinate2D gcj02ToBd09(LocationCoordinate2D c);
    static LocationCoordinate2D bd09ToGcj02(LocationCoordinate2D c);
    static LocationCoordinate2D bd09ToWgs84(LocationCoordinate2D c);

    // The arguments of these four are latitude, then longitude, whatever the prefixes of their
    // names.
    static LocationCoordinate2D gcj02Encrypt(double ggLat, double bdLon);
    static LocationCoordinate2D gcj02Decrypt(double gjLat, double gjLon);
    static LocationCoordinate2D bd09Encrypt(double ggLat, double bdLon);
    static LocationCoordinate2D bd09Decrypt(double bdLat, double bdLon);
    static bool outOfChina(double lat, double bdLon);
    // Here the order is reversed: first longitude minus 105, then latitude minus 35.
    static double transformLat(double x, double bdLon);
    static double transformLon(double x, double bdLon);
};
