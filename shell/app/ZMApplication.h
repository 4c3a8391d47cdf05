#pragma once
// The GTK application: one instance per user session (a second start presents the running one), the
// application actions and menu, the key monitor on every window, and the delegate's life cycle.
#include "shell/app/AppDelegate.h"

#include <gtkmm/application.h>

typedef struct _GtkWidget GtkWidget;

#include <functional>
#include <memory>
#include <string>

class ZMApplication {
public:
    static constexpr const char* kApplicationId = "com.qrtavo.nas";

    // `id` is the application's identifier on the session bus (tests use one of their own).
    explicit ZMApplication(const std::string& id = kApplicationId);
    ~ZMApplication();
    int run(int argc, char** argv);

    // Quits through the application: the quit steps run, then the main loop ends.
    void terminate();
    bool quitting() const { return quitting_; }
    AppDelegate* delegate() { return delegate_.get(); }
    Glib::RefPtr<Gtk::Application> application() { return app_; }

    // Ends the process with `status` once the application has run. Work that quitting does not wait for (the
    // transfer module's teardown) may still be running on other threads: the objects it uses are not
    // destroyed under it.
    [[noreturn]] static void endProcess(int status);

    // Runs `steps` on the application's shutdown while GTK's side of the application is still whole: a
    // handler connected after GTK's own shutdown finds it gone (the keep-awake's release then crashes).
    static void connectQuitSteps(const Glib::RefPtr<Gtk::Application>& app, std::function<void()> steps);

    // Puts the capture-phase key monitor on a window.
    static void installKeyMonitor(Gtk::Window& window);

    // The desktop's token for the activation being handled, or empty.
    static std::string activationToken();

private:
    void onStartup();
    void onActivate();
    void onShutdown();

    Glib::RefPtr<Gtk::Application> app_;
    std::unique_ptr<AppDelegate> delegate_;
    bool launched_ = false;
    bool quitting_ = false;
};

// Registers the contents that fill the windows until their page hosts are plugged in.
void zmRegisterDefaultWindowContents();
// Removes every website data item of the web views (memory and disk caches, cookies); once that is done the
// web engine is warmed.
void zmClearWebsiteData();
// Makes one blank web view (nothing loaded, never shown) so that the engine is set up before the first page.
void zmWarmWebEngine();
// That view, or nullptr before the warming.
GtkWidget* zmWarmWebView();
