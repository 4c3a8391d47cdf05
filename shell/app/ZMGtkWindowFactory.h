#pragma once
// Makes the GTK windows of the running program.
#include "shell/app/ZMWindowFactory.h"

class ZMGtkWindowFactory : public ZMWindowFactory {
public:
    std::unique_ptr<ZMWindowFrame> makeFrame(ZMWindowKind kind) override;
};
