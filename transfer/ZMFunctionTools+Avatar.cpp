// A picture picked on the desktop window: as the account's avatar (uploaded to the cloud, then the account
// pointed at it) or as the web desktop's wallpaper (uploaded to the device's control port). Main thread.
#include "core/ZMFunctionTools.h"

#include "core/ZMSDKTools.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/engines/ZMTutkEngine.h"
#include "platform/ImageHeader.h"
#include "transfer/PickedFile.h"
#include "transfer/ReplyText.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

using json = ZMFunctionTools::json;
using Reply = ZMFunctionTools::CommandReplyBlock;

// Pictures are refused before decoding when they declare more than this.
constexpr std::int64_t kMaxPixels = 120'000'000;
// Bounds each side on its own, so a long thin picture is refused even with few pixels: 70,000 by
// 10 is only 700,000 pixels, far under kMaxPixels, but its width is over the limit.
constexpr int kMaxSide = 65535;
// Far above any avatar; a larger file is not read into memory.
constexpr std::uint64_t kMaxAvatarFileBytes = 256u << 20;

std::string text(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

// Swaps an empty callback for one that does nothing, so the steps below can call their reply
// without testing it.
Reply orNothing(Reply b) {
    if (b) return b;
    return [](std::int64_t, const json&, const std::string&) {};
}

// Carries the verdict of onSizePrepared back to loadsAsImage, since the signal handler returns
// nothing. It lives on that function's stack and outlasts the loader that points to it.
struct SizeCheck {
    bool tooLarge = false;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    // The product is computed in 64 bits because two sides of 65,535 give about 4.29 billion, more
    // than an int holds. 12,000 by 10,000 is exactly 120,000,000 and passes; 12,001 by 10,000 is
    // refused.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<std::int64_t>(width) * height > kMaxPixels) {
        static_cast<SizeCheck*>(data)->tooLarge = true;
        // Decoding at the smallest size ends the work at once; the answer is "not an image" either way.
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

// Whether the bytes decode as a picture of a size we accept.
bool loadsAsImage(const std::vector<std::uint8_t>& bytes) {
    GdkPixbufLoader* loader =
        zm::platform::newCheckedLoader({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, {kMaxSide, kMaxPixels});
    if (!loader) return false;
    SizeCheck check;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &check);
    bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) && !check.tooLarge;
    // A loader has to be closed before its last reference goes, even after a failed write, so the
    // close stands left of the && and runs either way. Closing can still decode buffered bytes and
    // report a size, which is why tooLarge is tested once more below.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    ok = ok && !check.tooLarge && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    g_object_unref(loader);
    return ok;
}

void failWith(const Reply& done, const ZMResponseInfoPtr& info) {
    done(info->responseCode(), json::object(), zm::transfer::replyMessage(info));
}

// Two requests in a row: the picture is uploaded, then the account is updated with the "avatar"
// text from the first reply. The first step that fails answers and ends the chain, so done runs
// once.
void uploadAvatar(const std::string& path, const Reply& done) {
    std::vector<std::uint8_t> bytes;
    // The order matters: the bytes are decoded only after the whole file was read within the
    // limit. Unreadable, too large and undecodable files share one answer.
    if (zm::transfer::readPickedFile(path, kMaxAvatarFileBytes, bytes) != zm::transfer::ReadResult::Ok ||
        !loadsAsImage(bytes)) {
        done(-20012, json::object(), text("file_image_decode_error"));
        return;
    }
    auto& dm = ZMFunctionTools::singleDeviceManager();
    dm.upDateDeviceAccountIconWithIcon(bytes, [done](const ZMResponseInfoPtr& uploaded) {
        if (uploaded->responseCode() != 0) {
            failWith(done, uploaded);
            return;
        }
        std::optional<std::string> avatar;
        const json& data = uploaded->responseData();
        if (data.is_object())
            if (auto it = data.find("avatar"); it != data.end() && it->is_string()) avatar = it->get<std::string>();
        ZMFunctionTools::singleDeviceManager().upDateDeviceAccountInfoWithNickName(
            std::nullopt, avatar, [done, avatar](const ZMResponseInfoPtr& updated) {
                if (updated->responseCode() != 0) {
                    failWith(done, updated);
                    return;
                }
                done(0, json{{"path", avatar.value_or("")}}, "");
            });
    });
}

void uploadWallpaper(const std::string& path, const Reply& done) {
    // Shared, so that copies of the callback below hold one buffer instead of duplicating the
    // picture.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    // Unlike the avatar, the wallpaper is not decoded here; only reading and size are checked,
    // each with its own code.
    switch (zm::transfer::readPickedFile(path, ZMFunctionTools::kMaxWallpaperBytes, *bytes)) {
    case zm::transfer::ReadResult::Unreadable: done(-20011, json::object(), text("file_not_exist")); return;
    case zm::transfer::ReadResult::TooLarge: done(-20007, json::object(), text("file_size_more_than_8M")); return;
    case zm::transfer::ReadResult::Ok: break;
    }
    const std::string extension = zm::transfer::lowerExtension(path);
    auto engine = ZMTutkEngine::currentTunnelEngine();
    // Without a tunnel engine the port text is "0", and the lookup is still made with it.
    const std::string controlPort = std::to_string(engine ? engine->deviceControlPort() : 0);
    ZMFunctionTools::shareFunctionTools().accessIpAndPortFromPort(
        controlPort, [done, bytes, extension](std::int64_t code, const json& data, const std::string& message) {
            if (code != 0) {
                done(code, data, message);
                return;
            }
            const std::string ip = data.is_object() && data.contains("ip") && data["ip"].is_string() ? data["ip"].get<std::string>() : "";
            std::string port;
            // The port may come as text or as a number: "8080" and 8080 both give 8080 here, while
            // a missing one leaves the text empty.
            if (data.is_object() && data.contains("port"))
                port = data["port"].is_string() ? data["port"].get<std::string>() : data["port"].dump();
            // One timestamp serves both the signed query and signWithParams, so the two signatures
            // refer to the same moment.
            const std::int64_t ts = ZMHttpURL::currentTimestamp();
            // Only the address is URL-encoded; the signed query is appended afterwards, so the
            // encoding does not touch it.
            const std::string url =
                ZMSDKTools::urlEncode("http://" + ip + ":" + port + "/fixer/v1/tarnOS/uploadWallpaper") +
                ZMHttpURL::signedQuery(ts);
            // The bytes are moved out of the shared buffer, which is empty from here on, so this
            // callback can send the picture only once.
            const json params{{"pemolUploadData", ZMHttpRequest::uploadData(std::move(*bytes))},
                              {"extension", extension},
                              {"params", {{"kid", ZMFunctionTools::singleDeviceManager().deviceToken()}}}};
            ZMHttpRequest::proRequestURL(url, ZMHttpRequest::kPost, ZMHttpRequest::Params(params),
                                         ZMHttpURL::signWithParams(std::nullopt, ts), {},
                                         [done](const ZMResponseInfoPtr& info) {
                                             done(info->responseCode(), info->responseData(),
                                                  info->responseMessage().value_or(""));
                                         });
        });
}

// The wallpaper panel's types as file name extensions.
const std::vector<std::string> kWallpaperTypes{"png", "jpg", "jpeg", "jpe", "webp"};

}  // namespace

void ZMFunctionTools::changeAccountHeaderWithComplateBlock(CommandReplyBlock complateBlock) {
    auto done = orNothing(std::move(complateBlock));
    zm::transfer::pickOneFile(zm::transfer::pictureExtensions(), done, [done](const std::string& path) { uploadAvatar(path, done); });
}

void ZMFunctionTools::uploadDeskBackgroudImageFromComputerWithResponseBlock(CommandReplyBlock responseBlock) {
    auto done = orNothing(std::move(responseBlock));
    zm::transfer::pickOneFile(kWallpaperTypes, done, [done](const std::string& path) { uploadWallpaper(path, done); });
}
