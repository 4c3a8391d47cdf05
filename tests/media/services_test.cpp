// The media file record, the resume records, the player log sink (with a headless libVLC run on a clip the
// simulated device serves), the output volume on a recording backend, and the subtitle parser and walk.
#include "MediaTestSupport.h"
#include "core/ZMSDKTools.h"
#include "media/runtime/MVVLCLogging.h"
#include "media/runtime/RBVolumeControl.h"
#include "platform/UserDefaults.h"

#include <vlc/vlc.h>

#include <mutex>

using namespace zm::test;

namespace {

// The resolution array is optional so that "not asked yet" and "asked, with an empty answer" stay
// two states; code that tests it for emptiness alone would merge them.
TEST(RBFileModelTest, DefaultsLabelsAndDescription) {
    RBFileModel m;
    EXPECT_EQ(m.name, "");
    EXPECT_EQ(m.resolutionType, 0);
    EXPECT_FALSE(m.resolutionArray);  // not asked yet, which an empty answer is not
    m.resolutionArray = std::vector<std::int64_t>{};
    EXPECT_TRUE(m.resolutionArray);
    auto& tools = ZMFunctionTools::shareFunctionTools();
    const char* keys[] = {"bitrate_original", "bitrate_standard", "bitrate_high", "bitrate_super"};
    // The type is an index into the four label keys, 0 to 3 in this order. Reordering the keys
    // changes which label a stored type shows.
    for (int t = 0; t < 4; ++t) {
        m.resolutionType = t;
        EXPECT_EQ(m.resolutionTypeString(), tools.localizedStringFromKeyString(keys[t]));
    }
    // One step past either end of the range gives an empty label, so an unknown type shows as
    // nothing and is not an error.
    for (int t : {4, -1}) {
        m.resolutionType = t;
        EXPECT_EQ(m.resolutionTypeString(), "");
    }
    m.path = "/a/b.mp4";
    m.name = "b.mp4";
    m.fileType = 2;
    EXPECT_EQ(m.description(), "path___/a/b.mp4   name____b.mp4  type___2");
    // The record keeps its own copy of the path: appending to the source string afterwards must
    // leave it at "x".
    std::string source = "x";
    m.path = source;
    source += "changed";
    EXPECT_EQ(m.path, "x");
}

class PlayRecordsTest : public ::testing::Test {
protected:
    // The handle is shared by the whole process, so both the stored copy and the dictionary in
    // memory are emptied. Records left by one test would otherwise count towards the limit of
    // fifty in the next.
    void SetUp() override {
        zm::platform::UserDefaults::standard().removeObject("MVMoviePlayRecordKey");
        records().setPlayerRecordsDic(json::object());
    }
    ZMFunctionTools& records() { return ZMFunctionTools::sharePlayRecordHandle(); }
};

TEST_F(PlayRecordsTest, FiftyRecordsAtMostTheOldestGoesFirst) {
    // The 51 saves use paths 0 to 50, one more than fits, so the last save pushes out "/movie/0"
    // and leaves "/movie/1" as the oldest.
    for (int i = 0; i < 51; ++i) records().savePlayRecordToMemory(1000 + i, 0.5, "/movie/" + std::to_string(i));
    EXPECT_EQ(records().playerRecordsDic().size(), 50u);
    EXPECT_FALSE(records().acquirePlayRecordInfoWithFilePath("/movie/0"));
    EXPECT_TRUE(records().acquirePlayRecordInfoWithFilePath("/movie/1"));
    // Saving again refreshes the time it was added, so it is not the next to go.
    records().savePlayRecordToMemory(7, 0.1, "/movie/1");
    // The store is full again here, so this save has to push one out. With "/movie/1" just
    // refreshed, the oldest is now "/movie/2".
    records().savePlayRecordToMemory(8, 0.2, "/movie/new");
    EXPECT_TRUE(records().acquirePlayRecordInfoWithFilePath("/movie/1"));
    EXPECT_FALSE(records().acquirePlayRecordInfoWithFilePath("/movie/2"));
    // The second save replaced the record under the same key: its time was 1001 and is now 7.
    EXPECT_EQ((*records().acquirePlayRecordInfoWithFilePath("/movie/1"))["recordTime"], 7);
    EXPECT_FALSE(records().acquirePlayRecordInfoWithFilePath("/never"));
    // Two paths of one movie are two records; a removal touches only its own.
    records().savePlayRecordToMemory(1, 0.1, "http://127.0.0.1/x.mp4");
    records().removePlayRecordWithFilePath("/movie/new");
    // Removing a path that has no record must do nothing and leave the other records in place.
    records().removePlayRecordWithFilePath("/not/there");
    EXPECT_FALSE(records().acquirePlayRecordInfoWithFilePath("/movie/new"));
    EXPECT_TRUE(records().acquirePlayRecordInfoWithFilePath("http://127.0.0.1/x.mp4"));
    // Records are filed under the MD5 of the path, not the path itself, so any code that reads the
    // dictionary directly has to hash first.
    const std::string key = ZMSDKTools::md5ForString("/movie/1");
    EXPECT_TRUE(records().playerRecordsDic().contains(key));
}

TEST_F(PlayRecordsTest, RecordsSurviveARestartThroughTheDefaults) {
    // The time is larger than 32 bits can hold, so it comes back whole only if each step keeps 64
    // bits. The position 0.375 is exact in binary.
    records().savePlayRecordToMemory(123456789012ULL, 0.375, "/mnt/sata1/user/100001/v/a.mp4");
    // This moves the records from memory into the defaults. It has to run before the defaults are
    // reset, or the new object below would find nothing to read.
    records().appWillTerminate();
    // A new process: the store is read back from the defaults file.
    zm::platform::UserDefaults::resetStandard();
    // A separate object is used because the shared handle still holds the record in memory and
    // would answer without reading the defaults.
    ZMFunctionTools fresh;
    auto r = fresh.acquirePlayRecordInfoWithFilePath("/mnt/sata1/user/100001/v/a.mp4");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["recordTime"].get<std::uint64_t>(), 123456789012ULL);
    EXPECT_DOUBLE_EQ((*r)["recordPosition"].get<double>(), 0.375);
    // A bound this high passes for seconds of wall-clock time since 1970, but not for seconds
    // counted since boot.
    EXPECT_GT((*r)["addTime"].get<double>(), 1.7e9);
    // A stored value that is not a record reads as none.
    fresh.playerRecordsDic()["bad"] = 5;
    EXPECT_FALSE(fresh.acquirePlayRecordInfoWithFilePath(""));
}

