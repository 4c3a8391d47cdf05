#pragma once
// Client of the transfer middleware that the peer-to-peer engine's local server hosts on 127.0.0.1: one
// operation per middleware operation, no state of its own. Every request carries the key header of our server
// on its port (the server refuses requests without it); to a port where no server of ours listens nothing is
// sent, and the completion gets kNoServer. Any thread may call; completions run on the main thread.
#include "core/net/ZMResponseInfo.h"
#include "transfer/ZMTransmitTaskModel.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class ZMDataTranmitManager {
public:
    using json = nlohmann::ordered_json;
    // What a successful get_list reply carries in place of its data (ZMResponseInfo::responseRecord).
    using TaskList = std::vector<ZMTransmitTaskModel>;

    // No request carries more task items than this.
    static constexpr std::size_t kMaxBatchItems = 1000;

    // "http://127.0.0.1:<port>/middleware/transfer/v1/task?opt=<operation>"
    static std::string middlewareUrl(const std::string& port, const std::string& operation);
    // Client-made code of a request to a port where no server of ours listens (the module is not started).
    static constexpr std::int64_t kNoServer = -30002;

    // The headers every middleware request to `port` carries; empty when no server of ours listens there.
    static std::map<std::string, std::string> middlewareHeaders(const std::string& port);

    void useNetworkApiSetDeviceInfoWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                      ZMResponseBlock completion) const;
    // "init": the endpoint and token the middleware transfers with.
    void useNetworkApiRecoverUpDownloadTaskWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                              ZMResponseBlock completion) const;
    // "deinit": sent without a body whatever the request object holds.
    void useNetworkApiInterruptUpDownloadTaskWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                                ZMResponseBlock completion) const;
    // "get_list": on code 0 with a non-empty "task_list" the reply's data is replaced by a TaskList record;
    // otherwise the reply has no data.
    void useNetworkApiAcquireUpDownloadTaskListWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                                  ZMResponseBlock completion) const;
    // "add" in batches of at most 1,000 items, one after another. The completion runs once: with the first
    // failed batch's reply when a batch failed, else with the last batch's reply. No records: no request, and
    // the completion gets code 0 with an empty object.
    void useNetworkApiAddUpDownloadTaskWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                          const std::vector<ZMTransmitTaskModel>& srcFiles,
                                                          ZMResponseBlock completion) const;
    void useNetworkApiStartUpDownloadTaskWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                            ZMResponseBlock completion) const;
    void useNetworkApiStopUpDownloadTaskWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                           ZMResponseBlock completion) const;
    void useNetworkApiCleanUpDownloadTaskWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                            ZMResponseBlock completion) const;
    void useNetworkApiRetryUpDownloadTaskWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                            ZMResponseBlock completion) const;
    void useNetworkApiDeleteUpDownloadTaskWithQNTLibHttpPort(const std::string& port, const json& requestParams,
                                                             ZMResponseBlock completion) const;

    // Device-side copy and move (task types 3 and 4) through the cloud gateway.
    void useNetworkApiAddCopyMoveTasks(const std::vector<ZMTransmitTaskModel>& tasks, ZMResponseBlock completion) const;

    // Sends batch `sendIndex` and, on its reply, the next one; the last reply (or the first failure) goes to
    // the completion.
    void blockAddUploadDownloadWithRequestArray(std::vector<json> requestArray, std::size_t sendIndex,
                                                const std::string& port, ZMResponseBlock completion) const;

    // The batch requests for `srcFiles`: copies of `requestParams` with their own "task_list".
    static std::vector<json> addBatches(const json& requestParams, const std::vector<ZMTransmitTaskModel>& srcFiles);
    // The records of a get_list reply's data, in order (none when "task_list" is missing or not a list; a row
    // that is not an object is left out, rather than read as a running task).
    static TaskList taskListFromData(json&& data);
    static ZMTransmitTaskModel taskFromRow(json&& row);

private:
    void send(const std::string& port, const char* operation, const json& requestParams,
              ZMResponseBlock completion) const;
};
