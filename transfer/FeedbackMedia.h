#pragma once
// The feedback media upload table: one record per upload by its task key, in the order they were added.
#include "core/net/ZMHttpRequest.h"

#include <string>
#include <utility>
#include <vector>

namespace zm::transfer {

struct FeedbackMediaRecord {
    ZMHttpTaskPtr task;  // while the upload runs
    int taskStatus = 0;  // 0 running, 1 finished, -1 failed
    int progress = 0;    // percent
    std::string errMsg;
    std::string remoteFilePath;
    int type = 0;        // 1 a movie, 0 a picture
    double addTime = 0;  // seconds since 1970
};

struct FeedbackMediaTable {
    std::vector<std::pair<std::string, FeedbackMediaRecord>> records;

    FeedbackMediaRecord* find(const std::string& key) {
        for (auto& [k, r] : records)
            if (k == key) return &r;
        return nullptr;
    }
    // A record under a key that is there replaces it.
    void put(const std::string& key, FeedbackMediaRecord record) {
        if (auto* r = find(key)) *r = std::move(record);
        else records.emplace_back(key, std::move(record));
    }
    bool erase(const std::string& key) {
        for (auto it = records.begin(); it != records.end(); ++it)
            if (it->first == key) {
                records.erase(it);
                return true;
            }
        return false;
    }
    // Cancels every running upload and forgets every record.
    void cancelAll() {
        auto old = std::move(records);
        records.clear();
        for (auto& [k, r] : old)
            if (r.task) r.task->cancel();
    }
};

}  // namespace zm::transfer
