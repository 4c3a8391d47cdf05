// Feedback to the cloud. With the logs: the three log folders are zipped into the cache area (secrets masked in
// every line), the archives zipped into one, that one uploaded, then the feedback sent with its stored path, and
// at last a log report filed through the gateway. Runs on the main thread, the zipping included.
#include "core/ZMFunctionTools.h"

#include "core/ZMSDKTools.h"
#include "core/net/QueryValue.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "transfer/FeedbackMedia.h"
#include "transfer/LogArchive.h"
#include "transfer/ReplyText.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using json = ZMFunctionTools::json;
using Reply = ZMFunctionTools::CommandReplyBlock;

// The integer at the start of a text, as a number field of a form reads it: "3" and " 3x" give 3, "x" gives 0.
std::int64_t integerValue(const std::optional<std::string>& text) {
    // An absent text counts as 0, so userSendFeedbackWithContact sends a type of 0 when the page
    // gave none.
    if (!text) return 0;
    const char* p = text->c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    // strtoll leaves end at p when it found no digits, which is how "x" and an empty text become
    // 0. Digits followed by other characters are accepted, and a number beyond the range of long
    // long comes back as the nearest limit.
    if (end == p) return 0;
    return v;
}

// Builds the fields both public calls start from; type, imgURLs and logUrls are added later. With
// a description "slow" and app info texts "5.2" and "100", content becomes "slow
// version:5.2(100)". sendFeedback reads content and contact back as strings, so both must stay
// strings here.
json feedbackFields(const std::string& contact, const std::string& description) {
    return json{{"deviceId", ZMFunctionTools::singleDeviceManager().currentConnectDevice().device_id},
                {"contact", contact},
                {"content", description + " version:" + ZMFunctionTools::appInfoWithType(1) + "(" +
                                ZMFunctionTools::appInfoWithType(2) + ")"}};
}

// "http…/path?appId=…&timestamp=…" for a signed call made now.
std::string signedURL(const std::string& path, std::int64_t timestamp) {
    // Only the server and path go through urlEncode. The signed query is appended afterwards so
    // that its separators are not escaped.
    return ZMSDKTools::urlEncode(ZMHttpURL::proServersDomen() + path) + ZMHttpURL::signedQuery(timestamp);
}

// A cloud answer's triple as the page gets it.
void answer(const Reply& done, const ZMResponseInfoPtr& info) {
    done(info->responseCode(), info->responseData(), zm::transfer::replyMessage(info));
}

