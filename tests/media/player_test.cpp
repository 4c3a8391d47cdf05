// The external player: the check of a path, the argument vector, the one process held, the picker, and the
// desktop page's commands 1, 68, 69 and 70 against the simulated cloud and device.
#include "MediaTestSupport.h"
#include "media/runtime/ExternalPlayer.h"
#include "media/runtime/PreviewCommands.h"
#include "media/runtime/PreviewSupport.h"
#include "platform/UserDefaults.h"
#include "platform/Xdg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace zm::test;
using zm::media::judgePlayerPath;

namespace {

class PlayerTest : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        d = useDevice(false, true);
        dir = tempDir("players");
    }
    void TearDown() override {
        if (auto task = tools().appTask()) {
            task->terminate();
            task->waitForExit(5);
        }
        tools().setAppTask(nullptr);
        zm::media::registerPlayerPicker(nullptr);
        MediaTest::TearDown();
    }
    std::string file(const std::string& name, const std::string& content, unsigned mode) {
        return put(dir + "/" + name, content, mode);
    }
    // Writes a file with exactly the given mode and returns its path, so calls can sit inside row
    // tables. The unlink first removes a link left at that name instead of writing near its
    // target, and the chmod afterwards sets the bits whatever the umask took away. The path must
    // contain a slash, because the part before the last one is created as the folder.
    static std::string put(const std::string& p, const std::string& content, unsigned mode) {
        zm::platform::makeDirs(p.substr(0, p.rfind('/')));
        ::unlink(p.c_str());
        EXPECT_TRUE(zm::platform::writeFileAtomically(p, content, mode));
        ::chmod(p.c_str(), mode);
        return p;
    }
    // Name is VLC in each entry made here, including those expected to be refused, so a verdict
    // can only come from the entry's file name, its place or its Exec line.
    static std::string entryText(const std::string& exec) {
        return "[Desktop Entry]\nType=Application\nName=VLC\nExec=" + exec + "\n";
    }
    // symlink() fails when the name already exists, hence the unlink. It does not check the
    // target, and a relative target would be resolved from the link's own folder, so callers pass
    // absolute paths.
    static std::string link(const std::string& at, const std::string& target) {
        zm::platform::makeDirs(at.substr(0, at.rfind('/')));
        ::unlink(at.c_str());
        EXPECT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
        return at;
    }
    static std::string applications() { return zm::platform::dataHome() + "/applications"; }
    // A stand-in player that writes its arguments, one a line, to `<name>.args` and then waits.
    std::string fakePlayer(const std::string& name) {
        const std::string args = dir + "/" + name + ".args";
        ::unlink(args.c_str());
        // The arguments go to a .tmp file that is then renamed, so argsOf, which waits for the
        // final name to appear, cannot read a half-written list. The exec replaces the shell with
        // sleep, so the held process id is the sleeping program itself and a terminate ends it
        // directly.
        return file(name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + ".tmp'\nmv '" + args + ".tmp' '" + args +
                              "'\nexec sleep 30\n",
                    0755);
    }
    // Takes the path of the script, not of a desktop entry or link to it, since the script writes
    // beside its own name. The file stays after reading: before a second launch of the same player
    // a test must unlink it, or the old arguments are read again.
    std::vector<std::string> argsOf(const std::string& player) {
        const std::string args = player + ".args";
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return ::access(args.c_str(), F_OK) == 0; }, 5));
        std::ifstream in(args);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Runs a page command and returns its reply, whether it comes at once or later. Each round
    // moves the virtual clock by 0.25 s and gives the main loop up to 0.01 s of real time, so 400
    // rounds cover 100 virtual seconds in about 4 real ones. The count must be exactly one: no
    // reply fails the test, and so does a second one that came before the loop ended.
    json pageReply(const std::function<void(zm::media::PageReply)>& command) {
        json got;
        int calls = 0;
        command([&](const json& r) {
            ++calls;
            got = r;
        });
        for (int i = 0; i < 400 && calls == 0; ++i) {
            clock.advance(0.25);
            zm::platform::pumpUntil([&] { return calls > 0; }, 0.01);
        }
        EXPECT_EQ(calls, 1);
        return got;
    }
    zm::sim::DeviceEndpoints d;
    std::string dir;
};

