#pragma once
// Where the delegate's lazy getters get their windows and contents from. The running program makes GTK
// frames; a test without a display can hand in frames of its own. Contents come from ZMContentRegistry,
// where the page hosts are plugged in.
#include "shell/app/ZMWindowContent.h"
#include "shell/app/ZMWindowFrame.h"

#include <functional>
#include <memory>

enum class ZMWindowKind { Login, Main, PhotoBrowser, Camera, About, Update, Transmit, PhotoViewer };

class ZMWindowFactory {
public:
    virtual ~ZMWindowFactory() = default;
    virtual std::unique_ptr<ZMWindowFrame> makeFrame(ZMWindowKind kind) = 0;
};

class ZMContentRegistry {
public:
    using Maker = std::function<std::shared_ptr<ZMContentController>()>;
    // Replaces the maker of one kind of window content.
    static void setMaker(ZMWindowKind kind, Maker maker);
    // A new content for the kind, or nullptr when no maker is set.
    static std::shared_ptr<ZMContentController> make(ZMWindowKind kind);
    static void reset();
};
