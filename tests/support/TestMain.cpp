// Shared main of the test programs: each process gets its own temporary XDG folders so that
// defaults, logs and caches of one test never reach another or the developer's own.
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#if defined(ZM_TEST_KIND_gui)
#include <gtk/gtk.h>
#endif

namespace {
std::string g_root;
pid_t g_rootOwner = 0;

// Removes the root when the process that made it ends, also through exit() (a death test re-run as a
// program of its own ends that way); a forked death test child shares its parent's root and leaves it.
void removeRoot() {
    if (g_root.empty() || g_rootOwner == 0 || ::getpid() != g_rootOwner || std::getenv("ZM_KEEP_TEST_DIRS")) return;
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    g_rootOwner = 0;
}
}  // namespace

namespace zm::test {
const std::string& tempRoot() { return g_root; }
}

int main(int argc, char** argv) {
    // Pool workers may still be hashing when the program ends; OpenSSL must not tear itself down under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    char tmpl[] = "/tmp/zmtest-XXXXXX";
    const char* root = ::mkdtemp(tmpl);
    if (!root) return 2;
    g_root = root;
    g_rootOwner = ::getpid();
    std::atexit(removeRoot);
    std::at_quick_exit(removeRoot);
    for (auto [var, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                            {"XDG_CACHE_HOME", "cache"}, {"XDG_DOWNLOAD_DIR", "Downloads"}}) {
        std::string p = g_root + "/" + sub;
        std::filesystem::create_directories(p);
        ::setenv(var, p.c_str(), 1);
    }
    ::setenv("HOME", g_root.c_str(), 1);
    // Temporary folders made during the run (each simulator's device folders among them) go inside the root
    // too, so that they leave with it even when their owner is never destroyed.
    const std::string tmp = g_root + "/tmp";
    std::filesystem::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    zm::platform::UserDefaults::resetStandard();
    zm::platform::markMainThread();
#if defined(ZM_TEST_KIND_gui)
    // Listing the tests needs no display; running them does, and each test says so when it is missing.
    if (!gtk_init_check()) std::fprintf(stderr, "no display: GTK is not initialised\n");
#endif
    int rc = RUN_ALL_TESTS();
    removeRoot();
    return rc;
}
