#pragma once
// Watches the system's sleep and wake (logind's PrepareForSleep on the system bus) while media plays.
// Without a system bus nothing is watched and nothing is reported.
#include <atomic>

typedef struct _GDBusConnection GDBusConnection;

class RBKeepWake {
public:
    static RBKeepWake& shareManager();
    RBKeepWake(const RBKeepWake&) = delete;
    RBKeepWake& operator=(const RBKeepWake&) = delete;

    bool keepWake() const { return keepWake_; }
    void setKeepWake(bool v) { keepWake_ = v; }

    // The system is about to sleep: while media plays an idle assertion is taken and released at once.
    void receiveSleepNote();
    void receiveWakeNote(const char* name);
    // Whether the sleep signal is being watched.
    bool watching() const { return subscription_ != 0; }

private:
    RBKeepWake();
    void addNotifications();
    static void onBus(GDBusConnection* bus, RBKeepWake* self);

    std::atomic<bool> keepWake_{false};
    GDBusConnection* bus_ = nullptr;
    unsigned subscription_ = 0;
};
