// Runs the simulated cloud and devices on loopback until interrupted and prints where the cloud listens.
#include "devicesim/SampleMedia.h"
#include "devicesim/Simulator.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: zumak-devicesim [--write-service-json PATH] [--files DIR] [--remote-files DIR] [--port N]\n"
                 "                       [--latest-version VERSION] [--sample-media]\n");
}

}  // namespace

// Reads the options, starts the simulator, prints its addresses and then sits in the GLib loop
// until a signal arrives. Returns 2 for bad arguments and 1 when starting or writing the service
// file fails.
int main(int argc, char** argv) {
    // Otherwise a write to a connection the client has closed would kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    zm::sim::Simulator::Options opt;
    opt.mode = zm::sim::Simulator::Mode::CallerContext;
    std::string serviceJson, latest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value. When there is none it returns false, so
        // the option matches no branch and falls through to the usage text.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--sample-media") {
            std::string why;
            opt.sampleMediaDir = zm::sim::sampleMediaFolder(&why);
            // Missing sample media is only a warning; the simulator still starts.
            if (opt.sampleMediaDir.empty())
                std::fprintf(stderr, "zumak-devicesim: starting without sample movies and songs: %s\n", why.c_str());
            continue;
        }
        if (a == "--write-service-json" && value(serviceJson)) continue;
        if (a == "--files" && value(opt.filesDir)) continue;
        if (a == "--remote-files" && value(opt.remoteFilesDir)) continue;
        if (a == "--latest-version" && value(latest)) continue;
        if (a == "--port" && value(v)) {
            char* end = nullptr;
            long port = std::strtol(v.c_str(), &end, 10);
            // The whole text must be a number, so "80x" is refused, as is 65536.
            if (*end || port < 0 || port > 65535) {
                usage();
                return 2;
            }
            opt.cloudPort = static_cast<int>(port);
            continue;
        }
        usage();
        return a == "--help" || a == "-h" ? 0 : 2;
    }

    zm::sim::Simulator sim(opt);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "zumak-devicesim: %s\n", error.c_str());
        return 1;
    }
    if (!latest.empty()) sim.setLatestAppVersion(latest);
    if (!serviceJson.empty() && !sim.writeServiceJson(serviceJson)) {
        std::fprintf(stderr, "zumak-devicesim: cannot write %s\n", serviceJson.c_str());
        return 1;
    }
    // Device details go to stderr, leaving stdout with just the listening line for a program that
    // reads it.
    for (auto& id : sim.deviceIds()) {
        auto d = sim.device(id);
        std::fprintf(stderr, "device %s at %s: web %d, transfer %d, control %d, files %s\n", id.c_str(),
                     d->advertisedIp.c_str(), d->webPort, d->transferPort, d->controlPort, d->filesDir.c_str());
    }
    std::printf("listening %s\n", sim.cloudOrigin().c_str());
    // stdout is buffered when it is a pipe, so without the flush a waiting reader would not see
    // the line while the loop runs.
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    };
    // GLib runs quit from the main loop rather than inside the signal handler, so ordinary calls
    // are allowed there and the code after the loop still gets to run.
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGHUP, quit, loop);  // its terminal closed: still remove the device folders
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    sim.stop();
    return 0;
}