// The signed feedback request; a failed answer is logged before `done` gets it.
void postFeedback(const json& fields, ZMResponseBlock done) {
    // The time is taken once and used for both the query and the signature; two separate readings
    // could differ and the two would no longer match.
    const std::int64_t ts = ZMHttpURL::currentTimestamp();
    const std::string url = signedURL("/fixer/v1/user-feedback", ts);
    // The signature covers the feedback fields, so they must be complete before this call; logUrls
    // and imgURLs have to be set by then.
    ZMHttpRequest::proRequestURL(url, ZMHttpRequest::kPost, ZMHttpRequest::Params(fields),
                                 ZMHttpURL::signWithParams(fields, ts), {},
                                 [url, done = std::move(done)](const ZMResponseInfoPtr& info) {
                                     if (info->responseCode() != 0) zm::transfer::logFailedExchange(info, url);
                                     done(info);
                                 });
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    // Reads the whole file into memory. A file that cannot be opened gives an empty vector, not an
    // error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The values that must not leave the machine inside a zipped log.
std::vector<std::string> secretValues() {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    return {dm.accessToken(), dm.deviceToken(), dm.refreshToken(), ZMHttpURL::appKey()};
}

// Without logs this is one request. With logs it is a chain of three, each started in the callback
// of the one before: upload, feedback, log report. A failure of the zipping, the upload or the
// feedback ends the chain with that error; a failed log report does not.
void sendFeedback(json fields, bool sendLog, Reply done) {
    if (!done) done = [](std::int64_t, const json&, const std::string&) {};
    if (!sendLog) {
        postFeedback(fields, [done](const ZMResponseInfoPtr& info) { answer(done, info); });
        return;
    }
    const std::string cache = ZMFunctionTools::ourAppCacheArea();
    const std::vector<std::pair<std::string, std::string>> folders{
        {ZMFunctionTools::appLogPath(), cache + "/appLogPath.zip"},
        {ZMFunctionTools::qntLogPath(), cache + "/qntLogPath.zip"},
        {ZMFunctionTools::tutkLogPath(), cache + "/tutkLogPath.zip"}};
    std::vector<std::string> archives;
    for (const auto& [folder, archive] : folders) archives.push_back(archive);
    // Leftovers of an earlier run go first, so that nothing old is at the archive paths when
    // zipping starts.
    ZMFunctionTools::removeItemAtPaths(archives);
    const auto secrets = secretValues();
    std::vector<std::string> made;
    // A folder that cannot be zipped is left out and the others still go. If the second of three
    // fails, made holds the first and third, and realLog.zip is built from those two.
    for (const auto& [folder, archive] : folders)
        if (zm::transfer::zipFolderContents(folder, archive, secrets)) made.push_back(archive);
    const std::string realLog = cache + "/realLog.zip";
    ZMFunctionTools::removeItemAtPaths({realLog});
    const bool zipped = zm::transfer::zipFiles(made, realLog);
    // The folder archives are removed whether or not the combined zip was made. The combined one
    // is not in this list, as it is still to be read for the upload.
    ZMFunctionTools::removeItemAtPaths(archives);
    // When the combined zip fails nothing is sent, not even the text of the feedback; the page
    // gets -50001.
    if (!zipped) {
        done(-50001, nullptr, ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error"));
        return;
    }
    // The archive is read completely here, before the request starts, which is why the callback
    // can delete the file without regard to the outcome.
    const json upload{{"pemolUploadData", ZMHttpRequest::uploadData(fileBytes(realLog))}};
    // The signature is made without params here, unlike in postFeedback, but it still shares its
    // timestamp with the query.
    const std::int64_t ts = ZMHttpURL::currentTimestamp();
    const std::string uploadURL = signedURL("/fixer/v1/user-feedback/upload", ts);
    ZMHttpRequest::proRequestURL(
        uploadURL, ZMHttpRequest::kPost, ZMHttpRequest::Params(upload), ZMHttpURL::signWithParams(std::nullopt, ts), {},
        [fields = std::move(fields), done, realLog, uploadURL](const ZMResponseInfoPtr& uploaded) mutable {
            ZMFunctionTools::removeItemAtPaths({realLog});
            // Without a stored archive the feedback itself is not sent, and the page gets the
            // upload's answer.
            if (uploaded->responseCode() != 0) {
                zm::transfer::logFailedExchange(uploaded, uploadURL);
                answer(done, uploaded);
                return;
            }
            const json& data = uploaded->responseData();
            std::string ossPath;
            // The type checks keep an answer of another shape from throwing.
            if (data.is_object())
                if (auto it = data.find("ossPath"); it != data.end() && it->is_string()) ossPath = it->get<std::string>();
            fields["logUrls"] = json::array({ossPath});
            // Both texts are copied out for the last request, whose callback runs after this one
            // has returned.
            const std::string content = fields["content"].get<std::string>();
            const std::string contact = fields["contact"].get<std::string>();
            postFeedback(fields, [done, content, contact](const ZMResponseInfoPtr& sent) {
                // postFeedback has already logged this failure, so it is only passed on.
                if (sent->responseCode() != 0) {
                    answer(done, sent);
                    return;
                }
                // Tokens and device id are read again after two round trips, so the report carries
                // the values valid now, while the deviceId in the fields dates from the start.
                auto& dm = ZMFunctionTools::singleDeviceManager();
                const json report{{"kid", dm.deviceToken()}, {"description", content}, {"contact", contact}};
                // This call goes through requestURL without a signature and carries the access
                // token in the query. The two values are escaped on their own because they are
                // joined on after urlEncode.
                const std::string url = ZMSDKTools::urlEncode(ZMHttpURL::proServersDomen() +
                                                              "/gateway/api/fixer/v1/setLogReport") +
                                        "?accessToken=" + zm::net::queryValue(dm.accessToken()) +
                                        "&deviceId=" + zm::net::queryValue(dm.currentConnectDevice().device_id);
                ZMHttpRequest::requestURL(url, ZMHttpRequest::kPost, ZMHttpRequest::Params(report), {},
                                          [done, url](const ZMResponseInfoPtr& reported) {
                                              // The feedback has been accepted by now, so a failed
                                              // report is only logged and the page still gets 0.
                                              if (reported->responseCode() != 0)
                                                  zm::transfer::logFailedExchange(reported, url);
                                              done(0, json::object(), "");
                                          });
            });
        });
}

}  // namespace

void ZMFunctionTools::removeItemAtPaths(const std::vector<std::string>& paths) {
    std::error_code ec;
    for (const auto& p : paths) {
        // lstat looks at the item itself: a link to a folder is unlinked and its target stays.
        // Paths that do not exist are skipped, and failed removals are not reported.
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) std::filesystem::remove_all(p, ec);
        else ::unlink(p.c_str());
    }
}

void ZMFunctionTools::sendFeedbackWithContact(const std::string& contact, const std::string& description, bool sendLog,
                                              CommandReplyBlock responseBlock) {
    sendFeedback(feedbackFields(contact, description), sendLog, std::move(responseBlock));
}

void ZMFunctionTools::userSendFeedbackWithContact(const std::string& contact, const std::string& description,
                                                  bool sendLog, const std::optional<std::string>& type,
                                                  CommandReplyBlock responseBlock) {
    json fields = feedbackFields(contact, description);
    fields["type"] = integerValue(type);
    json urls = json::array();
    // Only uploads that already have a stored path are included. One that is still running or has
    // failed has an empty path and is left out; nothing waits for it.
    if (auto table = feedbackUploadImgsDic())
        for (const auto& [key, record] : table->records)
            if (!record.remoteFilePath.empty()) urls.push_back(record.remoteFilePath);
    // Without pictures the imgURLs key is absent rather than an empty array.
    if (!urls.empty()) fields["imgURLs"] = std::move(urls);
    sendFeedback(std::move(fields), sendLog, std::move(responseBlock));
}
