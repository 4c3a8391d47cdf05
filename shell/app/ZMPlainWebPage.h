#pragma once
// A window content that shows one web page in a plain web view and reports when it has loaded. It fills the
// login, desktop and update windows until their page hosts are plugged in.
#include "shell/app/ZMWindowContent.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;

class ZMPlainWebPage : public ZMLoginPageContent, public ZMMainPageContent {
public:
    // `address` is read at each load; the finished block runs `loadedDelay` seconds after a load ends.
    ZMPlainWebPage(std::function<std::string()> address, double loadedDelay, bool loadAtOnce = false);
    ~ZMPlainWebPage() override;

    Gtk::Widget* view() override;
    void setWebLoadFinishedBlock(std::function<void()> block) override { finished_ = std::move(block); }
    void requestWebView() override { load(); }
    void requestWebPage() override { load(); }
    void requestNewWebAndReload() override { load(); }
    void reloadWebPage() override;

    // A load ended (finished or failed): the block, when set, runs once after the delay. Failed loads count
    // too, so that the window is shown even when its page cannot be reached.
    void loadEnded();
    const std::string& loadedAddress() const { return lastAddress_; }
    int loadsEnded() const { return loadsEnded_; }

private:
    void load();
    GtkWidget* webView();

    std::function<std::string()> address_;
    double loadedDelay_;
    bool loadAtOnce_;
    std::function<void()> finished_;
    std::string lastAddress_;
    int loadsEnded_ = 0;
    GtkWidget* webView_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
