// A page's alert, confirm and prompt in a real web view: our own dialog on the view's window, with nothing of
// the page's address (whose query carries tokens) in it, and the page gets the answer given.
#include "WebTestSupport.h"

#include "web/bridge/WKJSWebView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zm::webtest::evaluate;
using zm::webtest::waitForScript;

namespace {
// GoogleTest takes ownership of the environment, so nothing here deletes it. Registering it from a
// namespace-scope initializer puts it in place before the tests run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new zm::webtest::WebViewEnvironment);

const char* kDeviceToken = "DEVTOKEN7f3a9c";
const char* kAccountToken = "ACCTTOKEN51be20";

// The title copies the address, so a heading taken from the title would show the tokens too.
const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
document.title = location.href;
window.ask = function (f) { window.done = false; setTimeout(function () { window.got = String(f()); window.done = true; }, 0); };
</script></body></html>)";

// Returns a borrowed pointer, good only while the dialog lives, or nullptr when no visible
// toplevel bears the dialog's name. Hidden windows are passed over, so a dialog that was hidden
// counts as gone.
GtkWidget* openDialog() {
    GListModel* tops = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
        auto* w = GTK_WIDGET(g_list_model_get_item(tops, i));
        // The list model hands out a new reference for each item. It is dropped at once because
        // GTK keeps its own reference to a toplevel until the window is destroyed.
        g_object_unref(w);
        if (gtk_widget_get_visible(w) && std::string(gtk_widget_get_name(w)) == "zm-script-dialog") return w;
    }
    return nullptr;
}

// Depth-first search that tests w itself before its children, so the first match in tree order
// wins. Callers use nullptr to prove that a part, such as the cancel button, is absent.
GtkWidget* findNamed(GtkWidget* w, const std::string& name) {
    if (std::string(gtk_widget_get_name(w)) == name) return w;
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* hit = findNamed(c, name)) return hit;
    return nullptr;
}

// Every text a person can see in the dialog.
void collectTexts(GtkWidget* w, std::vector<std::string>& out) {
    // A window without a title gives null, which must not reach the std::string constructor.
    if (GTK_IS_WINDOW(w) && gtk_window_get_title(GTK_WINDOW(w))) out.emplace_back(gtk_window_get_title(GTK_WINDOW(w)));
    if (GTK_IS_LABEL(w)) out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_EDITABLE(w)) out.emplace_back(gtk_editable_get_text(GTK_EDITABLE(w)));
    // Buttons built around a custom child have no label and give null here; their text is still
    // found by the walk through the children. A text collected twice does no harm.
    if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w))) out.emplace_back(gtk_button_get_label(GTK_BUTTON(w)));
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) collectTexts(c, out);
}

class ScriptDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        server.set("/desktop", kPage);
        address = server.url("/desktop") + "?kid=" + kDeviceToken + "&ak=" + kAccountToken;
        view = WKJSWebView::initWithConfiguration({}, {}, {});
        shown = std::make_unique<zm::webtest::Shown>(view->widget());
        bool finished = false;
        view->didFinishNavigation = [&] { finished = true; };
        view->loadRequest(address, 30);
        ASSERT_TRUE(zm::platform::pumpUntil([&] { return finished; }, 60));
        // The handler holds a reference to a local of SetUp, so it has to go before SetUp returns;
        // a later navigation would otherwise write to a dead variable.
        view->didFinishNavigation = nullptr;
        ASSERT_TRUE(waitForScript(*view, "typeof window.ask === 'function'"));
    }
    void TearDown() override {
        // The window goes before the view it shows, and the main context is drained last so that
        // work queued by both runs before the next test.
        shown.reset();
        view.reset();
        zm::platform::drainMainContext();
    }
    // Starts the page's call and waits for our dialog.
    GtkWidget* ask(const std::string& call) {
        // The page's ask sets window.done to false at once but makes the call from a timer, so
        // evaluate returns before the dialog holds up the script. The trailing 1 gives evaluate a
        // plain value in place of undefined.
        evaluate(*view, "ask(function () { return " + call + "; }), 1");
        GtkWidget* dialog = nullptr;
        // After 30 seconds without a dialog the pointer is still nullptr, which callers must
        // check.
        zm::platform::pumpUntil([&] { return (dialog = openDialog()) != nullptr; }, 30);
        return dialog;
    }

    zm::webtest::PageServer server;
    std::string address;
    std::shared_ptr<WKJSWebView> view;
    std::unique_ptr<zm::webtest::Shown> shown;
};
}  // namespace

