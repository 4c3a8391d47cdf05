#pragma once
// Shared set-up of the fuzz targets: a private temporary home with its XDG folders (under TMPDIR, removed when
// the process exits), quiet GLib logging and a helper that writes the input to a file.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace zm::fuzz {

inline void quietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

inline std::string& homeRoot() {
    static std::string root;
    return root;
}

// Makes the temporary home once per process and points the XDG folders into it; answers its path.
inline const std::string& home() {
    static const std::string root = [] {
        gchar* tmpl = g_build_filename(g_get_tmp_dir(), "zumak-fuzz-XXXXXX", nullptr);
        if (!g_mkdtemp(tmpl)) abort();
        std::string r = tmpl;
        g_free(tmpl);
        homeRoot() = r;
        // libFuzzer ends a run with exit(); a crash leaves the home for the reproduction.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(homeRoot(), ec);
        });
        for (const char* sub : {"config", "data", "cache", "downloads"}) g_mkdir_with_parents((r + "/" + sub).c_str(), 0700);
        setenv("HOME", r.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (r + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (r + "/cache").c_str(), 1);
        setenv("XDG_DOWNLOAD_DIR", (r + "/downloads").c_str(), 1);
        if (!g_getenv("ZM_FUZZ_LOG")) {  // set it to see the log lines while reproducing a finding
            g_log_set_default_handler(quietLog, nullptr);
            g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), quietLog, nullptr);
        }
        return r;
    }();
    return root;
}

inline void writeInput(const std::string& path, const std::uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string_view text(const std::uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zm::fuzz
