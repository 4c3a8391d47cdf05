/*
 * Reads and changes the level and mute state of the default audio output. The static calls of
 * RBVolumeControl fetch the current backend, ask it for the default device and then query or write
 * that device, reporting problems as log lines rather than errors. Unless another backend is
 * registered, PulseBackend does the work, and each of its requests opens a connection, waits for
 * the server's reply and closes the connection again. The registered backend and the log writer
 * are shared by all callers and guarded by one mutex.
 */
#include "media/runtime/RBVolumeControl.h"

#include <glib.h>
#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace zm::media {

namespace {

// The sound server's default sink, through a short-lived connection for each call on a thread of its own
// main loop. Each sink gets the index it has on the server; 0 is kept for "no device", so ids are index + 1.
class PulseBackend : public AudioOutputBackend {
public:
    // Two requests share one connection: the server info gives the default sink's name, and a
    // lookup by that name gives its index. A failure at either step leaves id at 0, the value for
    // no device.
    std::uint32_t defaultOutputDevice() override {
        std::uint32_t id = 0;
        run([&](pa_context* c, pa_threaded_mainloop* m) {
            struct Out {
                std::string name;
                pa_threaded_mainloop* m;
                bool done = false;
            } out{"", m};
            pa_operation* op = pa_context_get_server_info(
                c,
                [](pa_context*, const pa_server_info* i, void* d) {
                    auto* o = static_cast<Out*>(d);
                    // The name is copied here because the server info is valid only during the
                    // callback.
                    if (i && i->default_sink_name) o->name = i->default_sink_name;
                    o->done = true;
                    pa_threaded_mainloop_signal(o->m, 0);
                },
                &out);
            wait(op, m, out.done);
            if (out.name.empty()) return;
            SinkInfo s;
            // Sink index 0 becomes id 1, so the first sink can't be mistaken for "no device".
            if (sinkByName(c, m, out.name, s)) id = s.index + 1;
        });
        return id;
    }
    // The property is ignored: a sink that the server still knows counts as having both volume and
    // mute.
    bool hasProperty(std::uint32_t device, Property) override { return device != 0 && sink(device).found; }
    bool isSettable(std::uint32_t device, Property) override { return device != 0 && sink(device).found; }
    std::optional<float> readVolume(std::uint32_t device) override {
        SinkInfo s = sink(device);
        if (!s.found) return std::nullopt;
        // The channels are averaged into one level, and PA_VOLUME_NORM maps to 1.0. An amplified
        // sink can therefore read above 1.
        return static_cast<float>(pa_cvolume_avg(&s.volume)) / static_cast<float>(PA_VOLUME_NORM);
    }
    std::optional<std::uint32_t> readMute(std::uint32_t device) override {
        SinkInfo s = sink(device);
        if (!s.found) return std::nullopt;
        return s.mute ? 1u : 0u;
    }
    // The sink is looked up first because the new volume must carry its channel count. Each
    // channel gets the same level: 0.25 becomes 16384 of the 65536 that stand for full volume.
    bool writeVolume(std::uint32_t device, float value) override {
        SinkInfo s = sink(device);
        if (!s.found) return false;
        pa_cvolume v;
        pa_cvolume_set(&v, s.volume.channels ? s.volume.channels : 2,
                       static_cast<pa_volume_t>(std::lround(value * static_cast<float>(PA_VOLUME_NORM))));
        return ack([&](pa_context* c, pa_context_success_cb_t cb, void* d) {
            return pa_context_set_sink_volume_by_index(c, device - 1, &v, cb, d);
        });
    }
    // Makes no lookup of its own, so the caller must rule out device 0, for which device - 1 would
    // wrap round to the largest index.
    bool writeMute(std::uint32_t device, std::uint32_t value) override {
        return ack([&](pa_context* c, pa_context_success_cb_t cb, void* d) {
            return pa_context_set_sink_mute_by_index(c, device - 1, value != 0, cb, d);
        });
    }

private:
    struct SinkInfo {
        bool found = false;
        std::uint32_t index = 0;
        pa_cvolume volume{};
        bool mute = false;
    };

