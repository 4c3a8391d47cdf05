// The viewer's data source against the simulated cloud: records, the delete through the recycle task with its
// capped poll on the virtual clock, and the close that stops it.
#include "core/DeviceTestFixture.h"
#include "core/Records.h"
#include "photo/RBNewPhotoController.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using zm::test::DeviceTest;

namespace {

struct Result {
    int calls = 0;
    bool ok = false;
};

class PhotoDataSourceTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        useDevice(false, true);
        tools().allPhotos().clear();
    }
    void TearDown() override {
        tools().newShowVCWillClose(nullptr);
        tools().allPhotos().clear();
        sim().clearFaults();
        DeviceTest::TearDown();
    }
    std::shared_ptr<ZMFileInfo> add(const std::string& originalPath) {
        auto e = std::make_shared<ZMFileInfo>();
        e->name = fs::path(originalPath).filename().string();
        e->original_path = originalPath;
        e->path = "http://device.example/" + e->name;
        e->size = 1234;
        tools().allPhotos().push_back(e);
        return e;
    }
    std::function<void(bool)> collect(Result& r) {
        return [&r](bool ok) {
            ++r.calls;
            r.ok = ok;
        };
    }
    // Lets real replies arrive and moves the virtual clock on in small steps until `pred` holds.
    bool runUntil(const std::function<bool()>& pred, double virtualSeconds, double step = 0.25) {
        for (double t = 0; t <= virtualSeconds; t += step) {
            if (zm::platform::pumpUntil(pred, 0.01)) return true;
            clock.advance(step);
        }
        return pred();
    }
    size_t progressQueries() { return sim().requestsTo(zm::sim::kCloud, "/ota/v1/device/queryRecycleProgress").size(); }
};

}  // namespace

TEST_F(PhotoDataSourceTest, RecordsMarkLocalCopiesForShowingOnly) {
    std::string local = zm::test::tempRoot() + "/here.jpg";
    std::ofstream(local) << "x";
    add(local);
    add("/mnt/sata1/user/100001/Photos/plain.jpg");
    EXPECT_EQ(tools().numberOfPhotosInNewShowVC(nullptr), 2);
    auto a = tools().newShowVC(nullptr, 0);
    auto b = tools().newShowVC(nullptr, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->locationType, 1);
    EXPECT_EQ(a->path, local);
    EXPECT_TRUE(a->diskPath.empty());
    EXPECT_EQ(b->locationType, 0);
    EXPECT_EQ(b->diskPath, "/mnt/sata1/user/100001/Photos/plain.jpg");
    EXPECT_EQ(b->fileType, RBFileModel::Photo);
    EXPECT_EQ(b->fileSize, 1234u);
}

TEST_F(PhotoDataSourceTest, DeleteGoesToTheDeviceEvenWhenALocalFileHasThePath) {
    Result none;
    auto e = std::make_shared<ZMFileInfo>();
    tools().allPhotos().push_back(e);
    tools().newShowVC(nullptr, 0, collect(none));
    EXPECT_EQ(none.calls, 1);
    EXPECT_FALSE(none.ok);
    tools().allPhotos().clear();

    // A device path that happens to name a file here: that file stays, the device is asked.
    std::string local = zm::test::tempRoot() + "/victim.jpg";
    std::ofstream(local) << "keep me";
    add(local);
    Result r;
    double t0 = clock.now();
    tools().newShowVC(nullptr, 0, collect(r));
    // The first answer says running: one more query a second later; then the result a second after that.
    ASSERT_TRUE(runUntil([&] { return tools().allPhotos().empty(); }, 10));
    EXPECT_EQ(progressQueries(), 2u);
    EXPECT_EQ(r.calls, 0);  // the entry leaves the list before the result
    double emptied = clock.now();
    ASSERT_TRUE(runUntil([&] { return r.calls > 0; }, 5));
    EXPECT_TRUE(r.ok);
    // A second after the finished reply, which is two seconds after the first query at the earliest. The
    // moment the list is seen empty can lag the reply by a clock step when the reply is slow to arrive.
    EXPECT_LE(clock.now() - emptied, 1.0 + 1e-6);
    EXPECT_GE(clock.now() - t0, 2.0 - 1e-6);
    EXPECT_TRUE(fs::exists(local));
    auto del = sim().requestsTo(zm::sim::kCloud, "/ota/v1/device/deleteFileList");
    ASSERT_EQ(del.size(), 1u);
    EXPECT_NE(del[0].body.find("victim.jpg"), std::string::npos);
    EXPECT_NE(del[0].body.find(zm::sim::fixture::kLocalDeviceToken), std::string::npos);
}

