#pragma once
// The dragging side of the X drag-and-drop protocol on its own X connection, serving a "text/uri-list", so
// that a drop arrives at a window as from a file manager.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include "platform/VirtualScheduler.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace zm::test {

// A point of a shown widget, in the widget's own coordinates, as the X drag-and-drop protocol names it: the
// X window of the widget's surface and the point in root coordinates.
struct XDropPoint {
    Window window = 0;
    int rootX = 0, rootY = 0;
};
inline XDropPoint xDropPoint(GtkWidget* widget, double x, double y) {
    XDropPoint p;
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t in{static_cast<float>(x), static_cast<float>(y)}, out{};
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out)) out = in;
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    p.window = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    Window child = 0;
    XTranslateCoordinates(dpy, p.window, DefaultRootWindow(dpy), static_cast<int>(out.x + dx), static_cast<int>(out.y + dy),
                          &p.rootX, &p.rootY, &child);
    return p;
}

class XDragSource {
public:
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
        XSetSelectionOwner(dpy_, selection_, win_, CurrentTime);
        XFlush(dpy_);
        tick_ = g_timeout_add(5, [](gpointer self) -> gboolean {
            static_cast<XDragSource*>(self)->service();
            return G_SOURCE_CONTINUE;
        }, this);
    }
    ~XDragSource() {
        if (tick_) g_source_remove(tick_);
        if (dpy_) {
            XDestroyWindow(dpy_, win_);
            XCloseDisplay(dpy_);
        }
    }
    bool ok() const { return dpy_ != nullptr; }

    void enter(Window target) {
        target_ = target;
        send(enter_, {static_cast<long>(win_), 5L << 24, static_cast<long>(uriType_), 0, 0});
    }
    // (x, y) in root coordinates.
    void moveTo(int x, int y) { send(position_, {static_cast<long>(win_), 0, (long(x) << 16) | y, CurrentTime, static_cast<long>(copy_)}); }
    void drop() {
        dropped_ = true;
        send(drop_, {static_cast<long>(win_), 0, CurrentTime, 0, 0});
    }

    // Enters `target`, moves over (rootX, rootY) until the target accepts the drag, drops and waits for the
    // target to finish; `eachTurn` runs while it waits. "" when the drop finished, else what went wrong.
    std::string dragAndDrop(Window target, int rootX, int rootY, double seconds, const std::function<void()>& eachTurn = {}) {
        enter(target);
        // A web view answers a position only once its page has looked at the drag, so keep moving until it takes it.
        gint64 lastMove = 0;
        int step = 0;
        if (!zm::platform::pumpUntil([&] {
                if (eachTurn) eachTurn();
                if (accepted) return true;
                if (g_get_monotonic_time() - lastMove > 50000) {
                    moveTo(rootX + (++step % 2), rootY);
                    lastMove = g_get_monotonic_time();
                }
                return false;
            }, seconds))
            return "the target never accepted the drag";
        drop();
        if (!zm::platform::pumpUntil([&] {
                if (eachTurn) eachTurn();
                return finished;
            }, seconds))
            return "the drop never finished";
        return "";
    }

    bool accepted = false;
    bool finished = false;
    int dataRequests = 0;
    // While set, the list asked for after the drop is kept back until releaseHeldData(), as by a dragging
    // program slow to hand it over (or one that never does).
    bool holdDataAfterDrop = false;
    size_t heldRequests() const { return held_.size(); }
    void releaseHeldData() {
        auto held = std::move(held_);
        held_.clear();
        for (const auto& r : held) answer(r);
    }

    void service() {
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == status_) accepted = (ev.xclient.data.l[1] & 1) != 0;
            if (ev.type == ClientMessage && ev.xclient.message_type == finished_) finished = true;
            if (ev.type != SelectionRequest) continue;
            if (holdDataAfterDrop && dropped_ && ev.xselectionrequest.target == uriType_)
                held_.push_back(ev.xselectionrequest);
            else
                answer(ev.xselectionrequest);
        }
    }

private:
    void send(Atom type, std::array<long, 5> data) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target_;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[i];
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
        reply.xselection.property = None;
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
        XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
    }

    std::string uriList_;
    Display* dpy_ = nullptr;
    Window win_ = 0, target_ = 0;
    Atom selection_{}, enter_{}, position_{}, status_{}, drop_{}, finished_{}, copy_{}, uriType_{}, targets_{};
    guint tick_ = 0;
    bool dropped_ = false;
    std::vector<XSelectionRequestEvent> held_;
};

}  // namespace zm::test
