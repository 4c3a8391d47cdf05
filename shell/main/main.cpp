#include "platform/Scheduler.h"

#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include <csignal>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    zm::platform::markMainThread();
    auto app = Gtk::Application::create("com.qrtavo.nas");
    app->signal_activate().connect([&app]() {
        auto* w = new Gtk::Window();
        w->set_title("Zumak");
        app->add_window(*w);
        w->present();
    });
    return app->run(argc, argv);
}