// ---- Player log sink ----

struct LogLines {
    // libVLC logs from its own threads while the test reads on the main one, so each access to the
    // lines takes this lock.
    std::mutex mu;
    std::vector<std::string> lines;
    LogLines() {
        MVVLCLogging::setSystemLogWriter([this](const std::string& l) {
            std::lock_guard lock(mu);
            lines.push_back(l);
        });
    }
    // The writer holds a pointer to this object, so it must be removed before the object goes.
    ~LogLines() { MVVLCLogging::setSystemLogWriter(nullptr); }
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // adding lines.
    std::vector<std::string> copy() {
        std::lock_guard lock(mu);
        return lines;
    }
};

TEST(PlayerLogSinkTest, Classifier) {
    VirtualClock clock;
    // Declared before the sink, and so destroyed after it: the line the sink writes as it goes
    // still finds this writer in place.
    LogLines log;
    MVVLCVideoLogging sink;
    EXPECT_EQ(sink.level(), 3);
    std::vector<std::pair<bool, std::string>> seen;
    sink.setBufferingProgressB([&](bool done, const std::string& t) { seen.emplace_back(done, t); });
    // The last two fields count only when a report is expected. The rows fix the rules: the match
    // is case-sensitive, the word "Buffering" is stripped even when repeated, so "Buffering
    // Buffering 9%" gives "9%", and the bare word with nothing after it is not reported.
    struct Row {
        const char* message;
        bool reported;
        bool done;
        const char* text;
    } rows[] = {
        {"Stream buffering done (1000 ms in 3 ms)", true, true, ""},
        {"Buffering 45%", true, false, "45%"},
        {"buffering 45%", false, false, ""},
        {"Buffering Buffering 9%", true, false, "9%"},
        {"Buffering", false, false, ""},
        {"creating demux", false, false, ""},
    };
    for (auto& row : rows) {
        seen.clear();
        sink.handleMessage(row.message, 0, nullptr);
        // Reports are not made inside handleMessage but handed to the main thread, so due work and
        // the main context are both run before the result is read.
        clock.scheduler().runDue();
        zm::platform::drainMainContext();
        // This stops the test on a wrong count, which also keeps the seen[0] below from reading an
        // empty vector.
        ASSERT_EQ(seen.size(), row.reported ? 1u : 0u) << row.message;
        if (row.reported) {
            EXPECT_EQ(seen[0].first, row.done);
            EXPECT_EQ(seen[0].second, row.text);
        }
    }
    // Each message is also written to the system log, under a heading line of its own. The front
    // entry belongs to the first row.
    EXPECT_EQ(log.copy().front(), "vlc_message:\nStream buffering done (1000 ms in 3 ms)");

    // A callback cleared before the main thread runs is not called.
    seen.clear();
    sink.handleMessage("Buffering 10%", 0, nullptr);
    // The order matters: the report is already queued when the callback is cleared, so the check
    // for a callback has to happen at delivery, not when the message comes in.
    sink.setBufferingProgressB(nullptr);
    zm::platform::drainMainContext();
    EXPECT_TRUE(seen.empty());
}