TEST_F(ScriptDialogs, OurDialogShowsNoAddressOrTokenAndThePageGetsTheAnswer) {
    struct Case {
        const char* call;
        const char* message;
        bool hasEntry, hasCancel;
        const char* typed;   // into the prompt's entry, or nullptr
        const char* button;  // "ok" or "cancel"
        // The page passes the result through String(), so alert's missing result reads "undefined"
        // and a cancelled prompt's null reads "null".
        const char* pageGets;
    };
    const Case cases[] = {
        {"alert('Saved \\u2713')", "Saved ✓", false, false, nullptr, "ok", "undefined"},
        {"confirm('Delete 3 files?')", "Delete 3 files?", false, true, nullptr, "cancel", "false"},
        {"confirm('Delete 3 files?')", "Delete 3 files?", false, true, nullptr, "ok", "true"},
        {"prompt('New folder name', 'Untitled')", "New folder name", true, true, "Holiday ✓ 2026", "ok", "Holiday ✓ 2026"},
        {"prompt('New folder name', 'Untitled')", "New folder name", true, true, nullptr, "cancel", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " answered " + c.button);
        GtkWidget* dialog = ask(c.call);
        ASSERT_NE(dialog, nullptr) << "our dialog is among the toplevels";
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(shown->window));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));

        std::vector<std::string> texts;
        collectTexts(dialog, texts);
        bool messageShown = false;
        for (const auto& t : texts) {
            EXPECT_EQ(t.find(kDeviceToken), std::string::npos) << t;
            EXPECT_EQ(t.find(kAccountToken), std::string::npos) << t;
            EXPECT_EQ(t.find("kid="), std::string::npos) << t;
            // The server's base address is looked for too, so a heading such as the page's origin
            // fails even without its query.
            EXPECT_EQ(t.find(server.url("/")), std::string::npos) << t;
            messageShown = messageShown || t == c.message;
        }
        EXPECT_TRUE(messageShown);
        EXPECT_FALSE(std::string(gtk_window_get_title(GTK_WINDOW(dialog))).empty()) << "headed by the program's name";

        GtkWidget* entry = findNamed(dialog, "zm-script-dialog-entry");
        EXPECT_EQ(entry != nullptr, c.hasEntry);
        EXPECT_EQ(findNamed(dialog, "zm-script-dialog-cancel") != nullptr, c.hasCancel);
        if (entry) {
            // The prompt's second argument must already be in the entry before anything is typed
            // over it.
            EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "Untitled");
            if (c.typed) gtk_editable_set_text(GTK_EDITABLE(entry), c.typed);
        }
        GtkWidget* button = findNamed(dialog, std::string("zm-script-dialog-") + c.button);
        ASSERT_NE(button, nullptr);
        g_signal_emit_by_name(button, "clicked");

        // The page stores window.got before it sets window.done, so once done is true the answer
        // belongs to this case and not to the one before.
        ASSERT_TRUE(waitForScript(*view, "window.done === true"));
        EXPECT_EQ(evaluate(*view, "window.got"), c.pageGets);
        EXPECT_EQ(openDialog(), nullptr) << "the dialog is gone once answered";
    }
}

TEST_F(ScriptDialogs, EnterInThePromptIsOkAndClosingTheWindowIsCancel) {
    GtkWidget* dialog = ask("prompt('Rename to', 'a.txt')");
    ASSERT_NE(dialog, nullptr);
    GtkWidget* entry = findNamed(dialog, "zm-script-dialog-entry");
    ASSERT_NE(entry, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(entry), "b.txt");
    // GTK emits "activate" on an entry when Enter is pressed, so this stands for the key.
    g_signal_emit_by_name(entry, "activate");
    ASSERT_TRUE(waitForScript(*view, "window.done === true"));
    EXPECT_EQ(evaluate(*view, "window.got"), "b.txt");

    dialog = ask("confirm('Leave?')");
    ASSERT_NE(dialog, nullptr);
    // This asks the window to close as its title bar button would, and confirm must then return
    // false.
    gtk_window_close(GTK_WINDOW(dialog));
    ASSERT_TRUE(waitForScript(*view, "window.done === true"));
    EXPECT_EQ(evaluate(*view, "window.got"), "false");
}

TEST_F(ScriptDialogs, AnOpenDialogIsAnsweredAndClosedWhenTheViewGoes) {
    ASSERT_NE(ask("confirm('Still there?')"), nullptr);
    // The dialog is still open here, with the page's script waiting on it. TearDown resets both
    // pointers again, which does nothing on empty ones.
    shown.reset();
    view.reset();
    // Closing may need turns of the main loop, so the check pumps for up to 10 seconds.
    EXPECT_TRUE(zm::platform::pumpUntil([] { return openDialog() == nullptr; }, 10));
}