TEST_F(PlayerTest, WhichPathsArePlayers) {
    const std::string program = fakePlayer("vlc-program");
    struct Row {
        std::string name;
        std::string content;
        unsigned mode;
        int expected;
    } rows[] = {
        {"VLC", "#!/bin/sh\n", 0755, 0},        {"IINA", "#!/bin/sh\n", 0755, 0},
        {"vlc-nightly", "#!/bin/sh\n", 0755, 0}, {"MPlayer", "#!/bin/sh\n", 0755, -2},
        {"vlc", "plain", 0644, -2},              {"myvlc", "#!/bin/sh\n", 0755, -2},
        {"my-iina", "#!/bin/sh\n", 0755, -2},
        // Desktop entries count only from the application folders, whatever they start.
        {"vlc.desktop", entryText(program), 0644, -2},
    };
    // 0 means a player, -1 that nothing is at the path, -2 that something is there but does not
    // count. The name must begin with a known player's name in either case: vlc-nightly passes,
    // myvlc does not. The plain vlc file has a fitting name but mode 0644, so it gets -2.
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string p = file(row.name, row.content, row.mode);
        EXPECT_EQ(judgePlayerPath(p), row.expected);
        EXPECT_EQ(tools().judgeVideoPlayer(p), row.expected);
    }
    EXPECT_EQ(judgePlayerPath(dir + "/nothing-here-vlc"), -1);
    EXPECT_EQ(judgePlayerPath(""), -1);
    zm::platform::makeDirs(dir + "/vlc-folder");
    // A folder normally carries execute bits, so a fitting name and an execute check alone would
    // let it through.
    EXPECT_EQ(judgePlayerPath(dir + "/vlc-folder"), -2);

    // Entries of the user's application folder: judged by the program their Exec names.
    struct EntryRow {
        std::string name;
        std::string content;
        int expected;
    } entries[] = {
        {"vlc.desktop", entryText(program + " --started-from-file %U"), 0},
        {"IINA-player.desktop", entryText(program), 0},
        {"mpv.desktop", entryText(program), -2},
        {"vlc-shell.desktop", entryText("/bin/sh %U"), -2},
        {"vlc-by-other-name.desktop", entryText(link(dir + "/other-player", program)), -2},
        {"vlc-gone.desktop", entryText(dir + "/vlc-missing %U"), -2},
        {"vlc-no-program.desktop", "[Desktop Entry]\nType=Application\nName=VLC\n", -2},
    };
    // The entry's file name and the program both have to fit. mpv.desktop starts a good program
    // and is still refused, and vlc-shell.desktop has a good name but starts a shell. The program
    // is judged by the name Exec gives as well: other-player leads to vlc-program, yet gets -2. A
    // missing program gives -2 and not -1, because the entry itself exists.
    for (auto& row : entries) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(judgePlayerPath(put(applications() + "/" + row.name, row.content, 0644)), row.expected);
    }
    // A link named as a player that leads to another program.
    EXPECT_EQ(judgePlayerPath(link(dir + "/vlc-shell-link", "/bin/sh")), -2);
    // With the row before it, this shows that both ends of a link count: the same kind of name
    // gives -2 when it leads to /bin/sh and 0 when it leads to a player.
    EXPECT_EQ(judgePlayerPath(link(dir + "/vlc-link", program)), 0);

    // A relative path is never run, even when it names a player in the working folder.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // The first table left an executable VLC in this folder, so the answer is -2 for the relative
    // form and not -1 for a missing file.
    EXPECT_EQ(judgePlayerPath("VLC"), -2);
}

TEST_F(PlayerTest, TheChecksReplies) {
    struct Row {
        int judged;
        std::int64_t code;
        const char* key;
    } rows[] = {{0, 0, nullptr}, {-2, -50003, "exe_player_not_support"}, {-1, -50004, "file_not_exist"}, {7, -1, "unknow_error"}};
    // The judgement 7 is one the check does not return in these tests; it stands for any unlisted
    // value and must fall to the general error. Success carries an empty message, and data is an
    // empty object in each case, not null.
    for (auto& row : rows) {
        json r = tools().videoPlayerErrInfoDic(row.judged);
        EXPECT_EQ(r["error_code"], row.code);
        EXPECT_EQ(r["message"], row.key ? text(row.key) : "");
        EXPECT_EQ(r["data"], json::object());
    }
    const std::string missing = dir + "/vlc-gone";
    // The command's reply must equal the dictionary for -1 as a whole, so an added or dropped
    // field fails here too.
    EXPECT_EQ(pageReply([&](auto reply) { zm::media::checkPlayerCommand(json{{"path", missing}}, reply); }),
              tools().videoPlayerErrInfoDic(-1));
}

