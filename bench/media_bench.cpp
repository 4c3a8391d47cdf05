// Local thumbnails against their baselines in the same run: a 12-megapixel JPEG against GdkPixbuf's
// scale-at-load to the first pass's size, and a movie frame against the ffmpeg program taking the same frame.
// Fixtures are made by ffmpeg in a temporary folder.
#include "BenchSupport.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "media/runtime/Thumbnails.h"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_root, g_jpeg, g_clip;
double g_clipThird = 0;
int g_passW = 0, g_passH = 0;

using zm::bench::runProgram;

// The maker's whole work for a file: read, passes, cache write; the cache entry is removed each time.
void BM_PictureThumbnail12MP(benchmark::State& state) {
    auto& tools = ZMFunctionTools::shareFunctionTools();
    const std::string cache = ZMFunctionTools::smallImageCacheFolderPath() + "/" + ZMSDKTools::md5ForString(g_jpeg);
    for (auto _ : state) {
        ::unlink(cache.c_str());
        auto t = tools.acquireLocalFileThumbImgWithPath(g_jpeg, false);
        if (!t) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_PictureThumbnail12MP)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_GdkPixbufScaleAtLoadBaseline(benchmark::State& state) {
    for (auto _ : state) {
        GdkPixbuf* p = gdk_pixbuf_new_from_file_at_size(g_jpeg.c_str(), g_passW, g_passH, nullptr);
        if (!p) state.SkipWithError("no picture");
        benchmark::DoNotOptimize(p);
        if (p) g_object_unref(p);
    }
}
BENCHMARK(BM_GdkPixbufScaleAtLoadBaseline)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_MovieFrameThumbnail(benchmark::State& state) {
    for (auto _ : state) {
        auto t = zm::media::movieFrameThumbnail(g_clip);
        if (!t) state.SkipWithError("no frame");
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_MovieFrameThumbnail)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_FfmpegFrameBaseline(benchmark::State& state) {
    const std::string out = g_root + "/frame.jpg";
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", g_clipThird);
    for (auto _ : state) {
        if (!runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-ss", at, "-i", g_clip, "-frames:v", "1",
                  "-vf", "scale=400:400:force_original_aspect_ratio=decrease", out}))
            state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_FfmpegFrameBaseline)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
    g_root = zm::bench::temporaryRoot("/tmp/zmbench-media-XXXXXX", {"XDG_CACHE_HOME"});
    if (g_root.empty()) return 2;
    g_jpeg = g_root + "/photo.jpg";
    g_clip = g_root + "/clip.mp4";
    // A 4000 × 3000 picture with grain, so that it compresses like a photograph.
    if (!runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=s=4000x3000", "-vf",
              "noise=alls=24:allf=u", "-frames:v", "1", "-q:v", "3", g_jpeg}) ||
        !runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25",
              "-t", "30", "-c:v", "mpeg4", "-q:v", "4", "-g", "50", g_clip})) {
        std::fprintf(stderr, "ffmpeg could not make the fixtures\n");
        return 2;
    }
    g_clipThird = 10.0;
    const auto size = std::filesystem::file_size(g_jpeg);
    const float s = std::sqrt(102400.0f / static_cast<float>(size));
    g_passW = static_cast<int>(4000 * s);
    g_passH = static_cast<int>(3000 * s);
    std::fprintf(stderr, "picture: %zu bytes, first pass to %d x %d\n", static_cast<size_t>(size), g_passW, g_passH);
    return zm::bench::runBenchmarks(argc, argv, g_root);
}
