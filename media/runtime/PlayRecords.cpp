// Where the user left each movie: at most 50 records in memory, written to the user defaults as a whole.
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <glib.h>

namespace {

constexpr const char* kRecordKey = "MVMoviePlayRecordKey";
constexpr std::size_t kCapacity = 50;

// A movie without a path is kept under the empty key.
std::string recordKey(const std::string& path) { return path.empty() ? std::string() : ZMSDKTools::md5ForString(path); }

}  // namespace

// Loads the stored records on first use; the other record methods go through here, so none of them
// works on an unloaded store. A stored value that is not an object is replaced by an empty one.
ZMFunctionTools::json& ZMFunctionTools::playerRecordsDic() {
    if (!playerRecordsLoaded_) {
        playerRecordsLoaded_ = true;
        json stored = zm::platform::UserDefaults::standard().objectForKey(kRecordKey);
        playerRecordsDic_ = stored.is_object() ? stored : json::object();
        // This branch sits inside the first load, so the shared instance registers its save at
        // termination once. Another instance can load records without setting up such a save.
        if (this == &sharePlayRecordHandle())
            zm::platform::NotificationCenter::defaultCenter().addObserver(
                "NSApplicationWillTerminateNotification",
                [](const zm::platform::Notification&) { sharePlayRecordHandle().appWillTerminate(); });
    }
    return playerRecordsDic_;
}

void ZMFunctionTools::setPlayerRecordsDic(const json& records) {
    // Marks the store as loaded, so a later access does not overwrite the given records with those
    // from the user defaults.
    playerRecordsLoaded_ = true;
    playerRecordsDic_ = records.is_object() ? records : json::object();
}

void ZMFunctionTools::savePlayRecordToMemory(std::uint64_t time, double position, const std::string& forFilePath) {
    json& store = playerRecordsDic();
    store[recordKey(forFilePath)] =
        json{{"recordTime", time}, {"recordPosition", position}, {"addTime", g_get_real_time() / 1e6}};
    // Saving for a known path replaces its record and leaves the size alone. A new path adds one,
    // so at 51 records removing the one with the smallest addTime brings the store back to 50.
    if (store.size() <= kCapacity) return;
    auto oldest = store.end();
    double oldestTime = 0;
    for (auto it = store.begin(); it != store.end(); ++it) {
        // A record that is not an object, or has no numeric addTime, counts as time 0 and so goes
        // before the dated ones.
        const json& added = it.value().is_object() ? it.value().value("addTime", json(0.0)) : json(0.0);
        const double t = added.is_number() ? added.get<double>() : 0.0;
        if (oldest == store.end() || t < oldestTime) {
            oldest = it;
            oldestTime = t;
        }
    }
    store.erase(oldest);
}

std::optional<ZMFunctionTools::json> ZMFunctionTools::acquirePlayRecordInfoWithFilePath(const std::string& path) {
    json& store = playerRecordsDic();
    auto it = store.find(recordKey(path));
    // A malformed entry is reported like a missing one, so callers get either an object or
    // nothing.
    if (it == store.end() || !it->is_object()) return std::nullopt;
    return *it;
}

void ZMFunctionTools::removePlayRecordWithFilePath(const std::string& path) {
    json& store = playerRecordsDic();
    if (store.empty()) return;
    // Changes the memory copy; the user defaults follow when realSaveAllRecord next writes the
    // whole store.
    store.erase(recordKey(path));
}

void ZMFunctionTools::realSaveAllRecord() {
    // Reading through playerRecordsDic() loads the stored records first if nothing has used them
    // yet, so a save without earlier access does not write an empty store over them.
    zm::platform::UserDefaults::standard().setObject(kRecordKey, playerRecordsDic());
}

void ZMFunctionTools::appWillTerminate() { realSaveAllRecord(); }
