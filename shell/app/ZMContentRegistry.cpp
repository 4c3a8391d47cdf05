/*
 * Keeps one maker per window kind in a process-wide map; setting a kind again replaces its maker,
 * and make calls it to build the content.
 */
#include "shell/app/ZMWindowFactory.h"

#include <map>

namespace {
std::map<ZMWindowKind, ZMContentRegistry::Maker>& makers() {
    static std::map<ZMWindowKind, ZMContentRegistry::Maker> m;
    return m;
}
}  // namespace

void ZMContentRegistry::setMaker(ZMWindowKind kind, Maker maker) { makers()[kind] = std::move(maker); }

std::shared_ptr<ZMContentController> ZMContentRegistry::make(ZMWindowKind kind) {
    auto it = makers().find(kind);
    // An empty function counts as unregistered, since calling it would throw.
    if (it == makers().end() || !it->second) return nullptr;
    return it->second();
}

void ZMContentRegistry::reset() { makers().clear(); }
