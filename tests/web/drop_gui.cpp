// A real drag and drop of files onto a web view: a second X client plays the dragging program over the X
// drag-and-drop protocol, so the drop arrives as from a file manager. The page's own drop event sees the
// dragged URI list and the native drop record holds the files.
#include "WebTestSupport.h"

#include "support/TestSupport.h"

#include "core/ZMFunctionTools.h"
#include "web/bridge/WKJSWebView.h"

#include "support/XDragSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using zm::webtest::evaluate;
using zm::webtest::waitForScript;

using zm::test::XDragSource;

namespace {
// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the environment and deletes it; the constant only gives the call a place to
// stand.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new zm::webtest::WebViewEnvironment);

// The page takes drops of files and keeps the names its drop event saw.
const char* kDropPage = R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0;width:100vw;height:100vh">
<script>
window.dropped = null;
document.addEventListener('dragenter', function (e) { e.preventDefault(); });
document.addEventListener('dragover', function (e) { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; });
document.addEventListener('drop', function (e) {
  e.preventDefault();
  var names = [];
  for (var i = 0; i < e.dataTransfer.files.length; i++) names.push(e.dataTransfer.files[i].name);
  window.dropped = names.sort().join('|');
  window.dropInfo = JSON.stringify({types: Array.prototype.slice.call(e.dataTransfer.types), files: e.dataTransfer.files.length,
    items: e.dataTransfer.items.length, uris: e.dataTransfer.getData('text/uri-list')});
});
</script></body></html>)";
}  // namespace

TEST(FileDrop, ARealDropReachesThePageAndTheNativeRecord) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "the drag is played over X";
    const std::string dir = zm::test::tempRoot() + "/drop";
    std::filesystem::create_directories(dir);
    const std::vector<std::string> paths = {dir + "/first photo.jpg", dir + "/notes ✓.txt"};
    std::string uris;
    for (const auto& p : paths) {
        std::ofstream(p) << "content of " << p;
        char* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        uris += std::string(uri) + "\r\n";
        g_free(uri);
    }

    zm::webtest::PageServer server;
    server.set("/drop", kDropPage);
    auto view = WKJSWebView::initWithConfiguration({}, {}, {});
    zm::webtest::Shown shown(view->widget());
    bool finished = false;
    view->didFinishNavigation = [&] { finished = true; };
    view->loadRequest(server.url("/drop"), 30);
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return finished; }, 60));
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return gtk_widget_get_mapped(shown.window) && gtk_widget_get_width(view->widget()) > 0; }, 30));
    ZMFunctionTools::shareFunctionTools().setDragResourceInfo(nullptr);

    XDragSource source(uris);
    ASSERT_TRUE(source.ok());
    const auto at = zm::test::xDropPoint(shown.window, 300, 200);
    const std::string failure = source.dragAndDrop(at.window, at.rootX, at.rootY, 30);
    ASSERT_EQ(failure, "");

    ASSERT_TRUE(waitForScript(*view, "window.dropped !== null")) << "the page's drop event never came";
    // The page's drop event carries the dragged URI list; this WebKit hands the page no File objects for a
    // drop from another X client, which is why the pages read the files from the native record.
    const std::string info = evaluate(*view, "window.dropInfo");
    EXPECT_NE(info.find("\"text/uri-list\""), std::string::npos) << info;
    ASSERT_TRUE(zm::platform::pumpUntil([&] { return !ZMFunctionTools::shareFunctionTools().dragResourceInfo().is_null(); }, 30))
        << "no native drop record";
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().dragResourceInfo(),
              (nlohmann::ordered_json{{"code", 0}, {"data", paths}}));
    EXPECT_GE(source.dataRequests, 1);
}
