/*
 * Answers a page's HTTP requests from a local folder and passes what the folder cannot answer to
 * the cloud host. A request enters through handle, which checks the method, then asks
 * filePathForRequestPath for a file; a hit is sent at once with the type from contentTypeForPath.
 * On a miss, HEAD gets 404, while GET and POST go to forward, which pauses the message and
 * finishes it in a callback. A server must be started before its port means anything, and the last
 * one started is the one runningPort reports.
 */
#include "web/localweb/ZMLocalWebServer.h"

#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "core/net/ZMHttpRequest.h"
#include "core/net/ZMHttpURL.h"
#include "core/net/ZMResponseInfo.h"
#include "web/commands/ZMWebHooks.h"

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {
const ZMLocalWebServer* running = nullptr;
}  // namespace

unsigned ZMLocalWebServer::runningPort() { return running ? running->port() : 0; }

ZMLocalWebServer::ZMLocalWebServer(std::string documentRoot, std::function<std::string()> cloudBase)
    : root_(std::move(documentRoot)), cloudBase_(std::move(cloudBase)) {
    // Kept as a function, not a string, because forward calls it for each request and so picks up
    // a base that changes while the server runs.
    if (!cloudBase_) cloudBase_ = [] { return ZMHttpURL::proServersDomen(); };
}

ZMLocalWebServer::~ZMLocalWebServer() {
    // Another server may have started since and taken the slot, so it is cleared only while it
    // still points here.
    if (running == this) running = nullptr;
    if (server_) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

bool ZMLocalWebServer::start(unsigned port) {
    // A second call keeps the current listener and ignores the new port.
    if (server_) return true;
    server_ = soup_server_new(nullptr, nullptr);
    // The null path makes this the handler for every path. The server keeps a bare `this`, so the
    // object must stay at one address until the destructor disconnects it.
    soup_server_add_handler(server_, nullptr, &ZMLocalWebServer::handle, this, nullptr);
    GInetAddress* a = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* sa = g_inet_socket_address_new(a, static_cast<guint16>(port));
    GError* error = nullptr;
    bool ok = soup_server_listen(server_, sa, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(sa);
    g_object_unref(a);
    if (!ok) {
        zmWebLog(std::string("local web server: ") + (error ? error->message : "listen failed"));
        if (error) g_error_free(error);
        g_object_unref(server_);
        // Back to null so that a later start can try again and the destructor does not release the
        // server twice.
        server_ = nullptr;
        return false;
    }
    // With port 0 the system picks the port, so the real number is read back from the listening
    // address.
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, (GDestroyNotify)g_uri_unref);
    zmWebLog("local web server port " + std::to_string(port_));
    running = this;
    return true;
}

std::optional<std::string> ZMLocalWebServer::filePathForRequestPath(const std::string& requestPath, bool allowDirectory) const {
    std::error_code ec;
    if (root_.empty() || !fs::is_directory(root_, ec)) return std::nullopt;
    // The root is made canonical like the request path below; otherwise a link inside the root's
    // own path would make its files look as if they lay outside.
    const fs::path root = fs::weakly_canonical(root_, ec);
    std::string path = requestPath;
    const bool mvos = path.rfind("/mvos", 0) == 0;
    // For example "/mvos/css/a.css" becomes "/css/a.css". The leading slash goes next through
    // relative_path, because joining an absolute path would replace the root.
    if (mvos) path = path.substr(5);
    // Resolved against the root; anything that ends outside it names no file.
    fs::path resolved = fs::weakly_canonical(root / fs::path(path).relative_path(), ec);
    if (ec) return std::nullopt;
    auto rel = resolved.lexically_relative(root);
    // With root "/w", a request for "/../x" resolves to "/x", whose relative form "../x" starts
    // with "..". This returns before the "/mvos" fallback, so such a path does not get the index
    // page either.
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    if (fs::is_directory(resolved, ec) && !allowDirectory) {
        for (const char* index : {"index.html", "index.htm"})
            if (fs::is_regular_file(resolved / index, ec)) return (resolved / index).string();
        // A folder with no index is pointed at a file that is not there, so it goes on as a
        // missing file instead of being returned as a folder.
        resolved = resolved / "index.html";
    }
    if (fs::exists(resolved, ec)) return resolved.string();
    // "/mvos/files/7" with no such file gets the root's index. The same path without the prefix
    // gives none, which lets handle send it to the cloud.
    if (mvos && fs::is_regular_file(root / "index.html", ec)) return (root / "index.html").string();
    return std::nullopt;
}

std::string ZMLocalWebServer::contentTypeForPath(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {"html", "text/html"}, {"css", "text/css"}, {"js", "text/javascript"}, {"json", "application/json"},
        {"xml", "text/xml"}, {"png", "image/png"}, {"jpg", "image/jpg"}, {"gif", "image/gif"},
        {"svg", "image/svg+xml"}, {"wav", "audio/wav"}, {"mp4", "video/mp4"}, {"woff", "application/font-woff"},
        {"ttf", "application/font-ttf"}, {"eot", "application/vnd.ms-fontobject"}, {"otf", "application/font-otf"},
        {"wasm", "application/wasm"}};
    std::string ext = fs::path(path).extension().string();
    // Drops the dot to match the table's keys: "a.JS" gives "JS", then "js". A name with no
    // extension stays empty and ends as text/plain.
    if (!ext.empty()) ext = ext.substr(1);
    for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    auto it = types.find(ext);
    return it == types.end() ? "text/plain" : it->second;
}

