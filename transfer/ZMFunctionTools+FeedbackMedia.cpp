// Feedback media uploads: a picture or movie picked on the desktop window and uploaded at once to the cloud's
// feedback upload; the feedback page polls the table of uploads by task key and may cancel one. Main thread only.
#include "core/ZMFunctionTools.h"

#include "core/ZMSDKTools.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "transfer/FeedbackMedia.h"
#include "transfer/PickedFile.h"
#include "transfer/ReplyText.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace {

using json = ZMFunctionTools::json;
using zm::transfer::FeedbackMediaRecord;

std::string text(const char* key) { return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key); }

// The comparison is exact, so startUpload passes the extension already lowered.
bool isMovie(const std::string& extension) {
    const auto& movies = ZMSDKTools::movieExtensions();
    return std::find(movies.begin(), movies.end(), extension) != movies.end();
}

// The panel's types (pictures, camera raw pictures and movies) as file name extensions.
std::vector<std::string> mediaExtensions() {
    // Starts from a copy of the picture list and adds the movie types not yet in it, so a type
    // named in both lists appears once.
    std::vector<std::string> list = zm::transfer::pictureExtensions();
    for (const auto& m : ZMSDKTools::movieExtensions())
        if (std::find(list.begin(), list.end(), m) == list.end()) list.push_back(m);
    return list;
}

// The stored progress, refreshed from the running task's bytes sent.
void refreshProgress(FeedbackMediaRecord& r) {
    // A finished upload has no task, so the 100 or 0 its answer stored is kept.
    if (!r.task) return;
    const std::int64_t sent = r.task->countOfBytesSent();
    const std::int64_t expected = r.task->countOfBytesExpectedToSend();
    // Without a known length the stored value stays.
    if (sent <= 0 || expected <= 0) return;
    // Rounded down: 1,500,000 of 4,000,000 bytes give 37.5 and so 37. The value can reach 100
    // while the cloud's answer is still pending, so taskStatus and not progress tells that an
    // upload is done.
    const float share = static_cast<float>(static_cast<double>(sent * 100) / static_cast<double>(expected));
    r.progress = static_cast<int>(std::floor(share));
}

// The state the page polls. The upload's answer sets taskStatus to 1 on success and to -1 on
// failure, the latter with errMsg.
json stateOf(const std::string& key, const FeedbackMediaRecord& r) {
    return json{{"taskStatus", r.taskStatus}, {"progress", r.progress},       {"errMsg", r.errMsg},
                {"remoteFilePath", r.remoteFilePath}, {"taskKey", key}, {"type", r.type}};
}

// Answers the page as soon as the upload has started, with the task key only. How the upload ends
// is written to its record, and the page learns it by polling.
void startUpload(const std::string& path, const ZMFunctionTools::CommandReplyBlock& reply) {
    std::vector<std::uint8_t> bytes;
    // An unreadable or too large file is answered here, before any request is made or any record
    // is stored.
    switch (zm::transfer::readPickedFile(path, ZMFunctionTools::kMaxFeedbackMediaBytes, bytes)) {
    case zm::transfer::ReadResult::Unreadable: reply(-20011, json::object(), text("file_not_exist")); return;
    case zm::transfer::ReadResult::TooLarge: reply(-20007, json::object(), text("file_size_more_than_30M")); return;
    case zm::transfer::ReadResult::Ok: break;
    }
    const std::string extension = zm::transfer::lowerExtension(path);
    const std::int64_t ts = ZMHttpURL::currentTimestamp();
    // The time is part of the key, so picking the same file again later gives a new record:
    // "/a/b.jpg" at 1700000000 is hashed as "/a/b.jpg_1700000000". The same timestamp also goes
    // into the query and the signature.
    const std::string key = ZMSDKTools::md5ForString(path + "_" + std::to_string(ts));
    const std::string url = ZMSDKTools::urlEncode(ZMHttpURL::proServersDomen() + "/fixer/v1/user-feedback/upload") +
                            ZMHttpURL::signedQuery(ts);
    const json params{{"pemolUploadData", ZMHttpRequest::uploadData(std::move(bytes))}, {"extension", extension}};
    // The answer changes only the record of its own upload: a later pick under the same key has its own.
    auto self = std::make_shared<std::weak_ptr<ZMHttpTask>>();
    // The task exists only once this call returns, so the callback reaches it through self, which
    // is filled afterwards. The pointer in it is weak so that the callback does not keep its own
    // task alive.
    ZMHttpTaskPtr task = ZMHttpRequest::proRequestURL(
        url, ZMHttpRequest::kPost, ZMHttpRequest::Params(params), ZMHttpURL::signWithParams(std::nullopt, ts), {},
        [key, url, self](const ZMResponseInfoPtr& info) {
            const std::int64_t code = info->responseCode();
            if (code != 0) zm::transfer::logFailedExchange(info, url);
            auto table = ZMFunctionTools::shareFunctionTools().feedbackUploadImgsDic();
            FeedbackMediaRecord* r = table ? table->find(key) : nullptr;
            // Answers for a cancelled upload, a closed page or a replaced record stop here and
            // change nothing. A failure has been logged before this check.
            if (!r || !r->task || r->task != self->lock()) return;
            // Dropping the task marks the upload as ended; refreshProgress then no longer
            // overwrites the progress set below.
            r->task.reset();
            if (code != 0) {
                r->taskStatus = -1;
                r->errMsg = zm::transfer::replyMessage(info);
                r->progress = 0;
                return;
            }
            r->taskStatus = 1;
            const json& data = info->responseData();
            r->remoteFilePath.clear();
            if (data.is_object())
                if (auto it = data.find("ossPath"); it != data.end() && it->is_string())
                    r->remoteFilePath = it->get<std::string>();
            r->progress = 100;
        });
    // No task means no record, so the page gets an error and no key to poll.
    if (!task) {
        reply(-99999, json::object(), text("unknow_error"));
        return;
    }
    *self = task;
    if (auto table = ZMFunctionTools::shareFunctionTools().feedbackUploadImgsDic()) {
        FeedbackMediaRecord record;
        record.task = task;
        // 1 stands for a movie, 0 for any other picked file.
        record.type = isMovie(extension) ? 1 : 0;
        // g_get_real_time counts microseconds, so this is seconds with a fraction:
        // 1,700,000,000,500,000 becomes 1700000000.5. The progress list is sorted by it.
        record.addTime = static_cast<double>(g_get_real_time()) / G_USEC_PER_SEC;
        table->put(key, std::move(record));
    }
    reply(0, json{{"taskKey", key}}, "");
}

