#pragma once
// Hands web addresses to the user's browser. Only http and https addresses with a host are opened, so a page,
// a reply or a setting cannot make the desktop open a local file, run a script address or start a handler of
// another scheme.
#include <functional>
#include <string>

namespace zm::platform {

// An absolute http or https address (scheme in any case) with a host, no white space or control characters.
bool isWebAddress(const std::string& url);
// Opens `url` with the default handler when it is a web address; answers whether it was handed over.
bool openWebAddress(const std::string& url);

// Whether a local file may go to the desktop's default opener: a regular file that is not a program, an
// installer, a desktop entry or a script, judged by its mode, its first bytes, its name's ending and its
// content type both sniffed and by name.
bool mayHandFileToDefaultOpener(const std::string& path);

// What hands an address over (tests replace it); nullptr restores the desktop's default handler.
using AddressLauncher = std::function<bool(const std::string& url)>;
void setAddressLauncher(AddressLauncher launcher);

}  // namespace zm::platform
