// The device's cameras: a short list the web desktop shows, removal, and the live-view page on the web port.
#include "Internal.h"

namespace zm::sim {

namespace {

json cameraList(const DeviceState& d) {
    json list = json::array();
    for (const auto& [id, name] : {std::pair<const char*, const char*>{"cam-1", "Front door"}, {"cam-2", "Garden"}}) {
        if (d.removedCameras.count(id)) continue;
        list.push_back({{"id", id}, {"name", name}, {"model", "SIM-CAM"}, {"online", 1}, {"device_id", d.spec.deviceId}});
    }
    return list;
}

}  // namespace

std::optional<Reply> cameraDeviceApi(Simulator::Impl& impl, DeviceState& d, Listener which, const Request& req,
                                     bool viaGateway) {
    const std::string& path = req.path;
    // The live view is the device's own page, on its web port only.
    if (which == Listener::DeviceWeb && !viaGateway && (path == "/mvos" || path == "/mvos/" || path == "/mvos/index.html"))
        return htmlReply(200, cameraPageHtml());
    if (path == "/zirivive/v1/camera/list") {
        std::lock_guard lock(impl.mu);
        return deviceReply(0, "", {{"camera_list", cameraList(d)}});
    }
    if (path == "/zirivive/v1/camera/delete") {
        const std::string id = text(req.bodyJson(), "id");
        std::lock_guard lock(impl.mu);
        for (const auto& c : cameraList(d))
            if (c["id"] == id) {
                d.removedCameras.insert(id);
                return deviceReply(0, "", json::object());
            }
        return deviceReply(code::kNotFound, "no such camera", nullptr);
    }
    return std::nullopt;
}

}  // namespace zm::sim
