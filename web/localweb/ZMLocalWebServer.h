#pragma once
// The local web server that can serve the web application from the resource folder "webProduct" and forward
// the application's API calls to the cloud API host. It listens on 127.0.0.1 only and is never announced on
// the network. It runs only when ZMFunctionTools::useLocalWeb() is on, which it never is.
#include <libsoup/soup.h>

#include <functional>
#include <optional>
#include <string>

class ZMLocalWebServer {
public:
    // `documentRoot`: the folder served; `cloudBase`: the cloud API host base (the service settings' one when
    // not given).
    explicit ZMLocalWebServer(std::string documentRoot, std::function<std::string()> cloudBase = nullptr);
    ~ZMLocalWebServer();
    ZMLocalWebServer(const ZMLocalWebServer&) = delete;
    ZMLocalWebServer& operator=(const ZMLocalWebServer&) = delete;

    // Listens on 127.0.0.1:port (0 for any free port); false when it cannot.
    bool start(unsigned port = 0);
    unsigned port() const { return port_; }
    // The port of the server this process started last and still has, 0 when none: the page hosts load their
    // pages from it when the local web is on.
    static unsigned runningPort();

    // The file a request path names, or none: "/mvos" is dropped from the front, the rest never leaves the
    // document root, a folder gives its index page, and a missing file under "/mvos" gives the root's index.
    std::optional<std::string> filePathForRequestPath(const std::string& path, bool allowDirectory = false) const;
    static std::string contentTypeForPath(const std::string& path);
    // GET, HEAD, and POST declared as JSON.
    static bool supportsMethod(const std::string& method, const std::string& contentType);

private:
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self);
    void forward(SoupServerMessage* msg, const std::string& method, const std::string& path);

    std::string root_;
    std::function<std::string()> cloudBase_;
    SoupServer* server_ = nullptr;
    unsigned port_ = 0;
};
