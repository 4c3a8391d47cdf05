#pragma once
// The addresses the page hosts load, and their log texts without the session's tokens.
#include <string>

class ZMPageAddresses {
public:
    // "?kid=…&ak=…&deviceId=…&userId=…&userName=…&deviceType=…&isDeskApp=1&isMacOS=1" from the session,
    // every value percent-encoded.
    static std::string sessionQuery();
    // One query value percent-encoded: only letters, digits and "-._~" stay.
    static std::string queryValue(const std::string& value);
    static std::string loginAddress();                 // "/mvos?isDeskAppLogin=1"
    static std::string desktopAddress();               // "/mvos/#/desktop" and the session
    static std::string photoAddress();                 // "/mvos/#/image-preview/index" and the session
    static std::string updateAddress();                // "/mvos/#/updateApp"
    static std::string cameraAddress(const std::string& ip, const std::string& port);
    // The pages of the process's local web server ("http://127.0.0.1:" and its port), for the local web.
    static std::string localDesktopAddress();     // the server's root and the session
    static std::string localNewDesktopAddress();  // "/mvos/#/desktop" and the session
    static std::string localLoginAddress();       // "/mvos/index.html?isDeskAppLogin=1"
    // The offline page with its four texts; "" when the resource cannot be addressed.
    static std::string offlineAddress();
    // The address with the values of "kid" and "ak" left out.
    static std::string withoutTokens(const std::string& address);
    // The address the login host's internet probe asks.
    static std::string probeAddress();
};