TEST_F(PlayerTest, ThePlayerGetsOnlyWebAddressesWithoutTokensAndRegularFiles) {
    const std::string player = fakePlayer("vlc-args");
    const std::string movieFile = file("a movie.mp4", "m", 0644);
    // Only the first address and the movie file may pass. %61 is the letter a, so the last query
    // reads ak=abc once decoded and is dropped like the plain one. A token in the path counts as
    // much as one in the query, and a folder, a missing file, an option and a relative name are
    // dropped as well.
    const std::vector<std::string> items = {
        "http://127.0.0.1:8080/zirivive/a.mp4?type=0",
        "https://127.0.0.1/dorer/v1/efs/file?opt=consume&kid=anything",
        "http://127.0.0.1/x?accessToken=abc",
        "http://127.0.0.1/x?type=0&ak=abc",
        "http://127.0.0.1/x?%61k=abc",
        "http://127.0.0.1/stream/" + std::string(fx::kLocalDeviceToken) + ".mp4",
        movieFile,
        dir + "/missing.mp4",
        dir,
        "ftp://127.0.0.1/a.mp4",
        "-rf",
        "--help",
        "relative.mp4",
    };
    auto argv = zm::media::playerArgumentVector(player, items);
    ASSERT_TRUE(argv);
    // The kept items stay in their given order behind "--", which tells the player that no options
    // follow. The script's own list below lacks the first element, because "$@" leaves out the
    // program's name.
    EXPECT_EQ(*argv, (std::vector<std::string>{player, "--", items[0], movieFile}));
    ASSERT_TRUE(tools().browserMovieFilesUseLocalApp(player, items));
    EXPECT_EQ(argsOf(player), (std::vector<std::string>{"--", items[0], movieFile}));

    // Nothing it may be given: no launch, and the launch counts as failed.
    EXPECT_FALSE(zm::media::playerArgumentVector(player, {items[1], items[2], items[3], items[4]}));
    EXPECT_FALSE(tools().browserMovieFilesUseLocalApp(player, {items[1], items[2], items[3], items[4]}));
    // The launch that succeeded above was still asleep when this one failed, so a failed launch
    // also lets go of the process held before it.
    EXPECT_FALSE(tools().appTask());
    EXPECT_FALSE(tools().browserMovieFilesUseLocalApp(dir + "/MPlayer", {items[0]}));
}

TEST_F(PlayerTest, ASecondLaunchEndsTheFirst) {
    const std::string player = fakePlayer("vlc-twice");
    ASSERT_TRUE(tools().browserMovieFilesUseLocalApp(player, {"http://127.0.0.1/1.mp4"}));
    auto first = tools().appTask();
    ASSERT_TRUE(first);
    // Waiting for the arguments proves the first script got as far as its sleep, so the check that
    // it runs is not made during start-up. Its file is then removed so that the last check reads
    // the second launch.
    argsOf(player);
    EXPECT_TRUE(first->isRunning());
    ::unlink((player + ".args").c_str());
    ASSERT_TRUE(tools().browserMovieFilesUseLocalApp(player, {"http://127.0.0.1/2.mp4"}));
    // Five seconds is far less than the script's 30-second sleep, so an exit within it comes from
    // the second launch and not from the script finishing.
    EXPECT_TRUE(first->waitForExit(5));
    auto second = tools().appTask();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->isRunning());
    EXPECT_EQ(argsOf(player), (std::vector<std::string>{"--", "http://127.0.0.1/2.mp4"}));
}

TEST_F(PlayerTest, ADesktopEntryRunsItsProgram) {
    const std::string program = fakePlayer("vlc-real-player");
    const std::string entry = put(applications() + "/vlc-entry.desktop", entryText(program + " --started-from-file %U"), 0644);
    // Only the program is taken from the Exec line. Its own argument --started-from-file and the
    // %U field are left out, and the launch passes just "--" and the address.
    EXPECT_EQ(zm::media::playerExecutable(entry), program);
    ASSERT_TRUE(tools().browserMovieFilesUseLocalApp(entry, {"http://127.0.0.1/e.mp4"}));
    EXPECT_EQ(argsOf(program), (std::vector<std::string>{"--", "http://127.0.0.1/e.mp4"}));
}