    // Must be called with the loop's lock held; pa_threaded_mainloop_wait gives it up while
    // sleeping so that the callback can run. The condition is tested again after each wake-up,
    // since state changes signal the same loop. A null operation returns at once and leaves the
    // caller's defaults as the result.
    static void wait(pa_operation* op, pa_threaded_mainloop* m, bool& done) {
        if (!op) return;
        while (!done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(m);
        pa_operation_unref(op);
    }

    // Connects (bounded), runs `fn` under the loop's lock, disconnects.
    template <class F>
    static bool run(F&& fn) {
        pa_threaded_mainloop* m = pa_threaded_mainloop_new();
        if (!m) return false;
        pa_context* c = pa_context_new(pa_threaded_mainloop_get_api(m), "zumak");
        bool ok = false;
        if (c)
            pa_context_set_state_callback(
                c, [](pa_context*, void* d) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(d), 0); }, m);
        // The state callback is already set and the loop thread starts only after the connect
        // call, so no lock is needed up to here. NOAUTOSPAWN keeps a mere volume query from
        // launching a sound server.
        if (c && pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 && pa_threaded_mainloop_start(m) >= 0) {
            pa_threaded_mainloop_lock(m);
            for (;;) {
                // The state is read before the first wait, because the context may have become
                // ready before the lock was taken.
                pa_context_state_t st = pa_context_get_state(c);
                if (st == PA_CONTEXT_READY) {
                    ok = true;
                    break;
                }
                // The context has failed or been terminated, so waiting longer would bring
                // nothing.
                if (!PA_CONTEXT_IS_GOOD(st)) break;
                pa_threaded_mainloop_wait(m);
            }
            if (ok) fn(c, m);
            // Removed before disconnecting, so that the closing state change no longer calls back.
            pa_context_set_state_callback(c, nullptr, nullptr);
            pa_context_disconnect(c);
            // The lock has to be released before the stop, which joins the loop thread; holding it
            // could deadlock.
            pa_threaded_mainloop_unlock(m);
            pa_threaded_mainloop_stop(m);
        }
        // The context goes before the loop whose API it uses.
        if (c) pa_context_unref(c);
        pa_threaded_mainloop_free(m);
        // Tells only whether the connection was made, not whether fn succeeded. The callers here
        // judge by the results they preset instead.
        return ok;
    }

    static bool sinkByName(pa_context* c, pa_threaded_mainloop* m, const std::string& name, SinkInfo& out) {
        struct Ctx {
            SinkInfo* out;
            pa_threaded_mainloop* m;
            bool done = false;
        } ctx{&out, m};
        pa_operation* op = pa_context_get_sink_info_by_name(c, name.c_str(), onSink, &ctx);
        wait(op, m, ctx.done);
        return out.found;
    }

    // PulseAudio calls this once with the sink and once more with eol set, or with eol negative on
    // an error. The data is copied on the first call, and only the closing call ends the wait.
    static void onSink(pa_context*, const pa_sink_info* i, int eol, void* d) {
        struct Ctx {
            SinkInfo* out;
            pa_threaded_mainloop* m;
            bool done;
        };
        auto* ctx = static_cast<Ctx*>(d);
        if (i) {
            ctx->out->found = true;
            ctx->out->index = i->index;
            ctx->out->volume = i->volume;
            ctx->out->mute = i->mute != 0;
        }
        if (eol || !i) {
            ctx->done = true;
            pa_threaded_mainloop_signal(ctx->m, 0);
        }
    }

    SinkInfo sink(std::uint32_t device) {
        SinkInfo s;
        if (device == 0) return s;
        run([&](pa_context* c, pa_threaded_mainloop* m) {
            struct Ctx {
                SinkInfo* out;
                pa_threaded_mainloop* m;
                bool done = false;
            } ctx{&s, m};
            pa_operation* op = pa_context_get_sink_info_by_index(c, device - 1, onSink, &ctx);
            wait(op, m, ctx.done);
        });
        return s;
    }

    template <class Start>
    static bool ack(Start&& start) {
        // Stays false when the connection fails, no operation starts or the server refuses the
        // change, so true means that the server confirmed it.
        bool success = false;
        run([&](pa_context* c, pa_threaded_mainloop* m) {
            struct Ctx {
                bool* success;
                pa_threaded_mainloop* m;
                bool done = false;
            } ctx{&success, m};
            pa_operation* op = start(
                c,
                [](pa_context*, int ok, void* d) {
                    auto* x = static_cast<Ctx*>(d);
                    *x->success = ok != 0;
                    x->done = true;
                    pa_threaded_mainloop_signal(x->m, 0);
                },
                &ctx);
            wait(op, m, ctx.done);
        });
        return success;
    }
};

// Guards both g_backend and g_writer.
std::mutex g_mu;
std::shared_ptr<AudioOutputBackend> g_backend;
std::function<void(bool, const std::string&)> g_writer;

void emit(bool stdout_, const std::string& line) {
    std::function<void(bool, const std::string&)> w;
    {
        std::lock_guard lock(g_mu);
        // The writer is copied out and called without the lock, so it may itself call functions
        // that take g_mu.
        w = g_writer;
    }
    if (w) {
        w(stdout_, line);
    } else if (stdout_) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    } else {
        // The line goes in as an argument, so a percent sign in it is not read as a format.
        g_message("%s", line.c_str());
    }
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

}  // namespace