TEST(PlayerLogSinkTest, TokensNeverReachALine) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    dm.setAccessToken("acc-SECRET-1");
    dm.setDeviceToken("kid-SECRET-2");
    // The value "zzz" is neither of the tokens set above, so it can be masked only by its
    // parameter name.
    const std::string masked = MVVLCLogging::maskSecrets(
        "open http://127.0.0.1/dorer/v1/efs/file?opt=consume&kid=kid-SECRET-2&ssig=Fs9W2 token=zzz ak=acc-SECRET-1 x");
    EXPECT_EQ(masked.find("SECRET"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("zzz"), std::string::npos) << masked;
    // The rest of the address has to stay readable; masking that blanked the whole line would pass
    // the checks above but fail here.
    EXPECT_NE(masked.find("opt=consume"), std::string::npos);
    EXPECT_NE(masked.find("ssig=Fs9W2"), std::string::npos);
}

class VlcRunTest : public MediaTest {};

TEST_F(VlcRunTest, AHeadlessRunOnAServedClipReportsBufferingWithoutTokens) {
    auto d = useDevice(false, true);
    zm::platform::makeDirs(d.filesDir + "/vlc");
    ASSERT_TRUE(makeColourClip(d.filesDir + "/vlc/clip.mp4", 0.5));
    // The private-space address carries the device token; the log must not.
    json map;
    // The map is read right after this call with no pumping in between, so the test relies on the
    // callback having run by the time the call returns.
    ZMFunctionTools::acquireFileHttpPathsWithOriginPaths({std::string(fx::kMySpacePath) + "/vlc/clip.mp4"}, 5, true,
                                                         [&](const json& m) { map = m; });
    ASSERT_EQ(map.size(), 1u);
    const std::string url = map.begin().value();
    // Without the token in the address, finding none in the log later would prove nothing.
    ASSERT_NE(url.find(fx::kLocalDeviceToken), std::string::npos);

    LogLines log;
    // Dummy video, audio and interface modules let the player run without a display or a sound
    // device. The count given to libvlc_new must match this list.
    const char* args[] = {"--no-video-title-show", "--vout=dummy", "--aout=dummy", "--no-xlib", "--intf=dummy"};
    libvlc_instance_t* vlc = libvlc_new(5, args);
    ASSERT_NE(vlc, nullptr);
    auto sink = std::make_unique<MVVLCVideoLogging>();
    std::vector<std::pair<bool, std::string>> progress;
    sink->setBufferingProgressB([&](bool done, const std::string& t) { progress.emplace_back(done, t); });
    // Attached before the media is opened, so the lines that name the address pass through the
    // sink.
    sink->attachToInstance(vlc);
    libvlc_media_t* media = libvlc_media_new_location(vlc, url.c_str());
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    // The player holds its own reference to the media, so ours can go at once.
    libvlc_media_release(media);
    ASSERT_EQ(libvlc_media_player_play(player), 0);
    // Playing only starts the work. The main context is pumped for up to 20 seconds until a
    // finished report arrives; the result is checked after the teardown, so that a timeout still
    // releases the player.
    const bool done = zm::platform::pumpUntil(
        [&] {
            for (auto& p : progress)
                if (p.first) return true;
            return false;
        },
        20);
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    sink.reset();  // detaches before the instance goes
    libvlc_release(vlc);
    EXPECT_TRUE(done);
    auto lines = log.copy();
    // A log with real content is required first, since the loop below would pass on an empty one.
    EXPECT_GT(lines.size(), 10u);
    bool sawAddress = false;
    for (auto& l : lines) {
        EXPECT_EQ(l.find(fx::kLocalDeviceToken), std::string::npos) << l;
        // The address has to show up in the log with its token gone. If libVLC had never logged
        // it, the masking would not have been tried.
        sawAddress = sawAddress || l.find("efs/file") != std::string::npos;
    }
    EXPECT_TRUE(sawAddress);
    // The sink's farewell is the last line, so nothing from libVLC reached the writer after the
    // detach.
    EXPECT_EQ(lines.back(), "MVVLCLogging dealloc");
}