// What a page and a device can place: a download (command 0 into the download folder), a task's output, a
// cached document. None of it runs as the player, named directly, through a link or by a desktop entry.
TEST_F(PlayerTest, NothingThatLandsWithReceivedFilesRunsAsThePlayer) {
    const std::string downloads = tools().downloadPath();
    const std::string ran = dir + "/script-ran";
    const std::string script = "#!/bin/sh\ntouch '" + ran + "'\n";
    const std::string good = fakePlayer("vlc-installed");
    // The movie is itself an executable script that would leave the mark file, so running the item
    // instead of handing it over would show as well.
    const std::string movie = put(downloads + "/movie.mp4", script, 0755);
    const std::string evil = put(downloads + "/vlc-evil.desktop", entryText("/bin/sh %U"), 0644);
    const std::string tidyEntry = put(downloads + "/vlc-tidy.desktop", entryText(good), 0644);
    const std::string downloaded = put(downloads + "/vlc-downloaded", script, 0755);
    const std::string output = dir + "/chosen-folder";
    zm::platform::makeDirs(output);
    tools().rememberTaskOutputFolder(output);
    const std::string picked = dir + "/picked-download-folder";
    // The download folder is read before the setting changes, and rows for both folders follow:
    // moving the setting must not make the earlier folder's files acceptable.
    tools().setDownloadPath(picked);
    struct Row {
        const char* what;
        std::string path;
    } rows[] = {
        {"an entry in the download folder", evil},
        {"an entry in the download folder naming an installed player", tidyEntry},
        {"a program in the download folder", downloaded},
        {"the platform's download folder", put(zm::platform::downloadDir() + "/vlc-there", script, 0755)},
        {"the download folder the settings name", put(picked + "/vlc-picked", script, 0755)},
        {"a task's output folder", put(output + "/vlc-output", script, 0755)},
        {"the cache", put(tools().ourAppCacheArea() + "/vlc-cached", script, 0755)},
        {"a link in the download folder to an installed player", link(downloads + "/vlc-link", good)},
        {"a link elsewhere to a downloaded program", link(dir + "/vlc-to-download", downloaded)},
        {"an application entry naming a downloaded program", put(applications() + "/vlc-dl.desktop", entryText(downloaded), 0644)},
        {"an application entry naming a link to a downloaded program",
         put(applications() + "/vlc-dl-link.desktop", entryText(dir + "/vlc-to-download"), 0644)},
        {"a link in the application folder to a downloaded entry", link(applications() + "/vlc-linked.desktop", tidyEntry)},
    };
    // Each path is tried at three levels: the check, the lookup of the program and the launch
    // itself. The rows cover both directions of a link, since a link in a download folder to an
    // installed player is refused just like a link elsewhere to a downloaded one.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(judgePlayerPath(row.path), -2);
        EXPECT_FALSE(zm::media::playerExecutable(row.path));
        EXPECT_FALSE(tools().browserMovieFilesUseLocalApp(row.path, {movie}));
    }
    // The control for the table: this program is the target of several refused rows, so their -2
    // comes from the place and not from the program.
    EXPECT_EQ(judgePlayerPath(good), 0) << "the same program outside them plays";

    // The device's player setting names the downloaded entry: command 70 answers "not a supported player".
    sim().setMediaPlayer(d.deviceId, 1, evil);
    json list = json::array({json{{"path", movie}, {"is_local_file", true}, {"is_click", true}}});
    json reply = pageReply([&](auto reply) { zm::media::playWithConfiguredPlayerCommand(json{{"file_list", list}}, reply); });
    EXPECT_EQ(reply, tools().videoPlayerErrInfoDic(-2));
    EXPECT_FALSE(tools().appTask());
    // The condition is never true, so this just runs the main loop for 0.3 s and gives a wrongly
    // started script time to create its mark file.
    zm::platform::pumpUntil([] { return false; }, 0.3);
    EXPECT_NE(::access(ran.c_str(), F_OK), 0) << "the downloaded script never ran";
    // The shared defaults outlive the test, and a download folder left there would apply to the
    // tests that run after it.
    zm::platform::UserDefaults::standard().removeObject("ZMDownloadPathKey");
}

