/*
 * Turns transfer operations into HTTP POST requests and the replies into task models. Nearly all
 * of them go to a transfer service on the loopback interface: send() checks the port, fetches the
 * request key for it, posts the JSON parameters and hands the reply to the caller's completion.
 * Adding tasks takes a longer path, where the file list is cut into batches that share one
 * AddChain and go out one after another, ending in a single answer. Copy and move tasks bypass the
 * local service and go to the gateway with the session's token and device id. Reading a task list
 * consumes the reply's JSON, moving its strings into the models.
 */
#include "transfer/ZMDataTranmitManager.h"

#include "core/JsonValues.h"
#include "core/ZMFunctionTools.h"
#include "core/net/QueryValue.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/Scheduler.h"
#include "platform/engines/ZMQNTEngine.h"

#include <memory>

namespace {

using json = ZMDataTranmitManager::json;

std::int32_t int32Of(const json& v) { return static_cast<std::int32_t>(zm::jsonv::integer(v)); }

// A text member moved out of the row (the row is consumed); absent when the row has no such member.
std::optional<std::string> takeText(json& row, const char* key) {
    // Only the value is moved, so the member itself stays in the row with an unspecified text.
    // Each key can therefore be taken once per row.
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return std::move(it->get_ref<std::string&>());
    // A member that is neither null nor a string, such as a number, is converted to text instead
    // of being treated as absent.
    return zm::jsonv::text(*it);
}

const json& at(const json& row, const char* key) { return zm::jsonv::member(row, key); }

// Covers the half-open range from begin up to but not including end, so neighbouring batches can
// share a bound without repeating a file. The caller keeps end within the size of the list, since
// the indexing is unchecked. A file without a source path is still listed, with an empty path.
json taskItems(const std::vector<ZMTransmitTaskModel>& files, std::size_t begin, std::size_t end) {
    json list = json::array();
    for (std::size_t i = begin; i < end; ++i)
        list.push_back(json{{"path", files[i].srcPath().value_or("")}, {"is_dir", files[i].sourceFileIsDir() ? 1 : 0}});
    return list;
}

// Stands in for a server's reply when there was nothing to send. The data is an empty object, so a
// completion that looks into it finds an object and not null.
ZMResponseInfoPtr emptySuccess() {
    auto info = std::make_shared<ZMResponseInfo>();
    info->setResponseData(json::object());
    return info;
}

}  // namespace

// The operation is put into the query as it stands, so it has to be a plain word such as "start"
// or "get_list".
std::string ZMDataTranmitManager::middlewareUrl(const std::string& port, const std::string& operation) {
    return "http://127.0.0.1:" + port + "/middleware/transfer/v1/task?opt=" + operation;
}

// An empty map is the signal that no request may be sent: it comes back for a malformed port as
// well as for a port the engine has no key for. Callers test for it before they build a request.
std::map<std::string, std::string> ZMDataTranmitManager::middlewareHeaders(const std::string& port) {
    // These checks have to come before std::stoi, which throws on text without digits and on
    // overflow. "80a" and "123456" are refused here, while five digits at most always fit an int.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return {};
    const std::string key = ZMQNTEngine::requestKey(std::stoi(port));
    if (key.empty()) return {};
    return {{ZMQNTEngine::kRequestKeyHeader, key}};
}

namespace {

// Answers, without sending anything, a request to a port where no server of ours listens: whoever holds it
// gets neither the key nor the user's data, and no task counts as added.
bool answeredWithoutServer(const std::map<std::string, std::string>& headers, ZMResponseBlock& completion) {
    // The completion is moved from only when the answer is true. On false it is untouched, and the
    // caller goes on to use it for the real request.
    if (!headers.empty()) return false;
    zm::platform::postToMain([completion = std::move(completion)] {
        auto info = std::make_shared<ZMResponseInfo>();
        info->setResponseCode(ZMDataTranmitManager::kNoServer);
        info->setResponseMessage(ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("local_server_http_opening"));
        if (completion) completion(info);
    });
    return true;
}

}  // namespace

