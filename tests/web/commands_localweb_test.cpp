// The local web server on a real loopback socket: the path mapping that stays in its root, content types,
// methods, and forwarding of POST and GET to a cloud stand-in, with the answers of a cloud that is not there.
#include "support/TestSupport.h"
#include "web/localweb/ZMLocalWebServer.h"

#include "platform/Xdg.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {
using json = nlohmann::ordered_json;
using zm::platform::pumpUntil;

// What came back for one request. A status of 0 means that no HTTP answer arrived, so it cannot
// match any code a test expects.
struct Answer {
    unsigned status = 0;
    std::string type, body;
};

// A cloud stand-in that keeps what it was sent.
class Cloud {
public:
    Cloud() {
        server_ = soup_server_new(nullptr, nullptr);
        // A null path registers the handler for every path. The handler gets this object as a raw
        // pointer, so a Cloud must not move while its server is running.
        soup_server_add_handler(server_, nullptr, &Cloud::handle, this, nullptr);
        port = zm::test::listenOnLoopback(server_);
    }
    ~Cloud() {
        // Disconnecting first stops the server from taking requests that would reach an object
        // being destroyed.
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    int port = 0;
    // Hold only the latest request; the next one overwrites them.
    std::string method, path, query, body, sign;
    // Read anew for each request, so a test can change the answer between two of them.
    std::string reply = R"({"code":0,"msg":"fine","data":{"k":"v"}})";
    std::string replyType = "application/json";

private:
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<Cloud*>(data);
        self->method = soup_server_message_get_method(msg);
        self->path = path;
        // Query and signature header are null when absent, and a std::string must not be built
        // from null, so both fall back to empty text.
        const char* q = g_uri_get_query(soup_server_message_get_uri(msg));
        self->query = q ? q : "";
        const char* s = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-API-SIGN");
        self->sign = s ? s : "";
        GBytes* b = soup_message_body_flatten(soup_server_message_get_request_body(msg));
        gsize n = 0;
        // GLib may return null for an empty body, hence the fallback pointer with length 0. The
        // flattened bytes belong to the caller and are released below.
        const char* p = static_cast<const char*>(g_bytes_get_data(b, &n));
        self->body.assign(p ? p : "", n);
        g_bytes_unref(b);
        soup_server_message_set_status(msg, 200, nullptr);
        // SOUP_MEMORY_COPY lets the server keep its own copy, so changing reply later does not
        // touch an answer still being sent.
        soup_server_message_set_response(msg, self->replyType.c_str(), SOUP_MEMORY_COPY, self->reply.data(), self->reply.size());
    }
    SoupServer* server_ = nullptr;
};

class LocalWeb : public ::testing::Test {
protected:
    void SetUp() override {
        root = zm::platform::cacheHome() + "/webProduct";
        std::filesystem::create_directories(root + "/css");
        std::filesystem::create_directories(root + "/app");
        write(root + "/index.html", "<html>root</html>");
        write(root + "/css/a.CSS", "body{}");
        write(root + "/app/index.htm", "<html>app</html>");
        write(zm::platform::cacheHome() + "/secret.txt", "secret");
        // The cloud's address is a function that reads cloudPort when called, so a test can start
        // a Cloud after the server and just set the port.
        server = std::make_unique<ZMLocalWebServer>(root, [this] { return "http://127.0.0.1:" + std::to_string(cloudPort); });
        ASSERT_TRUE(server->start());
        session = soup_session_new();
    }
    void TearDown() override { g_object_unref(session); }
    static void write(const std::string& p, const std::string& t) { std::ofstream(p, std::ios::binary) << t; }

