/*
 * Writes throwaway certificates as PEM files and runs an httplib server on its own thread, with
 * handlers that answer, redirect, stall or stream. The certificate files must exist before an
 * HTTPS fixture is built from them, and a constructor returns only once the server is running. A
 * GET to a registered path is counted under mutex_ before its handler runs. Counters and release
 * state share that mutex and signal changed_, which wakes both waiting tests and held answers. The
 * destructor frees the held answers before it joins the server thread.
 */
#include "https_fixture.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>

#include <stdexcept>

namespace qen::test {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns a failed OpenSSL call into an exception naming the call, so setup stops at the first step
// that went wrong.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  check(extension != nullptr, "X509V3_EXT_conf_nid");
  // X509_add_ext appends (-1) a copy, so the extension made above still belongs to this function
  // and is freed below.
  check(X509_add_ext(cert, extension, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(extension);
}

// A certificate for `key`; self-signed when there is no issuer.
Cert new_cert(EVP_PKEY* key, const char* common_name, const char* alt_names, X509* issuer,
              EVP_PKEY* issuer_key) {
  // Shared by all calls, so certificates made in one process get different serial numbers even
  // when their issuers bear the same name.
  static std::atomic<long> serial{1};
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509* x = cert.get();
  // Versions count from zero: 2 means X.509 v3, which the extensions below require.
  check(X509_set_version(x, 2) == 1, "X509_set_version");
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  // Valid from an hour ago, so a small clock difference does not make it "not yet valid", until
  // seven days (604,800 seconds) from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
  check(X509_set_pubkey(x, key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  // The subject must be filled in before this line, since a self-signed certificate copies its own
  // name as issuer.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells the extension code which certificates to read: "hash" takes the subject's
  // public key, "keyid:always" the issuer's key identifier. The key therefore has to be set before
  // this point.
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  add_extension(x, &ctx, NID_subject_key_identifier, "hash");
  // No issuer means an authority: it may sign certificates but is given no server names, and
  // `alt_names` is not read. With an issuer, `alt_names` must be a valid list such as
  // "DNS:localhost".
  if (issuer == nullptr) {
    add_extension(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Copies the issuer's subject key identifier, and fails if it has none; authorities made here
    // got theirs from the "hash" line above.
    add_extension(x, &ctx, NID_authority_key_identifier, "keyid:always");
    add_extension(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, &ctx, NID_key_usage, "critical,digitalSignature");
    add_extension(x, &ctx, NID_ext_key_usage, "serverAuth");
    add_extension(x, &ctx, NID_subject_alt_name, alt_names);
  }
  // Signing comes last because the signature covers every field and extension set before it.
  // Without an issuer key the certificate's own key signs.
  check(X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

void write_cert(const fs::path& file, X509* cert) {
  std::unique_ptr<BIO, BioFree> out(BIO_new_file(file.c_str(), "w"));
  check(out && PEM_write_bio_X509(out.get(), cert) == 1, "writing a certificate");
}

void write_key(const fs::path& file, EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> out(BIO_new_file(file.c_str(), "w"));
  // The null cipher writes the key unencrypted, so the server can load it without a password.
  check(out && PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
}

}  // namespace

// `dir` must already exist, as opening the files does not create folders. The authorities' private
// keys are never written; they last only as long as this call.
TestPki TestPki::create(const fs::path& dir) {
  constexpr const char* loopback = "IP:127.0.0.1,DNS:localhost";
  TestPki pki;
  pki.ca_file = dir / "ca.pem";
  pki.server_cert = dir / "server.pem";
  pki.server_key = dir / "server-key.pem";
  pki.stranger_cert = dir / "stranger.pem";
  pki.stranger_key = dir / "stranger-key.pem";
  pki.misnamed_cert = dir / "misnamed.pem";
  pki.misnamed_key = dir / "misnamed-key.pem";

  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "QEN Test Authority", nullptr, nullptr, nullptr);
  write_cert(pki.ca_file, ca.get());

  Key server_key = new_key();
  write_cert(pki.server_cert,
             new_cert(server_key.get(), "127.0.0.1", loopback, ca.get(), ca_key.get()).get());
  write_key(pki.server_key, server_key.get());

  Key misnamed_key = new_key();
  write_cert(
      pki.misnamed_cert,
      new_cert(misnamed_key.get(), "other.invalid", "DNS:other.invalid", ca.get(), ca_key.get()).get());
  write_key(pki.misnamed_key, misnamed_key.get());

  Key other_ca_key = new_key();
  // Bears the same name as the first authority but has another key, so a client trusting ca_file
  // finds a matching issuer name and must reject the stranger by key or signature.
  Cert other_ca = new_cert(other_ca_key.get(), "QEN Test Authority", nullptr, nullptr, nullptr);
  Key stranger_key = new_key();
  write_cert(pki.stranger_cert,
             new_cert(stranger_key.get(), "127.0.0.1", loopback, other_ca.get(), other_ca_key.get()).get());
  write_key(pki.stranger_key, stranger_key.get());
  return pki;
}

HttpsFixture::HttpsFixture(const fs::path& cert, const fs::path& key) {
  // A write to a connection the client has closed raises SIGPIPE inside OpenSSL, which would end
  // the whole test program; the write's error is what the server should see instead.
  ::signal(SIGPIPE, SIG_IGN);
  auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!server->is_valid()) throw std::runtime_error("https fixture: cannot load " + cert.string());
  // Taken before the move, because server_ holds the base type, which does not offer the TLS
  // context. A non-null tls_ also marks the fixture as HTTPS for url() and handshakes().
  tls_ = server->ssl_context();
  server_ = std::move(server);
  start();
}

HttpsFixture::HttpsFixture() {
  ::signal(SIGPIPE, SIG_IGN);
  server_ = std::make_unique<httplib::Server>();
  start();
}

void HttpsFixture::start() {
  // Nagle's algorithm on a loopback server delays every small answer by tens of milliseconds;
  // accepted connections inherit the listening socket's setting.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  server_->set_tcp_nodelay(true);
  // Sequential requests of one client stay on one connection however many there are.
  server_->set_keep_alive_max_count(1000000);
  // Binding happens before the thread starts, so the port picked by the system is known, and a
  // failure can be thrown, on the constructing thread.
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("https fixture: cannot bind");
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing until the listening loop runs, so a fixture ended at once would leave its
  // thread in accept() for ever. The server offers no event for this; its flag is polled, bounded.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("https fixture: does not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpsFixture::~HttpsFixture() {
  {
    std::lock_guard lock(mutex_);
    // Set before stop() and join(): the listening loop waits for its running handlers, so an
    // answer still in hold() would otherwise delay the join by up to k_hold_limit.
    ending_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsFixture::url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

void HttpsFixture::count_request(const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  ++requests_[request.path];
  // Requests on a kept-alive connection come from the same port and add nothing to the set: two
  // GETs on one connection count as two requests and one connection.
  clients_.insert(request.remote_addr + ":" + std::to_string(request.remote_port));
  changed_.notify_all();
}

void HttpsFixture::answer_ended() {
  std::lock_guard lock(mutex_);
  ++answers_ended_;
  changed_.notify_all();
}

void HttpsFixture::hold() {
  std::unique_lock lock(mutex_);
  // Remembering the generation means release() frees only the answers already waiting; one that
  // arrives later waits for the next release. A plain flag would have to be reset at the right
  // moment. Once ending_ is set, the wait returns at once.
  std::uint64_t generation = release_generation_;
  changed_.wait_for(lock, k_hold_limit, [&] { return ending_ || release_generation_ != generation; });
}

void HttpsFixture::release() {
  {
    std::lock_guard lock(mutex_);
    ++release_generation_;
  }
  changed_.notify_all();
}

void HttpsFixture::handle(const std::string& path, Handler handler) {
  server_->Get(path, [this, handler = std::move(handler)](const httplib::Request& request,
                                                          httplib::Response& response) {
    // Counted before the handler runs, so wait_requests() can return while a stalled answer is
    // still held.
    count_request(request);
    handler(request, response);
  });
}

void HttpsFixture::file(const std::string& path, std::string body, std::string content_type) {
  // The handler keeps its own copy of the body, so the path can be fetched any number of times.
  handle(path, [body = std::move(body), content_type = std::move(content_type)](const httplib::Request&,
                                                                                httplib::Response& response) {
    response.set_content(body, content_type.c_str());
  });
}

void HttpsFixture::status(const std::string& path, int code, std::string body) {
  handle(path, [code, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
    response.status = code;
    response.set_content(body, "text/plain");
  });
}

void HttpsFixture::redirect(const std::string& path, const std::string& location, int code) {
  handle(path, [location, code](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(location, code);
  });
}

void HttpsFixture::stall(const std::string& path, std::string prefix) {
  if (prefix.empty()) {
    // Nothing at all, not even the status line, until released.
    handle(path, [this](const httplib::Request&, httplib::Response& response) {
      hold();
      // Counted once the hold is over, before the late answer is written out.
      answer_ended();
      response.set_content("late", "text/plain");
    });
    return;
  }
  handle(path, [this, prefix = std::move(prefix)](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        prefix.size() * 2, "application/octet-stream",
        [this, prefix, sent = false](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
          if (!sent) {
            sent = true;
            return sink.write(prefix.data(), prefix.size());
          }
          hold();
          // Returning false abandons the body, so the connection ends short of the announced
          // length and the client sees a broken download.
          return false;
        },
        [this](bool) { answer_ended(); });
  });
}

void HttpsFixture::stream_forever(const std::string& path, std::string chunk) {
  handle(path, [this, chunk = std::move(chunk)](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream",
        [this, chunk](std::size_t, httplib::DataSink& sink) {
          {
            std::lock_guard lock(mutex_);
            // Checked before each chunk so that the destructor can end the stream; release() has
            // no effect on it. A client that has left ends it through the failed write below.
            if (ending_) return false;
          }
          return sink.write(chunk.data(), chunk.size());
        },
        [this](bool) { answer_ended(); });
  });
}

std::size_t HttpsFixture::handshakes() const {
  // Read from OpenSSL's own counter, so mutex_ is not needed; a plain fixture reports 0.
  return tls_ ? static_cast<std::size_t>(SSL_CTX_sess_accept_good(tls_)) : 0;
}

std::size_t HttpsFixture::connections() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

std::size_t HttpsFixture::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(path);
  // Looks the path up without inserting it; one never requested, or not registered, gives 0.
  return it == requests_.end() ? 0 : it->second;
}

std::size_t HttpsFixture::answers_ended() const {
  std::lock_guard lock(mutex_);
  return answers_ended_;
}

bool HttpsFixture::wait_requests(const std::string& path, std::size_t count,
                                 std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Returns true at once when the count was reached earlier, and false when `limit` runs out
  // first. Counts only grow, so a test waits for a running total, not for new requests.
  return changed_.wait_for(lock, limit, [&] {
    auto it = requests_.find(path);
    return it != requests_.end() && it->second >= count;
  });
}

bool HttpsFixture::wait_answers_ended(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // A total over all stalled and endless paths, not per path.
  return changed_.wait_for(lock, limit, [&] { return answers_ended_ >= count; });
}

}  // namespace qen::test