// Common path of the single-request operations. The completion gets exactly one of two answers:
// the kNoServer reply made here, or the reply to the request.
void ZMDataTranmitManager::send(const std::string& port, const char* operation, const json& requestParams,
                                ZMResponseBlock completion) const {
    auto headers = middlewareHeaders(port);
    if (answeredWithoutServer(headers, completion)) return;
    // Null, an array or any other non-object is replaced by {}, so the request always carries an
    // object.
    json params = requestParams.is_object() ? requestParams : json::object();
    ZMHttpRequest::requestURL(middlewareUrl(port, operation), ZMHttpRequest::kPost, ZMHttpRequest::Params(std::move(params)),
                              std::move(headers), [completion = std::move(completion)](const ZMResponseInfoPtr& info) {
                                  // An empty std::function throws when it is called, so callers
                                  // may pass no completion only because of this test.
                                  if (completion) completion(info);
                              });
}

void ZMDataTranmitManager::useNetworkApiSetDeviceInfoWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                                        ZMResponseBlock completion) const {
    send(port, "set_device_info", requestParams, std::move(completion));
}

void ZMDataTranmitManager::useNetworkApiRecoverUpDownloadTaskWithQNTLibHttpPort(const std::string& port,
                                                                                const json& requestParams,
                                                                                ZMResponseBlock completion) const {
    send(port, "init", requestParams, std::move(completion));
}

// The parameters are accepted for the sake of a uniform signature but ignored: the request always
// carries an empty object.
void ZMDataTranmitManager::useNetworkApiInterruptUpDownloadTaskWithQNTLibHttpPort(const std::string& port, const json&,
                                                                                  ZMResponseBlock completion) const {
    send(port, "deinit", json::object(), std::move(completion));
}

void ZMDataTranmitManager::useNetworkApiAcquireUpDownloadTaskListWithQNTLibHttpPort(const std::string& port,
                                                                                    const json& requestParams,
                                                                                    ZMResponseBlock completion) const {
    // Wraps the caller's completion so that the raw rows are replaced by task models before the
    // caller sees the reply.
    send(port, "get_list", requestParams, [completion = std::move(completion)](const ZMResponseInfoPtr& info) {
        TaskList tasks;
        // Rows are parsed only on code 0. A failed reply leaves the list empty and keeps its own
        // code for the caller.
        if (info->responseCode() == 0) tasks = taskListFromData(std::move(info->mutableResponseData()));
        // The strings have been moved out of this data by now, so it is dropped rather than passed
        // on half emptied.
        info->clearResponseData();
        // The record is set only for a non-empty list. A caller must therefore take a missing
        // record together with code 0 as "no tasks", not as a failure.
        if (!tasks.empty()) info->setResponseRecord(std::move(tasks));
        if (completion) completion(info);
    });
}

void ZMDataTranmitManager::useNetworkApiStartUpDownloadTaskWithQNTLibHttpPort(const std::string& port,
                                                                              const json& requestParams,
                                                                              ZMResponseBlock completion) const {
    send(port, "start", requestParams, std::move(completion));
}

void ZMDataTranmitManager::useNetworkApiStopUpDownloadTaskWithQNTLibHttpPort(const std::string& port,
                                                                             const json& requestParams,
                                                                             ZMResponseBlock completion) const {
    send(port, "stop", requestParams, std::move(completion));
}

void ZMDataTranmitManager::useNetworkApiCleanUpDownloadTaskWithQNTLibHttpPort(const std::string& port,
                                                                              const json& requestParams,
                                                                              ZMResponseBlock completion) const {
    send(port, "clear", requestParams, std::move(completion));
}

void ZMDataTranmitManager::useNetworkApiRetryUpDownloadTaskWithQNTLibHttpPort(const std::string& port,
                                                                              const json& requestParams,
                                                                              ZMResponseBlock completion) const {
    send(port, "retry", requestParams, std::move(completion));
}

void ZMDataTranmitManager::useNetworkApiDeleteUpDownloadTaskWithQNTLibHttpPort(const std::string& port,
                                                                               const json& requestParams,
                                                                               ZMResponseBlock completion) const {
    send(port, "del", requestParams, std::move(completion));
}

