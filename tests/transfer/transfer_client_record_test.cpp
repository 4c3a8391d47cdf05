// Task records: cover names and kinds, copies, equality and the log text.
#include "transfer/ZMTransmitTaskModel.h"

#include <gtest/gtest.h>

namespace {

// Builds task records from a source path and a type, and checks what is derived from them: the
// cover name and kind, equality, copies and the log text. The cover name is worked out when it is
// asked for, from the folder flag, the task type and the suffix, and the tests read the kind after
// it. Texts are optional, and absent is kept apart from empty throughout.
ZMTransmitTaskModel taskWithSource(const std::string& src, std::uint64_t type = 0) {
    ZMTransmitTaskModel t;
    t.setSrcPath(src);
    t.setTaskType(type);
    return t;
}

// Case does not matter and the last suffix decides, so archive.tar.gz goes by gz. A known suffix
// without a picture of its own, such as exe, gives file_unknown with kind 4, while a name without
// a usable suffix gives the same cover with kind 0.
TEST(TransferTaskRecord, CoverNameAndKindFollowTheSuffixTable) {
    struct Case {
        const char* src;
        const char* cover;
        std::uint64_t kind;
    } cases[] = {
        {"/a/Movie.MKV", "file_movie", 1},
        {"/a/archive.tar.gz", "file_archive", 5},
        {"/a/setup.exe", "file_unknown", 4},
        {"/a/server.pem", "file_unknown", 4},
        {"/a/README", "file_unknown", 0},
        {"/a/.DS_Store", "file_unknown", 0},
        {"/a/photo.HEIC", "file_image", 3},
        {"/a/song.flac", "file_music", 2},
        {"/a/report.docx", "file_doc", 4},
        {"/a/sheet.xlsx", "file_xls", 4},
        {"/a/talk.pptx", "file_ppt", 4},
        {"/a/paper.pdf", "file_pdf", 4},
        {"/a/notes.txt", "file_txt", 4},
        {"/a/app.apk", "file_apk", 4},
        {"/a/app.ipa", "file_ipa", 4},
        {"/a/art.psd", "file_psd", 4},
        {"/a/x.torrent", "file_bt", 4},
        {"/a/main.cpp", "file_code", 4},
        {"/a/lib.a", "file_archive", 5},
        {"/a/clip.ts", "file_movie", 1},
        {"", "file_unknown", 0},
    };
    for (const auto& c : cases) {
        auto t = taskWithSource(c.src);
        // No row expects 99, so a row passes only if the derived kind replaced it. Without this,
        // rows expecting 0 could pass on an untouched field.
        t.setFileType(99);
        EXPECT_EQ(t.defaultCoverImgName(), c.cover) << c.src;
        EXPECT_EQ(t.fileType(), c.kind) << c.src;
    }
}

TEST(TransferTaskRecord, FoldersAndBtTasksTakeTheirOwnCover) {
    auto folder = taskWithSource("/a/Movie.mkv");
    // The folder flag wins over the suffix; the same path without it would be a movie.
    folder.setSourceFileIsDir(true);
    EXPECT_EQ(folder.defaultCoverImgName(), "file_folder");
    EXPECT_EQ(folder.fileType(), 6u);

    // Type 5 ignores the source path and goes by the bt name, so the mkv suffix has no effect and
    // the cover stays unknown until a name is set.
    auto bt = taskWithSource("/a/Movie.mkv", 5);
    EXPECT_EQ(bt.defaultCoverImgName(), "file_unknown");
    EXPECT_EQ(bt.fileType(), 0u);
    bt.setBt_name("/downloads/Album.mp3");
    EXPECT_EQ(bt.defaultCoverImgName(), "file_music");
    EXPECT_EQ(bt.fileType(), 2u);
}

TEST(TransferTaskRecord, TheStoredCoverNameIsNeverReadBack) {
    auto t = taskWithSource("/a/b.png");
    t.setDefaultCoverImgName("file_pdf");
    EXPECT_EQ(t.defaultCoverImgName(), "file_image");
}

TEST(TransferTaskRecord, EqualityComparesTheListedFieldsAndTellsAbsentFromEmpty) {
    auto a = taskWithSource("/a/b.png");
    a.setTaskId(7);
    a.setDesPath("/dst");
    auto b = a;
    // These three fields take no part in the comparison, so the records stay equal.
    b.setFileType(3);
    b.setTitle("title");
    b.setDefaultCoverImgName("x");
    EXPECT_TRUE(a.isequalToNewTaskModel(b));

    auto c = a;
    c.setSrcPath(std::nullopt);
    EXPECT_FALSE(a.isequalToNewTaskModel(c));
    // Checked from both sides, because the absent text may be in either record. Two absent texts
    // are equal, as the next pair shows.
    EXPECT_FALSE(c.isequalToNewTaskModel(a));
    auto d = c;
    EXPECT_TRUE(c.isequalToNewTaskModel(d));
    auto e = a;
    e.setSrcPath("");
    EXPECT_FALSE(a.isequalToNewTaskModel(e));

    auto f = a;
    f.setTaskStatus(2);
    EXPECT_FALSE(a.isequalToNewTaskModel(f));
    auto g = a;
    g.setCompleted_bytes(1);
    EXPECT_FALSE(a.isequalToNewTaskModel(g));
}

TEST(TransferTaskRecord, CopyKeepsAbsentTextsAbsentAndSetsTheSourceKind) {
    auto t = taskWithSource("/a/Movie.mkv");
    t.setTaskId(12);
    t.setSpeed(4096);
    t.setUserId("u");
    auto copy = t.copyWithZone();
    EXPECT_FALSE(copy.title().has_value());
    EXPECT_FALSE(copy.fileName().has_value());
    EXPECT_EQ(copy.userId(), std::optional<std::string>("u"));
    EXPECT_EQ(copy.taskId(), 12);
    EXPECT_EQ(copy.speed(), 4096u);
    EXPECT_TRUE(copy.isequalToNewTaskModel(t));
    EXPECT_EQ(t.fileType(), 1u);  // read on the way
    EXPECT_EQ(copy.defaultCoverImgName(), "file_movie");
}

TEST(TransferTaskRecord, DescriptionListsNineteenFieldsInOrder) {
    auto t = taskWithSource("/src/a.txt", 1);
    t.setErrorCode(-3);
    t.setSpeed(10);
    t.setTaskId(5);
    t.setDesPath("/dst");
    t.setHandleType(2);
    t.setSourceFileIsDir(true);
    t.setTotal_bytes(100);
    t.setCompleted_bytes(40);
    // The whole string is compared, including the uneven separators: two or three underscores for
    // most fields, an equals sign for the last three. A flag prints as 0 or 1.
    EXPECT_EQ(t.description(),
              "\n errorCode___-3 \n speed___10 \n taskId___5 \n taskStatus__0 \n taskType___1 \n "
              "backgroundTaskStatus__0 \n srcPath___/src/a.txt \n desPath___/dst \n handleType___2 \n "
              "sourceFileIsDir__1 \n startTime___0 \n completed_time___0 \n total_bytes___100 \n "
              "completed_bytes___40 \n total_fileCount___0 \n completed_fileCount___0 \n completed_dirs = 0 \n "
              "is_efs_task = 0 \n same_partition_move = 0 \n");
}

}  // namespace