TEST_F(PlayerTest, TheMovieRouteHandsDeviceAddressesToThePlayerAndNeverATokenBearingOne) {
    const std::string player = fakePlayer("vlc-route");
    Result r;
    const std::string a = std::string(fx::kMySpacePath) + "/v/a.mp4";
    tools().browseFileWithFilePaths(json::array({json{{"path", a}, {"is_click", true}}}), false, true, player, collect(r));
    ASSERT_TRUE(waitFor(r));
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(argsOf(player),
              (std::vector<std::string>{"--", "http://127.0.0.1:" + std::to_string(d.webPort) + "/zirivive" + a + "?type=0"}));
    EXPECT_EQ(movie->shows, 0);

    // Files of the private space are read with the device token in the address: the player gets none.
    Result secret;
    tools().browseFileWithFilePaths(json::array({json{{"path", a}, {"is_encrypt_file", true}}}), false, true, player,
                                    collect(secret));
    ASSERT_TRUE(waitFor(secret));
    // With its only address withheld the player has nothing to open, so the launch counts as
    // failed and the caller gets -50005 with its text.
    EXPECT_EQ(secret.code, -50005);
    EXPECT_EQ(secret.message, text("exe_player_open_failed"));
}

TEST_F(PlayerTest, LocalFilesGoToThePlayerOnlyWhereThePageMarksThem) {
    const std::string player = fakePlayer("vlc-local");
    const std::string movieFile = file("local.mp4", "m", 0644);
    Result r;
    tools().browseFileWithFilePaths(json::array({json{{"path", movieFile}, {"is_local_file", true}}}), false, true, player,
                                    collect(r));
    ASSERT_TRUE(waitFor(r));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(argsOf(player), (std::vector<std::string>{"--", movieFile}));
    // Unmarked, the same path is a device path: the player gets the device's address for it.
    ::unlink((player + ".args").c_str());
    Result unmarked;
    tools().browseFileWithFilePaths(json::array({json{{"path", movieFile}}}), false, true, player, collect(unmarked));
    ASSERT_TRUE(waitFor(unmarked));
    auto args = argsOf(player);
    ASSERT_EQ(args.size(), 2u);
    // rfind with position 0 tests for a prefix. The file does exist on this machine, so the mark
    // alone decides, not a look at the disk.
    EXPECT_EQ(args[1].rfind("http://127.0.0.1:", 0), 0u);
}

// Answers inside pick() itself, so the reply may come before the command returns. An empty
// optional means the user cancelled, while an empty string is a choice with no path; the two lead
// to different codes.
struct FakePicker : zm::media::PlayerPicker {
    std::optional<std::string> answer;
    Options seen;
    void pick(const Options& o, std::function<void(std::optional<std::string>)> done) override {
        seen = o;
        done(answer);
    }
};

TEST_F(PlayerTest, ThePickerAcceptsOnlyPlayers) {
    auto picker = std::make_shared<FakePicker>();
    zm::media::registerPlayerPicker(picker);
    const std::string vlc = fakePlayer("vlc-picked");
    const std::string other = fakePlayer("totem");
    struct Row {
        std::optional<std::string> answer;
        std::int64_t code;
        json data;
        const char* key;
    } rows[] = {{vlc, 0, json{{"path", vlc}}, nullptr},
                {other, -50003, json::object(), "exe_player_not_support"},
                {std::string(), -50003, json::object(), "exe_player_not_support"},
                {std::nullopt, -20003, json::object(), "file_operate_cancel"}};
    // The empty path gets "not supported" here, although judgePlayerPath("") is -1 and the check
    // command maps -1 to "file not exist". Cancelling has its own code, and data holds the path
    // only on success.
    for (auto& row : rows) {
        picker->answer = row.answer;
        json reply = pageReply([](auto reply) { zm::media::choosePlayerCommand(json::object(), reply); });
        EXPECT_EQ(reply["error_code"], row.code);
        EXPECT_EQ(reply["data"], row.data);
        EXPECT_EQ(reply["message"], row.key ? text(row.key) : "");
        EXPECT_EQ(reply["error_msg"], reply["message"]);
    }
    EXPECT_EQ(picker->seen.acceptLabel, text("upload_select_all"));
}