bool ZMLocalWebServer::supportsMethod(const std::string& method, const std::string& contentType) {
    if (method == "GET" || method == "HEAD") return true;
    if (method == "POST") {
        // A substring search, so that a value with parameters such as "application/json;
        // charset=utf-8" passes.
        if (contentType.find("application/json") != std::string::npos) return true;
        zmWebLog("local web server refused content type " + contentType);
    }
    return false;
}

void ZMLocalWebServer::handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<ZMLocalWebServer*>(data);
    const std::string method = soup_server_message_get_method(msg);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* type = soup_message_headers_get_one(headers, "Content-Type");
    if (!supportsMethod(method, type ? type : "")) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_IMPLEMENTED, nullptr);
        return;
    }
    // The folder is tried first for each accepted method, POST included; only a path that names no
    // file goes further.
    if (auto file = self->filePathForRequestPath(path ? path : "/")) {
        GError* error = nullptr;
        GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, &error);
        if (!mapped) {
            if (error) g_error_free(error);
            soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
            return;
        }
        GBytes* bytes = g_mapped_file_get_bytes(mapped);
        // The bytes hold their own reference to the mapping, so it outlives this release.
        g_mapped_file_unref(mapped);
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(out, "Content-Type", contentTypeForPath(*file).c_str());
        // HEAD reports the file's length without a body; GET gets the length from the body itself.
        if (method != "HEAD") soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
        else soup_message_headers_set_content_length(out, static_cast<goffset>(g_bytes_get_size(bytes)));
        g_bytes_unref(bytes);
        return;
    }
    if (method == "HEAD") {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    self->forward(msg, method, path ? path : "/");
}

void ZMLocalWebServer::forward(SoupServerMessage* msg, const std::string& method, const std::string& path) {
    GUri* uri = soup_server_message_get_uri(msg);
    const char* query = g_uri_get_query(uri);
    std::string address = cloudBase_() + path + (query ? std::string("?") + query : std::string());
    // The answer comes later: the message waits, and is held until it is answered.
    soup_server_message_pause(msg);
    // This reference and the pause are both undone at the end of the callback, which therefore has
    // to run exactly once per request.
    g_object_ref(msg);
    auto answer = [msg](const ZMResponseInfoPtr& r) {
        std::int64_t code = r ? r->responseCode() : ZMResponseInfo::kUnknownError;
        if (r && code != 0 && r->responseFullMsg()) ZMFunctionTools::writeHttpResponseToDownloadDir(*r->responseFullMsg());
        const json& data = r ? r->responseData() : json();
        // Tested before the shape of the data, so these codes give 404 even when an object came
        // with them.
        if (code == -10001 || code == -10002 || code == -10004 || !r) {
            soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        } else if (data.is_object()) {
            // The text known for the code wins, then the response's own message, then an empty
            // one.
            std::string message = ZMFunctionTools::errMsgFromMyRequestErrorCode(code).value_or(r->responseMessage().value_or(""));
            std::string body = ZMSDKTools::jsonOjbectToData(json{{"error_code", code}, {"message", message}, {"data", data}}).value_or("{}");
            // The HTTP status is 200 even for a nonzero code; the page learns of the failure from
            // "error_code" in the body.
            soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
            soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
        } else if (data.is_binary() || data.is_string()) {
            std::string body;
            if (data.is_binary()) body.assign(data.get_binary().begin(), data.get_binary().end());
            else body = data.get<std::string>();
            std::string type = r->contentType().empty() ? "application/octet-stream" : r->contentType();
            soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
            // The body is a local string that is gone when the callback returns, hence the copy.
            soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
        } else {
            // Null, arrays, numbers and booleans end here.
            soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        }
        soup_server_message_unpause(msg);
        g_object_unref(msg);
    };
    if (method == "POST") {
        SoupMessageBody* body = soup_server_message_get_request_body(msg);
        GBytes* bytes = soup_message_body_flatten(body);
        gsize n = 0;
        const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
        auto parsed = ZMSDKTools::jsonToDictionary(std::string_view(p ? p : "", n));
        g_bytes_unref(bytes);
        ZMHttpRequest::Params params;
        // A body that is not a JSON object is still forwarded, with empty parameters.
        if (parsed && parsed->is_object()) {
            json object = *parsed;
            SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
            // These two headers travel to the cloud as fields of the JSON object and replace
            // fields of the same name in the body.
            for (const char* name : {"x-service", "x-route"})
                if (const char* v = soup_message_headers_get_one(headers, name)) object[name] = v;
            params = ZMHttpRequest::Params(object);
        }
        ZMHttpRequest::requestURL(address, ZMHttpRequest::kPost, params, {}, answer);
        return;
    }
    std::string sign;
    // The signature is handed over separately but also stays in the address, since the query was
    // appended whole. Without one, an empty string is passed.
    if (query)
        if (GHashTable* q = soup_form_decode(query)) {
            if (auto* v = static_cast<const char*>(g_hash_table_lookup(q, "X-API-SIGN"))) sign = v;
            g_hash_table_unref(q);
        }
    ZMHttpRequest::proRequestURL(address, ZMHttpRequest::kGet, ZMHttpRequest::Params(), sign, {}, answer);
}