// ---- Output volume ----

struct RecordingBackend : zm::media::AudioOutputBackend {
    std::uint32_t device = 7;
    bool hasVolume = true, hasMute = true, settable = true;
    // An empty optional stands for a read that failed, for the volume and for the mute flag alike.
    std::optional<float> volume = 0.4f;
    std::optional<std::uint32_t> mute = 0;
    std::vector<std::string> calls;
    std::uint32_t defaultOutputDevice() override { return device; }
    bool hasProperty(std::uint32_t, Property p) override { return p == Property::Volume ? hasVolume : hasMute; }
    // One flag answers for both properties, so a test cannot make the volume settable and the mute
    // not.
    bool isSettable(std::uint32_t, Property) override { return settable; }
    std::optional<float> readVolume(std::uint32_t) override { return volume; }
    std::optional<std::uint32_t> readMute(std::uint32_t) override { return mute; }
    // Writes are recorded as text with three decimals, in call order, and do not change the value
    // that reads return.
    bool writeVolume(std::uint32_t, float v) override {
        char b[32];
        std::snprintf(b, sizeof b, "vmvc=%.3f", static_cast<double>(v));
        calls.push_back(b);
        return true;
    }
    bool writeMute(std::uint32_t, std::uint32_t v) override {
        calls.push_back("mute=" + std::to_string(v));
        return true;
    }
};

class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<RecordingBackend>();
        zm::media::registerAudioOutputBackend(backend);
        // The writer's flag splits the output into two lists: true goes to printed, false to
        // logged. The tests depend on which of the two a message lands in.
        zm::media::setVolumeLogWriter([this](bool out, const std::string& l) { (out ? printed : logged).push_back(l); });
    }
    // The log writer points into this fixture, which is destroyed after each test, so it has to be
    // taken out here.
    void TearDown() override {
        zm::media::registerAudioOutputBackend(nullptr);
        zm::media::setVolumeLogWriter(nullptr);
    }
    std::shared_ptr<RecordingBackend> backend;
    std::vector<std::string> printed, logged;
};