TEST_F(PhotoDataSourceTest, DeleteWithoutTaskOrWithAFailedReplyFails) {
    add("/mnt/sata1/user/100001/Photos/a.jpg");
    // "error_code" 0 without a task.
    sim().setFault(zm::sim::kCloud, "/ota/v1/device/deleteFileList",
                   zm::sim::Fault::custom(200, R"({"error_code":0,"data":{}})"));
    Result r;
    tools().newShowVC(nullptr, 0, collect(r));
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return r.calls > 0; }, 5));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(progressQueries(), 0u);
    sim().clearFaults();
    sim().setFault(zm::sim::kCloud, "/ota/v1/device/deleteFileList", zm::sim::Fault::notJson());
    Result r2;
    tools().newShowVC(nullptr, 0, collect(r2));
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return r2.calls > 0; }, 5));
    EXPECT_FALSE(r2.ok);
    EXPECT_EQ(tools().allPhotos().size(), 1u);
}

TEST_F(PhotoDataSourceTest, RepliesWithoutErrorCodeOrDataFail) {
    // Only "error_code" 0 counts, and the task and its status are read from "data".
    struct Case {
        const char* route;
        const char* reply;
        size_t queries;  // progress queries sent
    } cases[] = {
        {"/ota/v1/device/deleteFileList", R"({"code":0,"data":{"taskId":"t1"}})", 0},
        {"/ota/v1/device/deleteFileList", R"({"error_code":0,"taskId":"t1"})", 0},
        {"/ota/v1/device/queryRecycleProgress", R"({"code":0,"data":{"status":2}})", 1},
        {"/ota/v1/device/queryRecycleProgress", R"({"error_code":0,"status":2})", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        tools().allPhotos().clear();
        add("/mnt/sata1/user/100001/Photos/a.jpg");
        sim().clearFaults();
        sim().clearRequests();
        sim().setFault(zm::sim::kCloud, c.route, zm::sim::Fault::custom(200, c.reply));
        Result r;
        tools().newShowVC(nullptr, 0, collect(r));
        ASSERT_TRUE(runUntil([&] { return r.calls > 0; }, 5));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(tools().allPhotos().size(), 1u);
        EXPECT_EQ(progressQueries(), c.queries);
    }
    sim().clearFaults();
}

TEST_F(PhotoDataSourceTest, RecyclePollIsCappedAndStopsWhenTheViewerCloses) {
    add("/mnt/sata1/user/100001/Photos/a.jpg");
    sim().setFault(zm::sim::kCloud, "/ota/v1/device/queryRecycleProgress",
                   zm::sim::Fault::custom(200, R"({"error_code":0,"data":{"status":1}})"));
    Result r;
    tools().newShowVC(nullptr, 0, collect(r));
    double t0 = clock.now();
    ASSERT_TRUE(runUntil([&] { return r.calls > 0; }, 2 * ZMFunctionTools::kMaxRecyclePolls, 0.5));
    EXPECT_GE(clock.now() - t0, ZMFunctionTools::kMaxRecyclePolls - 1 - 1e-6);  // one query a second at most
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(progressQueries(), static_cast<size_t>(ZMFunctionTools::kMaxRecyclePolls));
    EXPECT_EQ(tools().allPhotos().size(), 1u);

    sim().clearRequests();
    Result closed;
    tools().newShowVC(nullptr, 0, collect(closed));
    ASSERT_TRUE(runUntil([&] { return progressQueries() == 2; }, 5));
    tools().newShowVCWillClose(nullptr);
    EXPECT_EQ(closed.calls, 1);
    EXPECT_FALSE(closed.ok);
    clock.advance(5.0);
    zm::platform::pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(progressQueries(), 2u);
    EXPECT_EQ(closed.calls, 1);
}
