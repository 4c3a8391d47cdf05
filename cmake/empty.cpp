// Placeholder for a layer that has no sources yet.

namespace zm { void zm_empty_layer_anchor() {} }