    Answer request(const std::string& method, const std::string& path, const std::string& body = {},
                   const char* type = "application/json", std::map<std::string, std::string> headers = {}) {
        std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + path;
        SoupMessage* m = soup_message_new(method.c_str(), url.c_str());
        // soup_message_new returns null for a URL it cannot parse; the caller then gets an Answer
        // with status 0.
        if (!m) return {};
        // A POST gets a body even when it is empty, so that its content type is sent as well.
        if (!body.empty() || method == "POST") {
            GBytes* b = g_bytes_new(body.data(), body.size());
            soup_message_set_request_body_from_bytes(m, type, b);
            g_bytes_unref(b);
        }
        for (auto& [k, v] : headers) soup_message_headers_replace(soup_message_get_request_headers(m), k.c_str(), v.c_str());
        Answer a;
        bool done = false;
        // The callback writes through pointers to locals of this function, which is why request
        // waits for done before it returns.
        struct Ctx { Answer* a; bool* done; SoupMessage* m; } ctx{&a, &done, m};
        // Sent asynchronously because Cloud's handler runs from the main loop of this same thread;
        // a blocking call would keep it from ever answering.
        soup_session_send_and_read_async(session, m, G_PRIORITY_DEFAULT, nullptr, [](GObject* s, GAsyncResult* r, gpointer d) {
            auto* c = static_cast<Ctx*>(d);
            // Returns null when the transfer fails. The error itself is not needed, since the
            // status then shows that no answer came.
            GBytes* b = soup_session_send_and_read_finish(SOUP_SESSION(s), r, nullptr);
            c->a->status = soup_message_get_status(c->m);
            const char* t = soup_message_headers_get_one(soup_message_get_response_headers(c->m), "Content-Type");
            c->a->type = t ? t : "";
            if (b) {
                gsize n = 0;
                const char* p = static_cast<const char*>(g_bytes_get_data(b, &n));
                c->a->body.assign(p ? p : "", n);
                g_bytes_unref(b);
            }
            *c->done = true;
        }, &ctx);
        pumpUntil([&] { return done; }, 20);
        g_object_unref(m);
        return a;
    }

    std::string root;
    int cloudPort = 1;  // nothing listens there
    std::unique_ptr<ZMLocalWebServer> server;
    SoupSession* session = nullptr;
};
}  // namespace