TEST_F(PlayerTest, PlayingWithTheDevicesPlayerRotatesTheListToTheClickedItem) {
    const std::string player = fakePlayer("vlc-configured");
    sim().setMediaPlayer(d.deviceId, 1, player);
    auto path = [](const char* n) { return std::string(fx::kMySpacePath) + "/v/" + n; };
    json list = json::array({json{{"path", path("a.mp4")}}, json{{"path", path("b.mp4")}, {"is_click", true}},
                             json{{"path", path("c.mp4")}}});
    json reply = pageReply([&](auto reply) { zm::media::playWithConfiguredPlayerCommand(json{{"file_list", list}}, reply); });
    EXPECT_EQ(reply, (json{{"error_code", 0}, {"message", ""}, {"data", json::object()}}));
    // The arguments are "--" and then b, c, a: the clicked item comes first and those before it
    // move to the end, so playback starts there and still covers the whole list.
    auto args = argsOf(player);
    ASSERT_EQ(args.size(), 4u);
    EXPECT_NE(args[1].find("/v/b.mp4"), std::string::npos);
    EXPECT_NE(args[2].find("/v/c.mp4"), std::string::npos);
    EXPECT_NE(args[3].find("/v/a.mp4"), std::string::npos);
    auto asked = sim().requestsTo(d.deviceId, "/zirivive/v1/media/config/getPlayer");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].viaGateway);

    // A player that is gone: the check's reply is the whole envelope and nothing plays.
    sim().setMediaPlayer(d.deviceId, 1, dir + "/vlc-removed");
    reply = pageReply([&](auto reply) { zm::media::playWithConfiguredPlayerCommand(json{{"file_list", list}}, reply); });
    EXPECT_EQ(reply, tools().videoPlayerErrInfoDic(-1));

    // No external player: the built-in one with the list as given, starting at the clicked item.
    sim().setMediaPlayer(d.deviceId, 0, "");
    reply = pageReply([&](auto reply) { zm::media::playWithConfiguredPlayerCommand(json{{"file_list", list}}, reply); });
    EXPECT_EQ(reply["error_code"], 0);
    // Unlike the external player, the built-in one takes a start index, so the list stays a, b, c
    // and the index is 1 for the clicked b.
    ASSERT_EQ(movie->movies.size(), 3u);
    EXPECT_EQ(movie->movies[0]->name, "a.mp4");
    EXPECT_EQ(movie->index, 1u);

    // The cloud failing: its code with the client's text for it, never the server's.
    sim().setFault(zm::sim::kCloud, "/gateway/api/v2/proxy", zm::sim::Fault::http500());
    reply = pageReply([&](auto reply) { zm::media::playWithConfiguredPlayerCommand(json{{"file_list", list}}, reply); });
    EXPECT_NE(reply["error_code"], 0);
    EXPECT_EQ(reply["message"], reply["error_msg"]);
}

TEST_F(PlayerTest, RotationTable) {
    auto names = [](const json& l) {
        std::string s;
        for (auto& i : l) s += i.value("n", "?");
        return s;
    };
    // Builds items a, b, c and marks the one at the given index; -1 matches none, which gives the
    // list without a click.
    auto list = [](int clicked) {
        json l = json::array();
        for (int i = 0; i < 3; ++i) {
            json e{{"n", std::string(1, char('a' + i))}};
            if (i == clicked) e["is_click"] = true;
            l.push_back(e);
        }
        return l;
    };
    // With b clicked, b and c move ahead of a. A click on the first item and no click at all both
    // leave the order as it was.
    EXPECT_EQ(names(zm::media::rotatedForClickedItem(list(1))), "bca");
    EXPECT_EQ(names(zm::media::rotatedForClickedItem(list(2))), "cab");
    EXPECT_EQ(names(zm::media::rotatedForClickedItem(list(-1))), "abc");
    EXPECT_EQ(names(zm::media::rotatedForClickedItem(list(0))), "abc");
}

TEST_F(PlayerTest, ThePreviewCommandTakesTheAlbumFlagFromTheFirstItem) {
    const std::string a = std::string(fx::kMySpacePath) + "/v/a.mp4";
    json reply = pageReply([&](auto reply) {
        zm::media::previewCommand(json{{"file_list", json::array({json{{"path", a}, {"albumFiles", true}}})}}, reply);
    });
    EXPECT_EQ(reply["error_code"], 0);
    // The item is a video, yet the photo window comes to the front, because albumFiles on the
    // first item chooses the route.
    EXPECT_EQ(photo->fronts, 1);
    // An empty list has no first item to read the flag from, so it must be answered with its own
    // error.
    reply = pageReply([&](auto reply) { zm::media::previewCommand(json{{"file_list", json::array()}}, reply); });
    EXPECT_EQ(reply, (json{{"error_code", -20006}, {"message", text("file_selected_cannot_empty")}, {"data", json::object()}}));
}

}  // namespace