// Each batch is a full copy of the parameters with its own slice of the files, so it can be sent
// on its own. If the bound were 100, 250 files would give batches of 100, 100 and 50. No files
// give no batches.
std::vector<json> ZMDataTranmitManager::addBatches(const json& requestParams,
                                                   const std::vector<ZMTransmitTaskModel>& srcFiles) {
    std::vector<json> batches;
    const json base = requestParams.is_object() ? requestParams : json::object();
    for (std::size_t begin = 0; begin < srcFiles.size(); begin += kMaxBatchItems) {
        json batch = base;
        // A "task_list" already present in the parameters is overwritten. std::min shortens the
        // last slice to the files that remain.
        batch["task_list"] = taskItems(srcFiles, begin, std::min(srcFiles.size(), begin + kMaxBatchItems));
        batches.push_back(std::move(batch));
    }
    return batches;
}

void ZMDataTranmitManager::useNetworkApiAddUpDownloadTaskWithQNTLibHttpPort(const std::string& port,
                                                                            const json& requestParams,
                                                                            const std::vector<ZMTransmitTaskModel>& srcFiles,
                                                                            ZMResponseBlock completion) const {
    std::vector<json> batches = addBatches(requestParams, srcFiles);
    // With no files nothing is sent and the port is not even looked at; the caller gets a success,
    // through the main queue like the answer for a missing server.
    if (batches.empty()) {
        zm::platform::postToMain([completion = std::move(completion)] {
            if (completion) completion(emptySuccess());
        });
        return;
    }
    blockAddUploadDownloadWithRequestArray(std::move(batches), 0, port, std::move(completion));
}

namespace {

// The chain of one batched add: the batches, where it stands and the first failure seen.
struct AddChain {
    // Stays unchanged while the chain runs, because sendBatch finds its place by index.
    std::vector<json> batches;
    std::string port;
    // Moved out when the chain ends, so it can run only once.
    ZMResponseBlock completion;
    // Null as long as every batch has succeeded; a later failure does not replace the first.
    ZMResponseInfoPtr firstFailure;
};

// Sends one batch and continues from its reply, so a batch goes out only after the one before it
// was answered and the files keep their order. The callbacks hold the shared pointer, which keeps
// the chain alive between replies. The index must be below the number of batches.
void sendBatch(const std::shared_ptr<AddChain>& chain, std::size_t index) {
    const json& body = chain->batches[index];
    // The key is fetched anew for each batch, since the server may have stopped while the previous
    // one was under way.
    auto headers = ZMDataTranmitManager::middlewareHeaders(chain->port);
    if (headers.empty()) {
        // Our server went away between batches: the rest are not added, and the answer says so.
        ZMResponseBlock failed = [chain](const ZMResponseInfoPtr& info) {
            // A failure reported earlier by the server wins over the missing-server answer, as it
            // came first.
            auto completion = std::move(chain->completion);
            if (completion) completion(chain->firstFailure ? chain->firstFailure : info);
        };
        answeredWithoutServer(headers, failed);
        return;
    }
    ZMHttpRequest::requestURL(ZMDataTranmitManager::middlewareUrl(chain->port, "add"), ZMHttpRequest::kPost,
                              ZMHttpRequest::Params(body), std::move(headers),
                              [chain, index](const ZMResponseInfoPtr& info) {
                                  // A failed batch does not stop the chain. If the second of three
                                  // fails, the third is still sent and the caller gets the
                                  // second's reply; files of the other batches may well have been
                                  // added.
                                  if (info->responseCode() != 0 && !chain->firstFailure) chain->firstFailure = info;
                                  if (index + 1 < chain->batches.size()) {
                                      sendBatch(chain, index + 1);
                                      return;
                                  }
                                  auto completion = std::move(chain->completion);
                                  // When all batches succeeded, the caller sees only the last
                                  // one's reply.
                                  if (completion) completion(chain->firstFailure ? chain->firstFailure : info);
                              });
}

}  // namespace

// Sending starts at sendIndex and earlier entries are skipped: index 1 of three batches sends the
// second and third.
void ZMDataTranmitManager::blockAddUploadDownloadWithRequestArray(std::vector<json> requestArray, std::size_t sendIndex,
                                                                  const std::string& port,
                                                                  ZMResponseBlock completion) const {
    // Keeps sendBatch's index in range; an empty array or a start past the end counts as success
    // with nothing to do.
    if (sendIndex >= requestArray.size()) {
        zm::platform::postToMain([completion = std::move(completion)] {
            if (completion) completion(emptySuccess());
        });
        return;
    }
    auto chain = std::make_shared<AddChain>();
    chain->batches = std::move(requestArray);
    chain->port = port;
    chain->completion = std::move(completion);
    sendBatch(chain, sendIndex);
}

