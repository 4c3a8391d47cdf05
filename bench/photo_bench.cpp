// EXIF thumbnail of a 12-megapixel JPEG on the simulated device, read with the raw range request, against a
// full download of the same file and a decode with GdkPixbuf, in the same run. Counters: bytes read per try.
#include "devicesim/PhotoSamples.h"
#include "devicesim/Simulator.h"
#include "photo/RBJPEGThumbFileParser.h"
#include "platform/ImageDownloader.h"
#include "platform/Scheduler.h"
#include "platform/VirtualScheduler.h"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <fstream>

namespace {

// Both benchmarks read one 4000 x 3000 JPEG (12,000,000 pixels) that the constructor writes into
// the running simulator's files directory. The URL is built from the port the device reports after
// start, and `fileSize` keeps the generated length for the counters.
struct Fixture {
    zm::sim::Simulator sim;
    std::string url;
    int port = 0;
    size_t fileSize = 0;
    Fixture() {
        zm::platform::markMainThread();
        if (!sim.start()) std::abort();
        auto dev = sim.localDevice();
        zm::sim::photos::ExifSpec exif;
        exif.orientation = 6;
        exif.pixelWidth = 4000;
        exif.pixelHeight = 3000;
        std::string bytes = zm::sim::photos::jpeg(4000, 3000, exif, 92);
        fileSize = bytes.size();
        std::filesystem::create_directories(dev.filesDir + "/Photos");
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before the first request.
        std::ofstream(dev.filesDir + "/Photos/twelve.jpg", std::ios::binary) << bytes;
        port = dev.webPort;
        url = "http://127.0.0.1:" + std::to_string(port) + "/zirivive" + zm::sim::fixture::kMySpacePath + "/Photos/twelve.jpg";
    }
};

Fixture& fixture() {
    // Built on the first call, which each benchmark makes before its timed loop, so encoding the
    // picture is not in the figures.
    static Fixture f;
    return f;
}

void BM_ExifThumbnailRawRange(benchmark::State& state) {
    auto& f = fixture();
    RBFileModel m;
    m.ipAddress = "127.0.0.1";
    m.portValue = f.port;
    m.path = f.url;
    size_t bytes = 0, thumb = 0;
    for (auto _ : state) {
        // A new parser for each try, and `bytes` is overwritten, not summed: the counters describe
        // the last try, whatever the iteration count.
        RBJPEGThumbFileParser p;
        auto t = p.JPEGThumbFileWithOriginFileModel(m);
        if (!t) {
            state.SkipWithError("no thumbnail");
            return;
        }
        bytes = p.bytesRead();
        thumb = t->size();
    }
    state.counters["bytes_read"] = static_cast<double>(bytes);
    state.counters["thumbnail_bytes"] = static_cast<double>(thumb);
    state.counters["file_bytes"] = static_cast<double>(f.fileSize);
}

void BM_FullDownloadAndDecode(benchmark::State& state) {
    auto& f = fixture();
    auto downloader = zm::platform::ImageDownloader::make(3, 6.0);
    size_t bytes = 0;
    for (auto _ : state) {
        std::optional<std::string> got;
        bool done = false;
        downloader->download(f.url, false, nullptr, [&](const std::optional<std::string>& d, const std::string&) {
            got = d;
            done = true;
        });
        zm::platform::pumpUntil([&] { return done; }, 30);
        // `got` stays empty if the callback has not run as well as when it delivers no data, so
        // both end the run with an error.
        if (!got) {
            state.SkipWithError("download failed");
            return;
        }
        bytes = got->size();
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(got->data()), got->size(), nullptr);
        // Closing tells the loader that no more data follows, which completes the decode before
        // the pixbuf is fetched.
        gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
        // A fortieth of each side: 4000 x 3000 becomes 100 x 75. The loader owns `pb`, so only the
        // scaled copy and the loader are released.
        GdkPixbuf* small = pb ? gdk_pixbuf_scale_simple(pb, 100, 75, GDK_INTERP_BILINEAR) : nullptr;
        if (small) g_object_unref(small);
        g_object_unref(loader);
    }
    state.counters["bytes_read"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_ExifThumbnailRawRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullDownloadAndDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
