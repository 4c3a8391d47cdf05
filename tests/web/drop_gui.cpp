// A real drag and drop of files onto a web view: a second X client plays the dragging program over the X
// drag-and-drop protocol, so the drop arrives as from a file manager. The page's own drop event sees the
// dragged URI list and the native drop record holds the files.
#include "WebTestSupport.h"

#include "support/TestSupport.h"

#include "core/ZMFunctionTools.h"
#include "web/bridge/WKJSWebView.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

using zm::webtest::evaluate;
using zm::webtest::waitForScript;

namespace {
// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the environment and deletes it; the constant only gives the call a place to
// stand.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new zm::webtest::WebViewEnvironment);

// The dragging side of the X drag-and-drop protocol on its own connection, serving a "text/uri-list".
class XDragSource {
public:
    // Opens a separate X connection with a tiny window that is never mapped and serves as the
    // drag's source. If the display can't be opened, nothing else is set up and ok() returns
    // false, so callers must check it before using the other methods.
    explicit XDragSource(std::string uriList) : uriList_(std::move(uriList)) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) return;
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        auto atom = [this](const char* name) { return XInternAtom(dpy_, name, False); };
        selection_ = atom("XdndSelection");
        enter_ = atom("XdndEnter");
        position_ = atom("XdndPosition");
        status_ = atom("XdndStatus");
        drop_ = atom("XdndDrop");
        finished_ = atom("XdndFinished");
        copy_ = atom("XdndActionCopy");
        uriType_ = atom("text/uri-list");
        targets_ = atom("TARGETS");
        // The target fetches the dragged data from the owner of this selection, so ownership is
        // claimed before a drag can begin.
        XSetSelectionOwner(dpy_, selection_, win_, CurrentTime);
        XFlush(dpy_);
        // This connection is read by a timer on the main loop, so the drag advances only while the
        // test pumps that loop. The timer keeps a bare pointer to this object, which must
        // therefore stay where it is until the destructor removes the timer.
        tick_ = g_timeout_add(5, [](gpointer self) -> gboolean {
            static_cast<XDragSource*>(self)->service();
            return G_SOURCE_CONTINUE;
        }, this);
    }
    ~XDragSource() {
        // The timer goes first, since service() would otherwise read from a closed display.
        if (tick_) g_source_remove(tick_);
        if (dpy_) {
            XDestroyWindow(dpy_, win_);
            XCloseDisplay(dpy_);
        }
    }
    bool ok() const { return dpy_ != nullptr; }

    // Must come before moveTo() and drop(), as it sets the window they send to. The second value
    // carries the protocol version in its top byte, 5 << 24 being version 5. Its lowest bit is
    // clear, meaning that the offered types fit in the message itself, here just the URI list.
    void enter(Window target) {
        target_ = target;
        send(enter_, {static_cast<long>(win_), 5L << 24, static_cast<long>(uriType_), 0, 0});
    }
    // (x, y) in root coordinates.
    void moveTo(int x, int y) { send(position_, {static_cast<long>(win_), 0, (long(x) << 16) | y, CurrentTime, static_cast<long>(copy_)}); }
    // Meant to follow a status message that accepted the drag; the target then asks for the data
    // and reports back with XdndFinished.
    void drop() { send(drop_, {static_cast<long>(win_), 0, CurrentTime, 0, 0}); }

    // Follows the latest status message, so it can turn false again if the target changes its
    // mind.
    bool accepted = false;
    bool finished = false;
    // Counts requests for the URI list itself, not those for the list of targets.
    int dataRequests = 0;

    void service() {
        // XPending lets the loop stop when nothing is queued; XNextEvent alone would block the
        // main loop, and with it the view that has to answer.
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == status_) accepted = (ev.xclient.data.l[1] & 1) != 0;
            if (ev.type == ClientMessage && ev.xclient.message_type == finished_) finished = true;
            if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
        }
    }

private:
    void send(Atom type, std::array<long, 5> data) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target_;
        ev.xclient.message_type = type;
        // Format 32 means five values held as C longs in Xlib, even where a long has 64 bits,
        // which is why the array uses long.
        ev.xclient.format = 32;
        for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[i];
        // With an empty event mask, X delivers the message to the client that created the target
        // window. The flush sends it now, since nothing else may write to this connection soon.
        XSendEvent(dpy_, target_, False, NoEventMask, &ev);
        XFlush(dpy_);
    }
    void answer(const XSelectionRequestEvent& r) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        // None tells the requestor that the conversion was refused; it stays that way for types
        // other than the two handled below.
        reply.xselection.property = None;
        // Older clients may leave the property out, and the convention is then to store the data
        // under the target's name.
        Atom property = r.property == None ? r.target : r.property;
        if (r.target == uriType_) {
            ++dataRequests;
            XChangeProperty(dpy_, r.requestor, property, uriType_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uriList_.data()), static_cast<int>(uriList_.size()));
            reply.xselection.property = property;
        } else if (r.target == targets_) {
            Atom list[2] = {targets_, uriType_};
            XChangeProperty(dpy_, r.requestor, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 2);
            reply.xselection.property = property;
        }
        // Sent after the property is written, because the requestor reads the property as soon as
        // it gets this notice.
        XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
    }

    std::string uriList_;
    Display* dpy_ = nullptr;
    Window win_ = 0, target_ = 0;
    Atom selection_{}, enter_{}, position_{}, status_{}, drop_{}, finished_{}, copy_{}, uriType_{}, targets_{};
    guint tick_ = 0;
};