TEST_F(LocalWeb, PathsStayInsideTheRoot) {
    struct Case {
        std::string path;
        std::optional<std::string> file;
    };
    // A leading /mvos is dropped before the lookup, and below it a page that does not exist falls
    // back to the root's index.html, while without the prefix it maps to nothing. The fallback
    // does not cover climbing: /mvos/../secret.txt gives no file at all. A directory maps to its
    // index.html or index.htm.
    const std::vector<Case> cases = {
        {"/index.html", root + "/index.html"},
        {"/", root + "/index.html"},
        {"/app", root + "/app/index.htm"},
        {"/mvos/css/a.CSS", root + "/css/a.CSS"},
        {"/mvos/#/route", root + "/index.html"},
        {"/mvos/no/such/page", root + "/index.html"},
        {"/no/such/page", std::nullopt},
        {"/../secret.txt", std::nullopt},
        {"/mvos/../secret.txt", std::nullopt},
        {"/css/../../secret.txt", std::nullopt},
        {"/mvos/../../../../etc/passwd", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(server->filePathForRequestPath(c.path), c.file) << c.path;
    // The link's own path lies inside the root but its target does not, so a check on the path
    // text alone would let it through.
    std::filesystem::create_symlink(zm::platform::cacheHome() + "/secret.txt", root + "/link.txt");
    EXPECT_EQ(server->filePathForRequestPath("/link.txt"), std::nullopt);
    // Over the socket, encoded dots do not get out either.
    for (const char* p : {"/%2e%2e/secret.txt", "/mvos/%2e%2e/%2e%2e/secret.txt", "/..%2fsecret.txt"}) {
        auto a = request("GET", p);
        // Checks the body rather than the status, since what matters is that the file's content
        // never comes back.
        EXPECT_EQ(a.body.find("secret"), std::string::npos) << p;
    }
    ZMLocalWebServer none("");
    EXPECT_EQ(none.filePathForRequestPath("/index.html"), std::nullopt);
}

TEST_F(LocalWeb, FilesAndTheirContentTypes) {
    // The type comes from the extension alone, in any letter case, and the files need not exist.
    // Extensions outside the table fall back to text/plain; that includes .jpeg, although .jpg is
    // known.
    const std::vector<std::pair<std::string, std::string>> types = {
        {"a.html", "text/html"}, {"a.CSS", "text/css"}, {"a.js", "text/javascript"}, {"a.json", "application/json"},
        {"a.xml", "text/xml"}, {"a.png", "image/png"}, {"a.JPG", "image/jpg"}, {"a.gif", "image/gif"},
        {"a.svg", "image/svg+xml"}, {"a.wav", "audio/wav"}, {"a.mp4", "video/mp4"}, {"a.woff", "application/font-woff"},
        {"a.ttf", "application/font-ttf"}, {"a.eot", "application/vnd.ms-fontobject"}, {"a.otf", "application/font-otf"},
        {"a.wasm", "application/wasm"}, {"a.jpeg", "text/plain"}, {"README", "text/plain"}};
    for (const auto& [name, type] : types) EXPECT_EQ(ZMLocalWebServer::contentTypeForPath("/x/" + name), type) << name;
    auto css = request("GET", "/mvos/css/a.CSS");
    EXPECT_EQ(css.status, 200u);
    EXPECT_EQ(css.type, "text/css");
    EXPECT_EQ(css.body, "body{}");
    // HEAD answers with the status a GET would have, 404 for a missing file included, but without
    // the content.
    auto head = request("HEAD", "/index.html");
    EXPECT_EQ(head.status, 200u);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(request("HEAD", "/no/file").status, 404u);
}

TEST_F(LocalWeb, MethodsAndForwarding) {
    // Methods the server does not handle get 501 whatever the path. A POST is accepted only with a
    // JSON content type; parameters such as charset after it do not matter.
    for (const char* m : {"PUT", "DELETE", "PATCH", "OPTIONS"}) EXPECT_EQ(request(m, "/api/x").status, 501u) << m;
    EXPECT_EQ(request("POST", "/api/x", "a=1", "application/x-www-form-urlencoded").status, 501u);
    EXPECT_TRUE(ZMLocalWebServer::supportsMethod("POST", "application/json; charset=utf-8"));

    Cloud cloud;
    cloudPort = cloud.port;
    // POST: the body's members with the routing headers moved in, to the same path and query.
    auto post = request("POST", "/gateway/api?x=1", R"({"a":1})", "application/json",
                        {{"x-service", "svc"}, {"x-route", "/r"}, {"other", "no"}});
    EXPECT_EQ(post.status, 200u);
    EXPECT_EQ(post.type, "application/json");
    // The page does not see the cloud's answer as it was: code becomes error_code, and data is
    // passed on under the same name.
    auto posted = json::parse(post.body);
    EXPECT_EQ(posted["error_code"], 0);
    EXPECT_EQ(posted["data"], (json{{"k", "v"}}));
    EXPECT_EQ(cloud.method, "POST");
    EXPECT_EQ(cloud.path, "/gateway/api");
    EXPECT_EQ(cloud.query, "x=1");
    auto sent = json::parse(cloud.body, nullptr, false);
    EXPECT_EQ(sent.value("a", 0), 1);
    // Only routing headers are moved into the body; an unrelated one must not turn up there.
    EXPECT_EQ(sent.contains("other"), false);
    // GET: the query unchanged and its signature sent as the signature header.
    auto get = request("GET", "/user/v1/info?X-API-SIGN=s1&b=%20");
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(cloud.method, "GET");
    // The query must arrive byte for byte, with %20 still escaped and the signature still in it,
    // although the signature is also copied to the header.
    EXPECT_EQ(cloud.query, "X-API-SIGN=s1&b=%20");
    EXPECT_EQ(cloud.sign, "s1");
    // The cloud's own failure codes reach the page as data answers.
    cloud.reply = R"({"code":4004,"msg":"nope","data":{}})";
    auto failed = request("GET", "/user/v1/info");
    EXPECT_EQ(failed.status, 200u);
    // The HTTP status stays 200 and the failure is carried in the JSON, with msg renamed to
    // message. Comparing ordered_json objects also compares the order of their members.
    EXPECT_EQ(json::parse(failed.body), (json{{"error_code", 4004}, {"message", "nope"}, {"data", json::object()}}));
}

// cloudPort keeps its initial value here, so the connection fails. That is answered with 404 for
// GET and POST alike, unlike a failure code sent by the cloud itself, which comes back with status
// 200.
TEST_F(LocalWeb, ACloudThatIsNotThereAnswersNotFound) {
    EXPECT_EQ(request("GET", "/user/v1/info").status, 404u);
    EXPECT_EQ(request("POST", "/user/v1/info", "{}").status, 404u);
}
