// Documents: a local one opens with the default application; a device one is streamed into the document
// cache first and opened from there.
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/Records.h"
#include "media/runtime/MediaWindows.h"
#include "media/runtime/PreviewSupport.h"
#include "platform/OpenAddress.h"
#include "platform/Queues.h"
#include "platform/Scheduler.h"
#include "platform/Xdg.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zm::media {

namespace {

// In seconds; atomic because the background task in browerDocumentFile reads it while another
// thread may be storing a new value.
std::atomic<double> g_fetchTimeout{30.0};

}  // namespace

// The name is the MD5 of the path on the device, so the same file.path maps to the same base name
// on each call, while the extension is kept so that the default application can be chosen by it.
// Other characters than ASCII letters, digits, "_" and "-" are dropped from the extension:
// "notes.t x!t" yields ".txt". A name without a dot, or ending in one, yields no extension.
std::string documentCacheFilePath(const ZMFileInfo& file) {
    std::string ext;
    const std::string name = lastPathComponent(file.name);
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()) {
        for (char c : name.substr(dot + 1))
            if (g_ascii_isalnum(c) || c == '_' || c == '-') ext += c;
        // An overlong extension is dropped whole rather than cut, since a shortened one would name
        // a different type.
        if (ext.size() > 32) ext.clear();
    }
    std::string out = ZMFunctionTools::documentFileCacheFolderPath() + "/" + ZMSDKTools::md5ForString(file.path);
    if (!ext.empty()) out += "." + ext;
    return out;
}

void setDocumentFetchTimeout(double seconds) { g_fetchTimeout.store(seconds); }
double documentFetchTimeout() { return g_fetchTimeout.load(); }

// Blocks until the body is complete or has failed, so it belongs on a background thread. The body
// goes to a temporary sibling that is renamed at the end, so the destination never shows a partial
// document.
bool fetchToFile(const std::string& url, const std::string& destination, double idleTimeoutSeconds) {
    const std::string temp = destination + ".part-XXXXXX";
    std::string tmpl = temp;
    // g_mkstemp_full replaces the X's inside tmpl, which from here on holds the real temporary
    // name. Being in the destination's folder, it can be renamed without crossing file systems.
    int fd = g_mkstemp_full(tmpl.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Fractions are cut (2.9 becomes 2) and anything below 1 becomes 1, because libsoup reads a
    // timeout of 0 as no timeout at all.
    const unsigned timeout = idleTimeoutSeconds < 1 ? 1u : static_cast<unsigned>(idleTimeoutSeconds);
    SoupSession* session = soup_session_new_with_options("timeout", timeout, "idle-timeout", timeout, nullptr);
    SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, url.c_str());
    bool ok = msg != nullptr;
    GError* err = nullptr;
    GInputStream* in = ok ? soup_session_send(session, msg, nullptr, &err) : nullptr;
    if (!in) ok = false;
    // An HTTP error such as 404 still delivers a readable stream, so without this check the error
    // page would be stored as the document.
    if (ok) {
        const unsigned status = soup_message_get_status(msg);
        ok = status >= 200 && status < 300;
    }
    if (ok) {
        std::vector<char> buf(256 * 1024);
        for (;;) {
            gssize n = g_input_stream_read(in, buf.data(), buf.size(), nullptr, &err);
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            if (!zm::platform::writeAll(fd, buf.data(), static_cast<size_t>(n))) {
                ok = false;
                break;
            }
        }
        // A body cut short ends the read without an error; the declared length tells.
        goffset declared = soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
        struct stat st {};
        // A declared length of 0 also stands for a missing header, in which case there is nothing
        // to compare with.
        if (ok && declared > 0 && (::fstat(fd, &st) != 0 || st.st_size != declared)) ok = false;
    }
    if (err) {
        g_message("document fetch failed: %s", err->message);
        g_clear_error(&err);
    }
    if (in) {
        g_input_stream_close(in, nullptr, nullptr);
        g_object_unref(in);
    }
    if (msg) g_object_unref(msg);
    g_object_unref(session);
    // The data is flushed before the rename, so that the final name does not come to point at
    // content still waiting to be written. The result of close counts too, as it can report a late
    // write error.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmpl.c_str(), destination.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}

}  // namespace zm::media

namespace {

using namespace zm::media;

bool localPathOfUrl(const std::string& url, std::string& out) {
    if (url.rfind("file://", 0) != 0) return false;
    char* p = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!p) return false;
    out = p;
    g_free(p);
    struct stat st {};
    return ::stat(out.c_str(), &st) == 0;
}

// Callable from any thread; done runs once, on the main thread, with 0 or kDocumentCacheFailed.
// The opener is not asked when mayHandFileToDefaultOpener refuses the path.
void openOnMain(const std::string& localPath, ZMFunctionTools::MediaResultBlock done) {
    zm::platform::postToMain([localPath, done] {
        auto& tools = ZMFunctionTools::shareFunctionTools();
        if (zm::platform::mayHandFileToDefaultOpener(localPath) && documentOpener()->openFile(localPath))
            done(0, "");
        else
            done(kDocumentCacheFailed, tools.localizedStringFromKeyString("file_cache_failed"));
    });
}

}  // namespace

void ZMFunctionTools::browerDocumentFile(const ZMFileInfo& file, const std::string& httpURL, bool isPluginFile,
                                         MediaResultBlock complateB) {
    (void)isPluginFile;
    // Calling an empty std::function throws, so a no-op stands in and the paths below need no
    // check.
    if (!complateB) complateB = [](std::int64_t, const std::string&) {};
    zm::platform::dispatchGlobal(
        [file, httpURL, complateB] {
            std::string local;
            if (localPathOfUrl(httpURL, local)) {
                openOnMain(local, complateB);
                return;
            }
            // The copy of an earlier run is removed first, so a failed fetch cannot leave an
            // outdated document under this name.
            const std::string cache = documentCacheFilePath(file);
            ::unlink(cache.c_str());
            const bool ok = isHttpAddress(httpURL) && fetchToFile(httpURL, cache, documentFetchTimeout());
            if (!ok) {
                zm::platform::postToMain([complateB] {
                    complateB(kDocumentCacheFailed,
                              ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("file_cache_failed"));
                });
                return;
            }
            openOnMain(cache, complateB);
        },
        zm::platform::QueuePriority::Low);
}
