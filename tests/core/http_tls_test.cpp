// HTTPS goes through the platform's TLS with its default certificate checks: a server whose certificate no
// trusted authority issued is refused before any request reaches it.
#include "core/net/ZMHttpRequest.h"
#include "http_fixture.h"
#include "support/LoopbackServer.h"

#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// A self-signed certificate and its key for 127.0.0.1, as one PEM text.
std::string selfSignedPem() {
    // A fresh key on each call means no certificate store can already hold the certificate made
    // from it.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The version field counts from zero, so 2 stands for X.509 v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Validity began a minute ago and lasts an hour, so the dates give no ground for a refusal and
    // only the unknown issuer is left.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equal to subject, signed with its own key, is what makes it self-signed. The
    // signature covers the fields set above, so signing comes last.
    X509_set_issuer_name(x, name);
    X509_sign(x, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    X509_free(x);
    EVP_PKEY_free(key);
    return pem;
}

TEST(HttpTls, UntrustedCertificateIsRefused) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(selfSignedPem().c_str(), -1, &error);
    ASSERT_TRUE(cert) << (error ? error->message : "");
    SoupServer* server = soup_server_new("tls-certificate", cert, nullptr);
    int served = 0;
    soup_server_add_handler(
        server, nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer count) {
            // The lambda captures nothing, since it must convert to a C function pointer; the
            // counter reaches it as user data.
            ++*static_cast<int*>(count);
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, "{\"code\":0}", 10);
        },
        &served, nullptr);
    const int port = zm::test::listenOnLoopback(server, "127.0.0.1", 0, SOUP_SERVER_LISTEN_HTTPS, &error);
    ASSERT_NE(port, 0) << (error ? error->message : "");

    zm::test::setNetworkStatus(3);
    zm::test::Reply r;
    ZMHttpRequest::requestURL("https://127.0.0.1:" + std::to_string(port) + "/x", ZMHttpRequest::kGet, {}, {}, r.block());
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r->responseCode(), ZMResponseInfo::kUnknownError);
    ASSERT_TRUE(r->responseFullMsg());
    // Asking for this very TLS error keeps a failure of another kind, such as a refused
    // connection, from passing as a refused certificate.
    EXPECT_NE(r->responseFullMsg()->find("g-tls-error-quark Code=" + std::to_string(G_TLS_ERROR_BAD_CERTIFICATE)), std::string::npos) << *r->responseFullMsg();
    // The handshake failed, so the handler never ran.
    EXPECT_EQ(served, 0);
    g_object_unref(server);
    g_object_unref(cert);
}

}  // namespace