// All tasks travel in one request, without batching.
void ZMDataTranmitManager::useNetworkApiAddCopyMoveTasks(const std::vector<ZMTransmitTaskModel>& tasks,
                                                         ZMResponseBlock completion) const {
    auto& dm = ZMDeviceManager::shareDeviceManager();
    const std::string url = ZMHttpURL::proServersDomen() + "/gateway/api/v1/basic/task/add_task?accessToken=" +
                            zm::net::queryValue(dm.accessToken()) +
                            "&deviceId=" + zm::net::queryValue(dm.currentConnectDevice().device_id);
    // The member names differ from those in taskItems: the gateway is given "srcPath" and "isDir",
    // the local service "path" and "is_dir".
    json fileList = json::array();
    for (const auto& t : tasks)
        fileList.push_back(json{{"srcPath", t.srcPath().value_or("")}, {"isDir", t.sourceFileIsDir() ? 1 : 0}});
    json body{{"kid", dm.deviceToken()}, {"fileList", std::move(fileList)}};
    // Title, destination, user and type are sent once for the whole request and taken from the
    // first task, so the tasks passed together must agree on them. For an empty list these members
    // are left out, but the request is still sent.
    if (!tasks.empty()) {
        const auto& first = tasks.front();
        body["title"] = first.title().value_or("");
        body["desPath"] = first.desPath().value_or("");
        body["userId"] = first.userId().value_or("");
        body["type"] = first.taskType();
    }
    body["strategy"] = 2;
    ZMHttpRequest::requestURL(url, ZMHttpRequest::kPost, ZMHttpRequest::Params(std::move(body)), {},
                              [completion = std::move(completion)](const ZMResponseInfoPtr& info) {
                                  if (completion) completion(info);
                              });
}

// A row that is not an object gives a default-constructed model. The row is taken by rvalue
// because its texts are moved out, so it must not be read again afterwards.
ZMTransmitTaskModel ZMDataTranmitManager::taskFromRow(json&& row) {
    ZMTransmitTaskModel t;
    if (!row.is_object()) return t;
    t.setTaskId(int32Of(at(row, "id")));
    t.setFileName(takeText(row, "task_name"));
    t.setSrcPath(takeText(row, "src"));
    t.setDesPath(takeText(row, "des"));
    // Only the number 1 marks a folder; any other value counts as a file.
    t.setSourceFileIsDir(zm::jsonv::integer(at(row, "is_dir")) == 1);
    t.setTaskStatus(static_cast<std::uint64_t>(zm::jsonv::integer(at(row, "status"))));
    t.setErrorCode(int32Of(at(row, "err_no")));
    // Every non-zero type is folded into 1, so a row with type 3 reads as 1.
    t.setTaskType(zm::jsonv::integer(at(row, "type")) == 0 ? 0 : 1);
    t.setCompleted_bytes(zm::jsonv::unsignedInteger(at(row, "completed_size")));
    t.setTotal_bytes(zm::jsonv::unsignedInteger(at(row, "total_size")));
    t.setCompleted_fileCount(int32Of(at(row, "completed_files")));
    t.setTotal_fileCount(int32Of(at(row, "total_files")));
    t.setCompleted_time(zm::jsonv::integer(at(row, "completed_date")));
    t.setSpeed(static_cast<std::uint32_t>(zm::jsonv::unsignedInteger(at(row, "speed"))));
    return t;
}

// Data without a "task_list" array gives an empty list, not an error, so a caller cannot tell it
// from a list with no tasks.
ZMDataTranmitManager::TaskList ZMDataTranmitManager::taskListFromData(json&& data) {
    TaskList tasks;
    if (!data.is_object()) return tasks;
    auto it = data.find("task_list");
    if (it == data.end() || !it->is_array()) return tasks;
    tasks.reserve(it->size());
    // Iterates by mutable reference so that each row can be moved from; the order of the rows is
    // kept.
    for (auto& row : *it)
        if (row.is_object()) tasks.push_back(taskFromRow(std::move(row)));  // anything else is no task
    return tasks;
}
