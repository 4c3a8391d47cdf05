#pragma once
// The web view every page window uses: records the files dropped on a page (the page still gets the drop),
// and carries out Ctrl+X, Ctrl+C, Ctrl+V and Ctrl+A itself, cut and paste once per burst. A page's alert,
// confirm and prompt get our own modal dialog headed by the program's name: WebKit's own dialogs show the
// page's address, whose query carries tokens.
#include "platform/Scheduler.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

class ZMWebView {
public:
    using json = nlohmann::ordered_json;
    static constexpr size_t kMaxDroppedFiles = 1000;
    static constexpr double kEditingDelay = 0.1;
    // How long a dropped list of files may take to arrive from the dragging program.
    static constexpr double kDropReadLimit = 30;

    // Settings of the underlying view, chosen by each page host.
    struct Settings {
        bool allowFileAccessFromFileURLs = true;
        bool javascriptCanOpenWindows = true;
    };

    explicit ZMWebView(WebKitWebView* view);
    virtual ~ZMWebView();
    ZMWebView(const ZMWebView&) = delete;
    ZMWebView& operator=(const ZMWebView&) = delete;

    WebKitWebView* webView() const { return view_; }
    GtkWidget* widget() const;

    // Set by the desktop host; the drop handling does not call it.
    std::function<void(bool success, const std::vector<std::string>& paths)> dragFileBlock;

    // The drop record for a list of dropped paths, stored in the shared service object.
    static json dropRecordForPaths(const std::vector<std::string>& paths);
    static void performDragOperation(const std::vector<std::string>& paths);
    // Runs `then` once the latest drop's files are in the drop record: at once when none is being read.
    static void afterDropRead(std::function<void()> then);

    // The editing keys; answers whether the key was one of them (then the view does not see it again).
    bool performKeyEquivalent(unsigned keyval, bool control);
    // Sends the editing command to the page; tests count them.
    virtual void sendEditingCommand(const char* command);
    void realSendCutMessage() { sendEditingCommand("Cut"); }
    void realSendPasteMessage() { sendEditingCommand("Paste"); }

    // Whether a drag at (x, y) in window coordinates (origin bottom left) may drop on the main page.
    static bool accessDragAt(double x, double y, double viewHeight);

private:
    void installKeys();
    void installDrop();
    void installDialogs();
    friend struct ZMScriptDialog;
    WebKitWebView* view_ = nullptr;
    zm::platform::TimerHandle cut_, paste_;
    unsigned long dropHook_ = 0;
    std::vector<GtkWidget*> dialogs_;  // open script dialogs, answered Cancel when the view goes
};
