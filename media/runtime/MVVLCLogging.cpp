/*
 * Takes libVLC's log messages, writes them out with secrets masked, and turns buffering messages
 * into progress calls on the main thread. onVlcLog filters by level and formats, then
 * handleMessage does the rest on whichever thread libVLC logs from. The callbacks therefore sit in
 * a Shared block behind its mutex and are copied out before they run. Posted progress holds Shared
 * weakly and lapses with the receiver. An attached instance must outlive the attachment, because
 * detach still calls into it.
 */
#include "media/runtime/MVVLCLogging.h"

#include "core/ZMFunctionTools.h"
#include "core/session/ZMDeviceManager.h"
#include "platform/Scheduler.h"

#include <glib.h>
#include <vlc/vlc.h>

#include <cstdarg>
#include <cstdio>
#include <optional>

namespace {

std::mutex g_writerMu;
std::function<void(const std::string&)> g_writer;

// The writer is copied under the lock and called outside it, so it may itself log or replace the
// writer without a deadlock.
void writeLine(const std::string& line) {
    std::function<void(const std::string&)> w;
    {
        std::lock_guard lock(g_writerMu);
        w = g_writer;
    }
    if (w)
        w(line);
    else
        g_log("zumak-vlc", G_LOG_LEVEL_DEBUG, "%s", line.c_str());
}

// libVLC's levels (0 debug, 2 notice, 3 warning, 4 error) on the receiver's scale.
int receiverLevel(int vlcLevel) {
    switch (vlcLevel) {
        case LIBVLC_ERROR: return 0;
        case LIBVLC_WARNING: return 1;
        case LIBVLC_NOTICE: return 2;
        // Debug and unknown levels rank as the most detailed.
        default: return 3;
    }
}

void onVlcLog(void* data, int level, const libvlc_log_t* ctx, const char* fmt, va_list args) {
    auto* self = static_cast<MVVLCLogging*>(data);
    // A larger number is more detailed: with level() at 1, errors (0) and warnings (1) pass while
    // notices (2) are dropped before any formatting is done.
    if (receiverLevel(level) > self->level()) return;
    char buf[2048];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    // vsnprintf returns the length the full text needs, not what it wrote. A message of 3000
    // characters gives n = 3000, and the limit of 2047 keeps the copy inside buf.
    self->handleMessage(std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)), level, ctx);
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    // An empty pattern matches at every position and the loop would not end; a session token can
    // be empty. The search resumes after the inserted text, so a replacement is not scanned again.
    if (from.empty()) return;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

bool nameChar(char c) { return g_ascii_isalnum(c) || c == '_'; }

}  // namespace

MVVLCLogging::MVVLCLogging() = default;

MVVLCLogging::~MVVLCLogging() {
    // Must come before the members go, since libVLC's callback uses this object.
    detach();
    writeLine("MVVLCLogging dealloc");
}

MVVLCLogging::BufferingBlock MVVLCLogging::bufferingProgressB() const {
    std::lock_guard lock(shared_->mu);
    return shared_->block;
}

void MVVLCLogging::setBufferingProgressB(BufferingBlock block) {
    std::lock_guard lock(shared_->mu);
    shared_->block = std::move(block);
}

void MVVLCLogging::setSystemLogWriter(std::function<void(const std::string&)> writer) {
    std::lock_guard lock(g_writerMu);
    g_writer = std::move(writer);
}

// The session's tokens are replaced wherever they stand, then the values of listed names:
// "?kid=abc&x=1" becomes "?kid=***&x=1".
std::string MVVLCLogging::maskSecrets(std::string text) {
    auto& dm = ZMFunctionTools::singleDeviceManager();
    replaceAll(text, dm.accessToken(), "***");
    replaceAll(text, dm.deviceToken(), "***");
    // Values of token-like members in addresses ("kid=…", "accessToken=…"), whatever the session holds now.
    static const char* const names[] = {"kid", "accesstoken", "ak", "token", "sign"};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=' || i == 0) continue;
        size_t start = i;
        while (start > 0 && nameChar(text[start - 1])) --start;
        // The whole word before "=" is compared, so "break=" is not taken for "ak" nor "mytoken="
        // for "token".
        std::string name = text.substr(start, i - start);
        for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
        bool secret = false;
        for (const char* n : names) secret = secret || name == n;
        if (!secret) continue;
        size_t end = i + 1;
        while (end < text.size() && text[end] != '&' && text[end] != ' ' && text[end] != '"' && text[end] != '\'' &&
               text[end] != '\n' && text[end] != '#')
            ++end;
        text.replace(i + 1, end - i - 1, "***");
        // Steps over the inserted mask, so the scan goes on at the character that ended the value.
        i += 3;
    }
    return text;
}

void MVVLCLogging::setAudioOutputMissingBlock(std::function<void()> block) {
    std::lock_guard lock(shared_->mu);
    shared_->audioMissingBlock = std::move(block);
}

void MVVLCLogging::handleMessage(const std::string& message, int logLevel, const void* context) {
    (void)logLevel;
    (void)context;
    if (message.find("failed to create audio output") != std::string::npos) {
        // Only the first such message gets through, even when several threads report at once;
        // repeats are not written either.
        if (shared_->audioMissing.exchange(true)) return;
        writeLine(kAudioOutputMissingLine);
        std::function<void()> block;
        {
            std::lock_guard lock(shared_->mu);
            block = shared_->audioMissingBlock;
        }
        if (block) block();
        return;
    }
    writeLine("vlc_message:\n" + maskSecrets(message));
    std::optional<std::pair<bool, std::string>> progress;
    if (message.find("Stream buffering done") != std::string::npos) {
        // The end of buffering carries no text; a running message keeps what is left without the
        // word, so "Buffering 42%" is passed on as "42%".
        progress.emplace(true, "");
    } else if (message.find("Buffering ") != std::string::npos) {
        std::string t = message;
        replaceAll(t, "Buffering ", "");
        progress.emplace(false, t);
    }
    if (!progress) return;
    std::weak_ptr<Shared> weak = shared_;
    zm::platform::postToMain([weak, p = *progress] {
        auto shared = weak.lock();
        if (!shared) return;
        BufferingBlock block;
        {
            std::lock_guard lock(shared->mu);
            // Read when the call is delivered, not when it was posted, so a block replaced
            // meanwhile gets the progress. It runs outside the lock and may set a new block
            // itself.
            block = shared->block;
        }
        if (block) block(p.first, p.second);
    });
}

void MVVLCLogging::attachToInstance(libvlc_instance_t* instance) {
    // The former instance is let go first, or it would keep calling this receiver with nothing
    // left to unset it. A null instance therefore only detaches.
    detach();
    instance_ = instance;
    if (instance_) libvlc_log_set(instance_, onVlcLog, this);
}

void MVVLCLogging::detach() {
    // libvlc_log_unset waits until no callback runs any more.
    if (instance_) libvlc_log_unset(instance_);
    // Cleared so that a second detach, such as the destructor's after an explicit one, does
    // nothing.
    instance_ = nullptr;
}
