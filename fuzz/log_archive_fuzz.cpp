// The feedback archive's masking: the first input line names the secrets (separated by tabs), the rest is
// the log text. Each secret is planted into the text as well, once whole and once around another copy of
// itself, so that erasing the inner copy joins the outer one. No copy of a secret may be left.
#include "FuzzSupport.h"
#include "core/net/RequestLogText.h"
#include "transfer/LogArchive.h"

namespace {

// Shorter secrets are not searched for (they would blank ordinary words).
constexpr std::size_t kSearched = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    zm::fuzz::home();
    std::string_view in = zm::fuzz::text(data, size);
    const std::size_t nl = in.find('\n');
    if (nl == std::string_view::npos) return 0;
    std::vector<std::string> secrets;
    for (std::string_view names = in.substr(0, nl); secrets.size() < 4;) {
        const std::size_t tab = names.find('\t');
        secrets.emplace_back(names.substr(0, tab));
        if (tab == std::string_view::npos) break;
        names.remove_prefix(tab + 1);
    }
    std::string text(in.substr(nl + 1));
    for (const auto& s : secrets) {
        if (s.size() < kSearched || s.size() > 256) continue;
        text.insert(text.size() / 2, s);
        const std::size_t cut = 1 + data[0] % (s.size() - 1);
        text.insert(text.size() / 3, s.substr(0, cut) + s + s.substr(cut));
    }
    const std::string masked = zm::transfer::maskSecrets(text, secrets);
    for (const auto& s : secrets)
        if (s.size() >= kSearched && masked.find(s) != std::string::npos) __builtin_trap();
    // Masking only takes away (or empties values): never more text than the line masking alone gives.
    if (masked.size() > zm::net::redactedText(text).size()) __builtin_trap();
    return 0;
}
