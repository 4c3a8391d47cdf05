#include "platform/HeapLimits.h"
#include "platform/Scheduler.h"
#include "shell/app/ZMApplication.h"

#include <csignal>

int main(int argc, char** argv) {
    // A peer that drops a connection must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread exists, so that none takes a heap of its own that outlives what it held.
    zm::platform::boundHeapRetention();
    zm::platform::markMainThread();
    int status = 0;
    {
        ZMApplication app;
        status = app.run(argc, argv);
    }
    ZMApplication::endProcess(status);
}