// The page takes drops of files and keeps the names its drop event saw.
const char* kDropPage = R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;width:100vw;height:100vh">
<script>
window.dropped = null;
document.addEventListener('dragenter', function (e) { e.preventDefault(); });
document.addEventListener('dragover', function (e) { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; });
document.addEventListener('drop', function (e) {
  e.preventDefault();
  var names = [];
  for (var i = 0; i < e.dataTransfer.files.length; i++) names.push(e.dataTransfer.files[i].name);
  window.dropped = names.sort().join('|');
  window.dropInfo = JSON.stringify({types: Array.prototype.slice.call(e.dataTransfer.types), files: e.dataTransfer.files.length,
    items: e.dataTransfer.items.length, uris: e.dataTransfer.getData('text/uri-list')});
});
</script></body></html>)";
}  // namespace

// Plays a whole drag: load the page, enter, move until accepted, drop. It then checks separately
// what the page's event saw and what the native record holds.
TEST(FileDrop, ARealDropReachesThePageAndTheNativeRecord) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "the drag is played over X";
    const std::string dir = zm::test::tempRoot() + "/drop";
    std::filesystem::create_directories(dir);
    // The space and the check mark have to be escaped in a URI, the first name becoming
    // "first%20photo.jpg". Getting the plain paths back at the end proves that they were decoded.
    const std::vector<std::string> paths = {dir + "/first photo.jpg", dir + "/notes ✓.txt"};
    std::string uris;
    for (const auto& p : paths) {
        std::ofstream(p) << "content of " << p;
        char* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        // Lines of a URI list end in CR LF, the last one included.
        uris += std::string(uri) + "\r\n";
        g_free(uri);
    }

    zm::webtest::PageServer server;
    server.set("/drop", kDropPage);
    auto view = WKJSWebView::initWithConfiguration({}, {}, {});
    zm::webtest::Shown shown(view->widget());
    bool finished = false;
    view->didFinishNavigation = [&] { finished = true; };
    view->loadRequest(server.url("/drop"), 30);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return finished; }, 60));
    // The drop point is fixed inside the window, so the window must be mapped and the view laid
    // out before a drag can hit it.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return gtk_widget_get_mapped(shown.window) && gtk_widget_get_width(view->widget()) > 0; }, 30));
    // Cleared so that a record found later can only come from this drop.
    ZMFunctionTools::shareFunctionTools().setDragResourceInfo(nullptr);

    XDragSource source(uris);
    ASSERT_TRUE(source.ok());
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(shown.window));
    Window target = gdk_x11_surface_get_xid(surface);
    Display* gdkDpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    int rootX = 0, rootY = 0;
    Window child = 0;
    // Positions in the drag protocol are given in root coordinates, so the point 300, 200 of the
    // window is converted first.
    XTranslateCoordinates(gdkDpy, target, DefaultRootWindow(gdkDpy), 300, 200, &rootX, &rootY, &child);

    source.enter(target);
    // The view answers a position only once the page has looked at the drag, so keep moving until it takes it.
    gint64 lastMove = 0;
    int step = 0;
    ASSERT_TRUE(zm::platform::pumpUntil([&] {
        if (source.accepted) return true;
        // The clock counts microseconds, so a move goes out at most about every 50 ms. As lastMove
        // starts at 0, the first one is sent without waiting.
        if (g_get_monotonic_time() - lastMove > 50000) {
            // The x position switches between rootX + 1 and rootX, so each message is a real
            // change of place and not a repeat.
            source.moveTo(rootX + (++step % 2), rootY);
            lastMove = g_get_monotonic_time();
        }
        return false;
    }, 30)) << "the view never accepted the drag";
    source.drop();
    // The source sets this flag when the target's XdndFinished message arrives, so both sides must
    // be pumped until then.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return source.finished; }, 30)) << "the drop never finished";

    ASSERT_TRUE(waitForScript(*view, "window.dropped !== null")) << "the page's drop event never came";
    // The page's drop event carries the dragged URI list; this WebKit hands the page no File objects for a
    // drop from another X client, which is why the pages read the files from the native record.
    const std::string info = evaluate(*view, "window.dropInfo");
    EXPECT_NE(info.find("\"text/uri-list\""), std::string::npos) << info;
    // The record is waited for on its own, as the page's event does not show that the native side
    // is done.
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return !ZMFunctionTools::shareFunctionTools().dragResourceInfo().is_null(); }, 30))
        << "no native drop record";
    // The record must hold code 0 and the local paths in the order they were dragged, not URIs.
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().dragResourceInfo(),
              (nlohmann::ordered_json{{"code", 0}, {"data", paths}}));
    // The target may ask for the data more than once, so only a lower limit is checked.
    EXPECT_GE(source.dataRequests, 1);
}