// Registering null brings the PulseAudio backend back at the next audioOutputBackend call.
void registerAudioOutputBackend(std::shared_ptr<AudioOutputBackend> backend) {
    std::lock_guard lock(g_mu);
    g_backend = std::move(backend);
}

// Creates the default backend on first use. The caller shares ownership, so a replacement made
// meanwhile does not destroy the backend it is working with.
std::shared_ptr<AudioOutputBackend> audioOutputBackend() {
    std::lock_guard lock(g_mu);
    if (!g_backend) g_backend = std::make_shared<PulseBackend>();
    return g_backend;
}

void setVolumeLogWriter(std::function<void(bool, const std::string&)> writer) {
    std::lock_guard lock(g_mu);
    g_writer = std::move(writer);
}

}  // namespace zm::media

using zm::media::AudioOutputBackend;
using Property = AudioOutputBackend::Property;

// Asks the backend on each call and keeps nothing, so a change of default output is noticed at the
// next call.
std::uint32_t RBVolumeControl::getDefaultOutputDeviceID() {
    std::uint32_t id = zm::media::audioOutputBackend()->defaultOutputDevice();
    if (id == 0) zm::media::emit(true, "Cannot find default output device!");
    return id;
}

// False also stands for "could not be read"; only the log line tells the two apart.
bool RBVolumeControl::volumeMute() {
    auto backend = zm::media::audioOutputBackend();
    const std::uint32_t device = getDefaultOutputDeviceID();
    if (device == 0) {
        zm::media::emit(true, "Unknown device");
        return false;
    }
    if (backend->hasProperty(device, Property::Mute))
        if (auto v = backend->readMute(device)) return *v != 0;
    zm::media::emit(true, "No volume returned for device 0x" + zm::media::hex(device));
    return false;
}

float RBVolumeControl::getVolume() {
    auto backend = zm::media::audioOutputBackend();
    const std::uint32_t device = getDefaultOutputDeviceID();
    if (device == 0) {
        zm::media::emit(true, "Unknown device");
        return 0.0f;
    }
    if (backend->hasProperty(device, Property::Volume))
        if (auto v = backend->readVolume(device)) return (*v < 0 || *v > 1) ? 0.0f : *v;
    zm::media::emit(true, "No volume returned for device 0x" + zm::media::hex(device));
    return 0.0f;
}

void RBVolumeControl::setSystemVolumeValue(float value) {
    // Zero takes two steps. 0.001 is not below the mute threshold, so it writes a barely audible
    // level and clears the mute; 0 then only sets the mute. The sink ends up both muted and at a
    // near-zero level.
    if (value == 0.0f) {
        realSetSystemVolumeValue(0.001f);
        realSetSystemVolumeValue(0.0f);
        return;
    }
    realSetSystemVolumeValue(value);
}

void RBVolumeControl::realSetSystemVolumeValue(float value) {
    using zm::media::emit;
    using zm::media::hex;
    auto backend = zm::media::audioOutputBackend();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(value));
    emit(false, std::string("xxx___") + buf);
    if (value < 0 || value > 1) {
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value));
        emit(false, std::string("Requested volume out of range (") + buf + ")");
        return;
    }
    // Values below 0.001 select muting alone and leave the stored level as it was; 0.001 itself is
    // still written as a volume.
    const Property property = value < 0.001f ? Property::Mute : Property::Volume;
    const std::uint32_t device = getDefaultOutputDeviceID();
    if (device == 0) {
        emit(false, "Unknown device");
        return;
    }
    if (!backend->hasProperty(device, property) || !backend->isSettable(device, property)) {
        emit(false, "Device 0x" + hex(device) + " does not support volume control");
        return;
    }
    if (property == Property::Mute) {
        if (!backend->writeMute(device, 1)) emit(false, "Unable to set volume for device 0x" + hex(device));
        return;
    }
    // A failed volume write is logged but does not stop the unmuting below.
    if (!backend->writeVolume(device, value)) emit(false, "Unable to set volume for device 0x" + hex(device));
    if (!backend->hasProperty(device, Property::Mute) || !backend->isSettable(device, Property::Mute)) {
        emit(false, "Device 0x" + hex(device) + " does not support muting");
        return;
    }
    // A non-zero volume also lifts an earlier mute, otherwise the new level would stay inaudible.
    if (!backend->writeMute(device, 0)) emit(false, "Unable to set volume for device 0x" + hex(device));
}