TEST_F(VolumeTest, CallSequences) {
    RBVolumeControl::setSystemVolumeValue(0.5f);
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"vmvc=0.500", "mute=0"}));
    backend->calls.clear();
    // Zero is not written as zero: the volume goes to 0.001, the usual unmute follows, and then a
    // mute makes it silent. The mute has to come last, or the unmute would cancel it.
    RBVolumeControl::setSystemVolumeValue(0.0f);
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"vmvc=0.001", "mute=0", "mute=1"}));
    backend->calls.clear();
    // Emptied so that the next look at the last line cannot find an old message.
    logged.clear();
    // A value out of range is refused outright, not clamped to 1, and the device is not touched.
    RBVolumeControl::setSystemVolumeValue(1.5f);
    EXPECT_TRUE(backend->calls.empty());
    EXPECT_EQ(logged.back(), "Requested volume out of range (1.50)");
    // Without a mute property the volume is still written; only the mute step is dropped, with a
    // message.
    backend->hasMute = false;
    RBVolumeControl::setSystemVolumeValue(0.3f);
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"vmvc=0.300"}));
    EXPECT_EQ(logged.back(), "Device 0x7 does not support muting");
    backend->settable = false;
    backend->calls.clear();
    RBVolumeControl::setSystemVolumeValue(0.3f);
    EXPECT_TRUE(backend->calls.empty());
    EXPECT_EQ(logged.back(), "Device 0x7 does not support volume control");
}

TEST_F(VolumeTest, Reads) {
    EXPECT_FLOAT_EQ(RBVolumeControl::getVolume(), 0.4f);
    // A reading above 1 is treated as no reading and gives 0, not 1.
    backend->volume = 1.2f;
    EXPECT_FLOAT_EQ(RBVolumeControl::getVolume(), 0.0f);
    backend->mute = 1;
    EXPECT_TRUE(RBVolumeControl::volumeMute());
    // A failed mute read counts as not muted, and reports with the same "No volume returned" text
    // as the volume.
    backend->mute.reset();
    EXPECT_FALSE(RBVolumeControl::volumeMute());
    EXPECT_EQ(printed.back(), "No volume returned for device 0x7");
    // Device 0 means that there is no output device.
    backend->device = 0;
    EXPECT_EQ(RBVolumeControl::getDefaultOutputDeviceID(), 0u);
    EXPECT_FLOAT_EQ(RBVolumeControl::getVolume(), 0.0f);
    EXPECT_EQ(printed.back(), "Unknown device");
    // Searched for in the whole list because "Unknown device" is printed after it and takes the
    // last place.
    EXPECT_NE(std::find(printed.begin(), printed.end(), "Cannot find default output device!"), printed.end());
    // The setter reports the missing device through the other list, logged, where the getter used
    // printed.
    RBVolumeControl::setSystemVolumeValue(0.5f);
    EXPECT_EQ(logged.back(), "Unknown device");
}

// ---- Subtitles ----