// Calling an empty std::function throws, so a missing block is replaced by one that does nothing.
ZMFunctionTools::CommandReplyBlock orNothing(ZMFunctionTools::CommandReplyBlock b) {
    if (b) return b;
    return [](std::int64_t, const json&, const std::string&) {};
}

}  // namespace

void ZMFunctionTools::userEnterFeedbackPageWithResponseBlock(CommandReplyBlock responseBlock) {
    // Uploads left from an earlier visit are cancelled and the table is used again; a new one is
    // made only when there is none.
    if (auto table = feedbackUploadImgsDic()) table->cancelAll();
    else setFeedbackUploadImgsDic(std::make_shared<zm::transfer::FeedbackMediaTable>());
    orNothing(std::move(responseBlock))(0, json::object(), "");
}

void ZMFunctionTools::userExistFeedbackPageWithResponseBlock(CommandReplyBlock responseBlock) {
    if (auto table = feedbackUploadImgsDic()) {
        // The table is detached before its tasks are cancelled, so an answer arriving from then on
        // finds no table and is dropped. The local pointer keeps the table alive for cancelAll.
        setFeedbackUploadImgsDic(nullptr);
        table->cancelAll();
    }
    orNothing(std::move(responseBlock))(0, json::object(), "");
}

void ZMFunctionTools::userUploadFeedbackMediaWithResponseBlock(CommandReplyBlock responseBlock) {
    auto reply = orNothing(std::move(responseBlock));
    // The same reply is handed to the picking step and to startUpload.
    zm::transfer::pickOneFile(mediaExtensions(), reply, [reply](const std::string& path) { startUpload(path, reply); });
}

void ZMFunctionTools::userUploadFeedbackMediaProgressWithTaskKey(const std::string& taskKey,
                                                                 CommandReplyBlock responseBlock) {
    auto reply = orNothing(std::move(responseBlock));
    auto table = feedbackUploadImgsDic();
    // With a key the answer is an array of that one upload, without addTime; an unknown key, or no
    // table, gives -50002 and an empty array. Without a key all uploads are listed, and having
    // none is no error.
    if (!taskKey.empty()) {
        FeedbackMediaRecord* r = table ? table->find(taskKey) : nullptr;
        if (!r) {
            reply(-50002, json::array(), localizedStringFromKeyString("unknow_error"));
            return;
        }
        refreshProgress(*r);
        reply(0, json::array({stateOf(taskKey, *r)}), "");
        return;
    }
    // These pointers lead into the table's own records, so the table must not change until the
    // list below is built.
    std::vector<std::pair<const std::string*, FeedbackMediaRecord*>> all;
    if (table)
        for (auto& [key, record] : table->records) {
            refreshProgress(record);
            all.emplace_back(&key, &record);
        }
    // Oldest first; uploads with equal times keep the order they have in the table.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second->addTime < b.second->addTime; });
    json list = json::array();
    for (const auto& [key, record] : all) {
        json state = stateOf(*key, *record);
        state["addTime"] = record->addTime;
        list.push_back(std::move(state));
    }
    reply(0, list, "");
}

void ZMFunctionTools::userCancelFeedbackMediaWithTaskKey(const std::string& taskKey, CommandReplyBlock responseBlock) {
    if (auto table = feedbackUploadImgsDic()) {
        if (FeedbackMediaRecord* r = table->find(taskKey)) {
            // The task is copied out first because erase destroys the record r points to.
            // Cancelling after the erase means that an answer caused by the cancel finds no
            // record.
            auto task = r->task;
            table->erase(taskKey);
            if (task) task->cancel();
        }
    }
    // An unknown key or a missing table is answered with 0 as well.
    orNothing(std::move(responseBlock))(0, json::object(), "");
}
