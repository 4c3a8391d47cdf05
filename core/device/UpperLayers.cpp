/*
 * Keeps one registered implementation per interface, with a single mutex guarding both slots.
 * Getters hand out a shared_ptr copy, so a caller's object survives a replacement; before
 * registration they answer null.
 */
#include "core/device/UpperLayers.h"

#include <mutex>

namespace zm::device {

namespace {
// Function-local statics are built on first use, so registration does not depend on initialisation
// order.
std::mutex& mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<TransmitModule>& moduleSlot() {
    static std::shared_ptr<TransmitModule> s;
    return s;
}
std::shared_ptr<WindowSwitch>& switchSlot() {
    static std::shared_ptr<WindowSwitch> s;
    return s;
}
}  // namespace

void registerTransmitModule(std::shared_ptr<TransmitModule> module) {
    std::lock_guard lock(mutex());
    moduleSlot() = std::move(module);
}

std::shared_ptr<TransmitModule> transmitModule() {
    std::lock_guard lock(mutex());
    return moduleSlot();
}

void registerWindowSwitch(std::shared_ptr<WindowSwitch> windowSwitch) {
    std::lock_guard lock(mutex());
    switchSlot() = std::move(windowSwitch);
}

std::shared_ptr<WindowSwitch> windowSwitch() {
    std::lock_guard lock(mutex());
    return switchSlot();
}

}  // namespace zm::device