TEST(SubtitleParserTest, Tables) {
    EXPECT_EQ(PNSubtitleParser::srtPattern().size(), 67u);
    EXPECT_EQ(PNSubtitleParser::assPattern().size(), 84u);
    EXPECT_EQ(PNSubtitleParser::filterPattern(), "(\\{[^\\}]*\\})");
    struct Row {
        const char* name;
        std::string text;
        std::uint64_t type;
        // Start, end and text of each expected cue. Times lose their fraction: 00:01:02,500 starts
        // at 62, and 1:02:03.00 is 3600 + 120 + 3 = 3723. Cues with the same whole second become
        // one: starts of 5,000 and 5,900 both give 5, the texts are joined, and the first end, 6,
        // stays.
        std::vector<std::tuple<float, float, std::string>> cues;
    } rows[] = {
        {"srt", "1\n00:01:02,500 --> 00:01:04,000\nHello\nthere\n\n2\n00:01:05,000 --> 00:01:06,000\nBye\n", 0,
         {{62, 64, "Hello\nthere\n"}, {65, 66, "Bye\n"}}},
        {"srt crlf and marker", "00:00:01,000 --> 00:00:02,000 !!!\r\nA\r\n\r\n", 0, {{1, 2, "A\r\n"}}},
        {"srt style blocks", "00:00:03,000 --> 00:00:04,000\n{\\an8}Top{\\i1} line\n", 0, {{3, 4, "Top line\n"}}},
        {"srt same start joined", "00:00:05,000 --> 00:00:06,000\nOne\n\n00:00:05,900 --> 00:00:09,000\nTwo\n", 0,
         {{5, 6, "One\nTwo\n"}}},
        {"srt cue without text", "00:00:05,000 --> 00:00:06,000\n\n", 0, {}},
        {"ass", "[Events]\nDialogue: 0,0:00:05.20,0:00:07.00,Default,,0,0,0,,Hello\\Nworld\n", 1, {{5, 7, "Hello\nworld\n"}}},
        {"ass braces", "Dialogue: 0,1:02:03.00,1:02:04.00,Default,,0,0,0,,{\\b1}Bold\n", 1, {{3723, 3724, "Bold\n"}}},
        {"type 2", "00:00:01,000 --> 00:00:02,000\nA\n", 2, {}},
        {"empty", "", 0, {}},
        {"garbage", std::string("\xff\xfe\x00 -->\n", 8), 0, {}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = PNSubtitleParser::parseWithString(row.text, row.type);
        ASSERT_EQ(r.beginTimeArray.size(), row.cues.size());
        ASSERT_EQ(r.subtitlesDict.size(), row.cues.size());
        for (size_t i = 0; i < row.cues.size(); ++i) {
            auto [start, end, text] = row.cues[i];
            EXPECT_FLOAT_EQ(r.beginTimeArray[i], start);
            EXPECT_FLOAT_EQ(r.endTimeArray[i], end);
            // The dictionary is keyed by the start as a float. Looking it up by an equal value
            // works because whole seconds of this size are exact in a float.
            EXPECT_EQ(r.subtitlesDict.at(start).subtitle, text);
            EXPECT_FLOAT_EQ(r.subtitlesDict.at(start).endDuration, end);
        }
    }
}

TEST(SubtitleParserTest, CraftedInputsStayLinear) {
    // Shapes that make a backtracking matcher take quadratic or worse time: many commas with times on one
    // long line, unterminated lines, and long runs of almost-cues. A few megabytes each parse quickly here.
    std::string commas;
    for (int i = 0; i < 60000; ++i) commas += "a,0:00:00.00,0:00:00.00,";
    std::string almost;
    // Each piece breaks off inside its end time, so every arrow looks like the start of a cue and
    // none completes one.
    for (int i = 0; i < 80000; ++i) almost += "00:00:01,000 --> 00:00:0";
    // No brace is ever closed, so the style filter has nothing to remove, yet the cue has to
    // survive as one entry.
    std::string braces = "00:00:01,000 --> 00:00:02,000\n" + std::string(1 << 20, '{') + "\n";
    EXPECT_TRUE(PNSubtitleParser::parseWithString(commas, 1).beginTimeArray.empty());
    EXPECT_TRUE(PNSubtitleParser::parseWithString(almost, 0).beginTimeArray.empty());
    EXPECT_EQ(PNSubtitleParser::parseWithString(braces, 0).beginTimeArray.size(), 1u);
    std::string many;
    // The starts repeat from 0 to 9 seconds, so 20000 cues fold into ten entries.
    for (int i = 0; i < 20000; ++i) many += "Dialogue: 0,0:00:0" + std::to_string(i % 10) + ".00,0:00:09.00,a,b,c,d,e,,t\n";
    EXPECT_EQ(PNSubtitleParser::parseWithString(many, 1).beginTimeArray.size(), 10u);
}

// Counts the bytes a string copies or moves, to tell a one-pass rewrite from one that shifts its tail per match.
struct CountingTraits : std::char_traits<char> {
    // Character traits have no object of their own, so the count is static and shared by all
    // strings of this kind. It has to be set to zero before a measurement.
    static inline std::size_t bytes = 0;
    static char* copy(char* d, const char* s, std::size_t n) {
        bytes += n;
        return std::char_traits<char>::copy(d, s, n);
    }
    static char* move(char* d, const char* s, std::size_t n) {
        bytes += n;
        return std::char_traits<char>::move(d, s, n);
    }
};

TEST(SubtitleParserTest, AssLineBreaksCopyEachByteOnce) {
    using Counted = std::basic_string<char, CountingTraits>;
    Counted text;
    for (int i = 0; i < 20000; ++i) text += "ab\\N";
    text += "\\\\N tail";
    // Building the input has already copied bytes through these traits, so the count starts afresh
    // here.
    CountingTraits::bytes = 0;
    Counted out = zm::media::assLineBreaks(text);
    // 20000 breaks in 100 kB: a rewrite in place moves the tail once per break, some 10^9 bytes.
    EXPECT_LE(CountingTraits::bytes, 2 * text.size());
    // Each break turns two characters into one, and there are 20000 in the loop plus one in the
    // tail: 80008 characters become 60007.
    EXPECT_EQ(out.size(), text.size() - 20001);
    EXPECT_EQ(out.substr(0, 6), Counted("ab\nab\n"));
    // Of two backslashes before the N, the first stays as text and the second forms the break with
    // it.
    EXPECT_EQ(out.substr(out.size() - 7), Counted("\\\n tail"));

    // Through the parser: a cue of 8 MiB that is all breaks ends (a quadratic rewrite needs some 10^13 moves).
    std::string cue = "Dialogue: 0,0:00:01.00,0:00:02.00,a,b,c,d,e,,";
    // The shift binds tighter than the comparison, so this runs 4194304 times and adds two bytes
    // each time.
    for (int i = 0; i < 4 << 20; ++i) cue += "\\N";
    auto r = PNSubtitleParser::parseWithString(cue + "x\n", 1);
    ASSERT_EQ(r.subtitlesDict.size(), 1u);
    EXPECT_EQ(r.subtitlesDict.begin()->second.subtitle, std::string(4 << 20, '\n') + "x\n");
}

class SubtitleLookupTest : public MediaTest {};

std::string utf16le(const std::string& ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) {
        out += c;
        // Added as a single character; an empty string literal would add nothing and lose the high
        // byte. The result is right for ASCII input only.
        out += '\0';
    }
    return out;
}

