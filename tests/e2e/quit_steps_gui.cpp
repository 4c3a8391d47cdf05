// The quit steps run while GTK's side of the application is still whole: their last step releases the
// keep-awake through it, which a movie window open at Ctrl+Q or a running transfer still holds.
#include "shell/app/ZMApplication.h"

#include <gtest/gtest.h>
#include <gtkmm/applicationwindow.h>

TEST(QuitSteps, RunWhileTheApplicationCanStillTakeAndReleaseAnInhibition) {
    auto app = Gtk::Application::create("com.qrtavo.nas.quitsteps", Gio::Application::Flags::NON_UNIQUE);
    std::unique_ptr<Gtk::ApplicationWindow> window;
    app->signal_activate().connect([&] {
        window = std::make_unique<Gtk::ApplicationWindow>(app);
        window->present();
        app->quit();
    });
    bool ran = false;
    ZMApplication::connectQuitSteps(app, [&] {
        // What the keep-awake's release does; the session may refuse the inhibition (0), which is fine here.
        // After GTK's own shutdown this call reaches a part of the application that is gone.
        guint cookie = gtk_application_inhibit(app->gobj(), nullptr, GTK_APPLICATION_INHIBIT_IDLE, "quit steps");
        if (cookie) gtk_application_uninhibit(app->gobj(), cookie);
        ran = true;
    });
    char name[] = "quit-steps-test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    EXPECT_TRUE(ran);
    window.reset();
}
