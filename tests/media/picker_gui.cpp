// The player picker in a real window: a file chooser on the desktop window whose cancel reaches the
// choose-player command's answer.
#include "media/runtime/ExternalPlayer.h"
#include "media/runtime/MediaWindows.h"
#include "media/runtime/PreviewCommands.h"

#include "platform/VirtualScheduler.h"
#include "platform/Xdg.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

namespace {

using json = nlohmann::ordered_json;

// Cancels a real GTK file chooser and reads the command's reply. With no picker registered, the
// command has to bring up its own dialog.
class PickerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!gtk_is_initialized()) gtk_init();
        Gtk::init_gtkmm_internals();
    }
    void SetUp() override {
        main = std::make_unique<Gtk::Window>();
        main->present();
        // The lambda holds `this`, so TearDown clears the provider before the fixture and its
        // window go away.
        zm::media::registerMainWindowProvider([this] { return main.get(); });
        zm::media::registerPlayerPicker(nullptr);
    }
    void TearDown() override { zm::media::registerMainWindowProvider(nullptr); }

    // The chooser dialog on screen, once it is there.
    GtkWidget* chooser() {
        GtkWidget* found = nullptr;
        zm::platform::pumpUntil(
            [&] {
                GListModel* tops = gtk_window_get_toplevels();
                for (guint i = 0; i < g_list_model_get_n_items(tops) && !found; ++i) {
                    // The list model returns a new reference, dropped again below. `found` is
                    // therefore a borrowed pointer that lives only as long as GTK keeps the dialog
                    // open.
                    auto* w = static_cast<GtkWidget*>(g_list_model_get_item(tops, i));
                    if (GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_visible(w)) found = w;
                    g_object_unref(w);
                }
                return found != nullptr;
            },
            10);
        return found;
    }
    // Starts the command, waits for its dialog, lets `act` respond, then pumps the main loop until
    // the reply arrives. The callback writes to locals by reference, so the reply has to come
    // before this returns.
    json answer(const std::function<void(GtkWidget*)>& act) {
        json got;
        int calls = 0;
        zm::media::choosePlayerCommand(json::object(), [&](const json& r) {
            ++calls;
            got = r;
        });
        GtkWidget* dialog = chooser();
        // EXPECT with a null check, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), main->gobj());
            act(dialog);
        }
        EXPECT_TRUE(zm::platform::pumpUntil([&] { return calls > 0; }, 10));
        return got;
    }
    std::unique_ptr<Gtk::Window> main;
};

TEST_F(PickerWindow, TheChooserSitsOnTheDesktopWindowAndCancelling) {
    json cancelled = answer([](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
    EXPECT_EQ(cancelled["error_code"], -20003);

}

}  // namespace