TEST_F(SubtitleLookupTest, TheWalkFindsSubtitlesAtAnyDepthWithinItsBounds) {
    const std::string dir = tempDir("subs");
    ASSERT_TRUE(zm::platform::writeFileAtomically(dir + "/movie.mp4", "m", 0644));
    ASSERT_TRUE(zm::platform::writeFileAtomically(dir + "/a.srt", utf16le("1\n"), 0644));
    zm::platform::makeDirs(dir + "/sub");
    ASSERT_TRUE(zm::platform::writeFileAtomically(dir + "/sub/b.ASS", "odd", 0644));  // 3 bytes: not UTF-16
    ASSERT_TRUE(zm::platform::writeFileAtomically(dir + "/sub/c.Srt", "x", 0644));    // mixed case: skipped
    std::string deep = dir;
    for (int i = 0; i < 12; ++i) {
        deep += "/d" + std::to_string(i);
        zm::platform::makeDirs(deep);
        ASSERT_TRUE(zm::platform::writeFileAtomically(deep + "/deep" + std::to_string(i) + ".srt", "", 0644));
    }
    // The link leads from a subfolder back to the top, so a walk that followed it would meet the
    // same files again under longer names.
    ASSERT_EQ(::symlink(dir.c_str(), (dir + "/sub/loop").c_str()), 0);

    RBFileModel m;
    m.path = dir + "/movie.mp4";
    bool ok = false;
    std::vector<RBSubtitleModel> found;
    int calls = 0;
    tools().moviePlayerRequestSubtitleWithModel(m, [&](bool s, std::vector<RBSubtitleModel> f) {
        ++calls;
        ok = s;
        found = std::move(f);
    });
    clock.advance(0.1);
    // After 0.1 s of virtual time there must be no answer yet; the request waits longer than that
    // before it replies.
    EXPECT_EQ(calls, 0);
    clock.advance(0.1);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 5));
    EXPECT_TRUE(ok);
    // Names are paths relative to the movie's folder, which tells files in different subfolders
    // apart.
    std::map<std::string, RBSubtitleModel> byName;
    for (auto& f : found) byName[f.name] = f;
    ASSERT_TRUE(byName.count("a.srt"));
    EXPECT_EQ(byName["a.srt"].type, 0u);
    EXPECT_EQ(byName["a.srt"].subtitleStr, "1\n");
    ASSERT_TRUE(byName.count("sub/b.ASS"));
    EXPECT_EQ(byName["sub/b.ASS"].type, 1u);
    // A file that cannot be decoded is still listed, with empty text, and does not fail the whole
    // request.
    EXPECT_EQ(byName["sub/b.ASS"].subtitleStr, "");
    EXPECT_FALSE(byName.count("sub/c.Srt"));
    // Depth is bounded and the link back up is not followed.
    EXPECT_TRUE(byName.count("d0/deep0.srt"));
    for (auto& f : found) {
        EXPECT_EQ(f.name.find("loop"), std::string::npos) << f.name;
        // The number of slashes in a relative name is the number of folders below the top, so this
        // allows at most kSubtitleMaxDepth of them.
        EXPECT_LT(std::count(f.name.begin(), f.name.end(), '/'), zm::media::kSubtitleMaxDepth + 1);
    }

    // A movie with a web address has no folder to walk; the answer is still a success, with an
    // empty list.
    m.path = "http://127.0.0.1/movie.mp4";
    calls = 0;
    tools().moviePlayerRequestSubtitleWithModel(m, [&](bool s, std::vector<RBSubtitleModel> f) {
        ++calls;
        ok = s;
        found = std::move(f);
    });
    clock.advance(0.3);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 5));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(found.empty());
}

TEST(SubtitleDecodeTest, Utf16) {
    std::string out;
    // The length is given because the bytes contain zeros, which would end a plain literal. After
    // the big-endian mark come 0041, the letter A, and 4E2D, which takes three bytes in UTF-8: E4
    // B8 AD.
    EXPECT_TRUE(zm::media::decodeUtf16(std::string("\xfe\xff\x00\x41\x4e\x2d", 6), out));
    EXPECT_EQ(out, "A\xe4\xb8\xad");
    EXPECT_TRUE(zm::media::decodeUtf16(std::string("\x00\x42", 2), out));  // no mark: big-endian
    EXPECT_EQ(out, "B");
    EXPECT_FALSE(zm::media::decodeUtf16("abc", out));
    // In little-endian order this is D800 followed by 0041. The first unit needs a low surrogate
    // after it, and 0041 is not one.
    EXPECT_FALSE(zm::media::decodeUtf16(std::string("\xff\xfe\x00\xd8\x41\x00", 6), out));  // lone surrogate
}

}  // namespace
