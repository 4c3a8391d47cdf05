#pragma once
// Plain values shared by the widget kit: colours, geometry, images, fonts and text measuring.
// Nothing here needs a display, so the widgets' state machines can be tested headless.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GdkTexture GdkTexture;
typedef struct _PangoLayout PangoLayout;

struct ZMColor {
    double r = 0, g = 0, b = 0, a = 0;
    static ZMColor rgb255(int r, int g, int b, double alpha = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, alpha}; }
    static ZMColor white(double alpha = 1.0) { return {1, 1, 1, alpha}; }
    static ZMColor black(double alpha = 1.0) { return {0, 0, 0, alpha}; }
    static ZMColor grey(double level, double alpha = 1.0) { return {level, level, level, alpha}; }
    static ZMColor clear() { return {0, 0, 0, 0}; }
    bool operator==(const ZMColor&) const = default;
};
using ZMColorOpt = std::optional<ZMColor>;

struct ZMPoint {
    double x = 0, y = 0;
    bool operator==(const ZMPoint&) const = default;
};
struct ZMSize {
    double width = 0, height = 0;
    bool operator==(const ZMSize&) const = default;
};
struct ZMRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ZMRect&) const = default;
    bool contains(ZMPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    ZMRect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
};

// A two-point gradient as a background: start and end in the unit square of the layer, optional stops.
struct ZMGradient {
    float startX = 0, startY = 0, endX = 0, endY = 0;
    std::optional<std::vector<double>> locations;
    std::optional<std::vector<ZMColor>> colors;
    bool operator==(const ZMGradient&) const = default;
    // Reads the dictionary form: "start_x", "start_y", "end_x", "end_y" (a missing one counts 0), optional
    // "locations" (numbers) and "colors" (each [r, g, b] or [r, g, b, a], components 0 to 1).
    static ZMGradient fromDictionary(const nlohmann::ordered_json& dict);
};
// A background value: a colour or a gradient.
using ZMBackValue = std::variant<ZMColor, ZMGradient>;

// The look of a view's own layer: background, corner radius and border.
struct ZMLayerStyle {
    ZMBackValue background = ZMColor::clear();
    double cornerRadius = 0;
    ZMColorOpt borderColor;
    double borderWidth = 0;
    bool operator==(const ZMLayerStyle&) const = default;
};

// Cursor the widget asks for; None leaves the current one.
enum class ZMCursor { None, Arrow, PointingHand };

// A decoded image. Sizes are in points (one point is one pixel at scale 1).
class ZMImage {
public:
    ~ZMImage();
    ZMImage(const ZMImage&) = delete;
    ZMImage& operator=(const ZMImage&) = delete;

    // An image of the application's resources ("name.svg" or "name.png"); nullptr when there is none.
    // Loaded images are cached by name.
    static std::shared_ptr<const ZMImage> named(const std::string& name);
    static std::shared_ptr<const ZMImage> fromFile(const std::string& path);
    static std::shared_ptr<const ZMImage> fromData(const std::string& bytes);
    // Takes one reference of the pixbuf.
    static std::shared_ptr<const ZMImage> adopt(GdkPixbuf* pixbuf, std::string name = {});
    // The folder the resource images are read from.
    static std::string resourceFolder();

    double width() const { return width_; }
    double height() const { return height_; }
    const std::string& name() const { return name_; }
    GdkPixbuf* pixbuf() const { return pixbuf_; }
    // The texture of the image, made on first use (main thread).
    GdkTexture* texture() const;
    // RGBA of one pixel, for checks.
    ZMColor pixel(int x, int y) const;

private:
    ZMImage() = default;
    GdkPixbuf* pixbuf_ = nullptr;
    mutable GdkTexture* texture_ = nullptr;
    double width_ = 0, height_ = 0;
    std::string name_;
};
using ZMImageRef = std::shared_ptr<const ZMImage>;

// NSImage(ZMColor): solid-colour images.
ZMImageRef zm_imageWithColor(const ZMColor& color, ZMSize size);
ZMImageRef zm_imageWithColor(const ZMColor& color);

// Fonts of the kit. Sizes are in points.
struct ZMFont {
    enum class Kind { System, BoldSystem, Menu, Label };
    Kind kind = Kind::System;
    double size = 12;
    bool operator==(const ZMFont&) const = default;
    std::string family() const;
};

// Size of a text laid out in one font; with wrapWidth > 0 the text wraps at that width.
ZMSize zm_measureText(const std::string& text, const ZMFont& font, double wrapWidth = -1);
// Height of one line of the font.
double zm_lineHeight(const ZMFont& font);
// Rounds up in single precision, as the platform's layout code does.
double zm_ceilf(double v);
// A new layout of the text in the font, on this thread's measuring context (the caller unrefs it).
PangoLayout* zm_newLayout(const std::string& text, const ZMFont& font, double wrapWidth = -1);
