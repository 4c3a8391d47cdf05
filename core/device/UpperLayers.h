#pragma once
// What the device layer needs of the layers above it: the transfer module (stop and start around a device
// change) and the window switch. The upper layers register their implementations at start-up; until they do,
// the device layer goes on as if the step had finished at once.
#include <cstdint>
#include <functional>
#include <memory>

namespace zm::device {

class TransmitModule {
public:
    virtual ~TransmitModule() = default;
    // Tears the module down; `done` runs once, on the main thread.
    virtual void destoryTransmitModuleWithComplate(std::function<void()> done) = 0;
    // Starts the module; `started` gets the local middleware port, on the main thread.
    virtual void startTransmitModuleWithComplateBlock(std::function<void(std::int32_t port)> started) = 0;
};

class WindowSwitch {
public:
    virtual ~WindowSwitch() = default;
    // 1 login, 2 main, 3 login in front, 4 main reloaded.
    virtual void showWindowWithType(int type) = 0;
};

void registerTransmitModule(std::shared_ptr<TransmitModule> module);
std::shared_ptr<TransmitModule> transmitModule();
void registerWindowSwitch(std::shared_ptr<WindowSwitch> windowSwitch);
std::shared_ptr<WindowSwitch> windowSwitch();

}  // namespace zm::device
