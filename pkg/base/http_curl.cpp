// The libcurl client. Each transfer owns a curl multi handle that the calling
// thread drives: send() runs it until the response headers are in, then the
// body reader keeps driving it, pausing the transfer while its small buffer is
// full. A context end wakes a blocked curl_multi_poll through
// curl_multi_wakeup, so cancellation does not wait for curl's next tick.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "pkg/base/env.h"
#include "pkg/base/http.h"
#include "pkg/base/quote.h"

namespace base {
namespace {

// The body bytes held while the caller has not read them; beyond this the
// transfer pauses. A single curl chunk may go past it once.
constexpr std::size_t kBufferLimit = 64 * 1024;
// The longest single wait in curl_multi_poll; ends of the context wake it
// earlier, this only bounds how stale other checks can get.
constexpr std::chrono::milliseconds kMaxWait{1000};

void initCurlOnce() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)result;
}

// "POST" reads "Post" in transport errors: `Post "https://x/y": <cause>`.
std::string methodWord(std::string_view method) {
  std::string word(method.empty() ? "GET" : method);
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] >= 'A' && word[i] <= 'Z') word[i] = static_cast<char>(word[i] + 32);
  }
  return word;
}

bool isTokenChar(unsigned char c) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

Result<void> checkHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers.entries()) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); })) {
      return fail(newError("http: invalid header field name {}", quote(name)));
    }
    // CR or LF would start a header of the caller's choosing.
    if (std::any_of(value.begin(), value.end(), [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return (u < 0x20 && c != '\t') || u == 0x7F;
        })) {
      return fail(newError("http: invalid header field value for {}", quote(name)));
    }
  }
  return {};
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Every certificate of a PEM file.
Result<std::vector<X509Ptr>> loadCertificates(const std::string& path) {
  errno = 0;
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio == nullptr) {
    const int error = errno;
    ERR_clear_error();
    return fail(newError("could not read the extra CA file {}: {}", quote(path),
                         error != 0 ? std::generic_category().message(error) : "cannot open it"));
  }
  std::vector<X509Ptr> certs;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  BIO_free(bio);
  ERR_clear_error();  // the read past the last certificate always leaves an error
  if (certs.empty()) return fail(newError("the extra CA file {} holds no PEM certificate", quote(path)));
  return certs;
}

using Instant = std::chrono::steady_clock::time_point;

class Transfer {
 public:
  Transfer(Context ctx, CancelFunc releaseContext, std::chrono::milliseconds stall)
      : ctx_(std::move(ctx)), releaseContext_(std::move(releaseContext)), stall_(stall) {}
  ~Transfer() { release(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets the transfer up and lets it begin; nothing is sent before awaitHeaders.
  Result<void> start(const Request& request, const std::string& url, std::vector<X509Ptr> extraCas);
  // Drives the transfer until the final response's headers are complete.
  Result<void> awaitHeaders();
  Result<std::size_t> read(std::span<char> buffer);
  // Safe while another thread blocks in read(): that read then returns 0.
  void close();

  int status() const { return status_; }
  std::string reason() const { return reason_; }
  Headers takeHeaders() {
    Headers headers;
    for (auto& [name, value] : fields_) headers.add(std::move(name), std::move(value));
    fields_.clear();
    return headers;
  }

 private:
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
  static CURLcode onSslContext(CURL*, void* sslContext, void* self);

  template <class Ready>
  Result<void> pump(Ready ready);
  void collectResult();
  void abort(Error why);
  Error curlError(CURLcode code) const;
  std::size_t buffered() const { return buffer_.size() - bufferOffset_; }
  void release();

  Context ctx_;
  CancelFunc releaseContext_;  // ends the transfer's own timeout context, if any
  const std::chrono::milliseconds stall_;
  DoneCallback wake_;

  std::mutex readMutex_;  // held by read() and release()
  std::mutex wakeMutex_;  // guards multi_ against release() for wakers
  std::atomic<bool> closing_{false};
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headerList_ = nullptr;
  std::string requestBody_;  // curl reads it in place
  std::vector<X509Ptr> extraCas_;
  char errorText_[CURL_ERROR_SIZE] = {};

  int status_ = 0;
  std::string reason_;
  std::vector<Headers::Entry> fields_;  // of the latest response, in order
  bool headersDone_ = false;

  std::string buffer_;
  std::size_t bufferOffset_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  Error failure_;  // repeated by every read after the transfer failed
  Instant lastActivity_{};
  curl_off_t uploaded_ = 0;
};

Result<void> Transfer::start(const Request& request, const std::string& url, std::vector<X509Ptr> extraCas) {
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (easy_ == nullptr || multi_ == nullptr) return fail(newError("http: could not create a curl handle"));
  extraCas_ = std::move(extraCas);
  requestBody_ = request.body;
  const std::string method = request.method.empty() ? "GET" : request.method;

  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
  // HTTP/1.1 keeps header names on the wire exactly as set.
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  if (!extraCas_.empty()) {
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onSslContext);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
  }

  bool sendsBody = false;
  if (method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (!requestBody_.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    sendsBody = true;
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requestBody_.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, requestBody_.data());
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // The caller's fields in order; "Name:" lines stop curl from adding its
  // own Accept, Expect: 100-continue and form Content-Type.
  const auto appendLine = [this](const std::string& line) {
    headerList_ = curl_slist_append(headerList_, line.c_str());
  };
  for (const auto& [name, value] : request.headers.entries()) {
    appendLine(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
  }
  if (!request.headers.get("Accept")) appendLine("Accept:");
  if (!request.headers.get("Expect")) appendLine("Expect:");
  if (sendsBody && !request.headers.get("Content-Type")) appendLine("Content-Type:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);

  if (const CURLMcode code = curl_multi_add_handle(multi_, easy_); code != CURLM_OK) {
    return fail(newError("http: {}", curl_multi_strerror(code)));
  }
  wake_ = ctx_.onDone([this] {
    std::lock_guard lock(wakeMutex_);
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  });
  lastActivity_ = Instant::clock::now();
  return {};
}

template <class Ready>
Result<void> Transfer::pump(Ready ready) {
  while (!ready() && !finished_ && !closing_.load()) {
    if (ctx_.done()) {
      abort(ctx_.err());
      return fail(failure_);
    }
    const auto now = Instant::clock::now();
    if (stall_.count() > 0 && !paused_ && now - lastActivity_ >= stall_) {
      abort(Error::make<TransferStalled>(stall_));
      return fail(failure_);
    }
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
      abort(newError("http: {}", curl_multi_strerror(code)));
      return fail(failure_);
    }
    collectResult();
    if (ready() || finished_) break;
    auto wait = kMaxWait;
    if (stall_.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall_ - (now - lastActivity_));
      wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1), kMaxWait);
    }
    if (const CURLMcode code = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        code != CURLM_OK) {
      abort(newError("http: {}", curl_multi_strerror(code)));
      return fail(failure_);
    }
  }
  return {};
}

void Transfer::collectResult() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
      finished_ = true;
      result_ = message->data.result;
      if (result_ != CURLE_OK) failure_ = curlError(result_);
    }
  }
}

void Transfer::abort(Error why) {
  if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
  finished_ = true;
  failure_ = std::move(why);
}

Error Transfer::curlError(CURLcode code) const {
  const std::string_view detail = errorText_[0] != '\0' ? std::string_view(errorText_) : curl_easy_strerror(code);
  return Error::make<SimpleError>(std::string(detail));
}

Result<void> Transfer::awaitHeaders() {
  if (auto pumped = pump([this] { return headersDone_; }); !pumped) return pumped;
  if (headersDone_) return {};
  if (failure_) return fail(failure_);
  return fail(newError("http: the server closed the connection without a response"));
}

Result<std::size_t> Transfer::read(std::span<char> buffer) {
  std::lock_guard lock(readMutex_);
  if (closing_.load() || easy_ == nullptr || buffer.empty()) return 0;
  if (ctx_.done()) {
    // The context bounds the body too, bytes already buffered included.
    if (!failure_) abort(ctx_.err());
    return fail(failure_);
  }
  // Time spent by the caller between reads is not a stall.
  lastActivity_ = Instant::clock::now();
  while (true) {
    if (const std::size_t available = buffered(); available > 0) {
      const std::size_t n = std::min(available, buffer.size());
      std::memcpy(buffer.data(), buffer_.data() + bufferOffset_, n);
      bufferOffset_ += n;
      if (bufferOffset_ == buffer_.size()) {
        buffer_.clear();
        bufferOffset_ = 0;
      }
      return n;
    }
    if (finished_) {
      if (failure_) return fail(failure_);
      return 0;
    }
    if (paused_) {
      paused_ = false;
      lastActivity_ = Instant::clock::now();
      // May hand the held chunk to onBody before it returns.
      if (const CURLcode code = curl_easy_pause(easy_, CURLPAUSE_CONT); code != CURLE_OK) {
        abort(curlError(code));
        return fail(failure_);
      }
      continue;
    }
    if (auto pumped = pump([this] { return buffered() > 0 || paused_; }); !pumped) return fail(pumped.error());
    if (closing_.load()) return 0;
  }
}

void Transfer::close() {
  closing_.store(true);
  {
    std::lock_guard lock(wakeMutex_);
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  std::lock_guard lock(readMutex_);
  release();
}

void Transfer::release() {
  wake_.reset();  // waits for a wake-up in progress
  {
    std::lock_guard lock(wakeMutex_);
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    easy_ = nullptr;
    multi_ = nullptr;
  }
  if (headerList_ != nullptr) curl_slist_free_all(headerList_);
  headerList_ = nullptr;
  buffer_.clear();
  bufferOffset_ = 0;
  if (releaseContext_) std::exchange(releaseContext_, nullptr)();
}

std::size_t Transfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  t->lastActivity_ = Instant::clock::now();
  if (t->headersDone_) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new response begins: after a 1xx, only the last one counts.
    t->fields_.clear();
    t->status_ = 0;
    t->reason_.clear();
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      const std::string_view rest = trim(line.substr(space + 1));
      std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), t->status_);
      if (rest.size() > 3) t->reason_ = std::string(trim(rest.substr(3)));
    }
    return length;
  }
  if (trim(line).empty()) {
    if (t->status_ < 100 || t->status_ >= 200) t->headersDone_ = true;
    return length;
  }
  if ((line[0] == ' ' || line[0] == '\t') && !t->fields_.empty()) {
    // An obsolete folded line continues the previous field.
    t->fields_.back().second += ' ';
    t->fields_.back().second += trim(line);
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  t->fields_.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  return length;
}

std::size_t Transfer::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  t->headersDone_ = true;
  if (t->buffered() > 0 && t->buffered() + length > kBufferLimit) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again after the pause
  }
  t->buffer_.append(data, length);
  t->lastActivity_ = Instant::clock::now();
  return length;
}

int Transfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(self);
  if (uploaded != t->uploaded_) {
    t->uploaded_ = uploaded;
    t->lastActivity_ = Instant::clock::now();
  }
  return 0;
}

CURLcode Transfer::onSslContext(CURL*, void* sslContext, void* self) {
  // curl has loaded the system's trust into this store already; the extra
  // certificates are added beside it.
  auto* t = static_cast<Transfer*>(self);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (const X509Ptr& cert : t->extraCas_) {
    if (X509_STORE_add_cert(store, cert.get()) != 1) {
      ERR_clear_error();
      std::snprintf(t->errorText_, sizeof t->errorText_, "could not add the extra CA certificates to the trust store");
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  return CURLE_OK;
}

std::optional<std::int64_t> declaredLength(const Headers& headers) {
  if (headers.get("Transfer-Encoding")) return std::nullopt;
  const auto text = headers.get("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::int64_t length = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size() || length < 0) return std::nullopt;
  return length;
}

class CurlBody : public BodyReader {
 public:
  explicit CurlBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  ~CurlBody() override { transfer_->close(); }
  Result<std::size_t> read(std::span<char> buffer) override { return transfer_->read(buffer); }
  void close() override { transfer_->close(); }

 private:
  std::unique_ptr<Transfer> transfer_;
};

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) { initCurlOnce(); }

  Result<Response> send(const Context& ctx, const Request& request) override {
    const std::string url = request.url.toString();
    const auto sendError = [&](Error cause) {
      return fail(wrap(std::move(cause), "{} {}", methodWord(request.method), quote(url)));
    };
    if (ctx.done()) return sendError(ctx.err());
    if (auto checked = checkHeaders(request.headers); !checked) return sendError(checked.error());

    std::vector<X509Ptr> extraCas;
    if (request.url.scheme == "https") {
      const std::string caFile = options_.extraCaFile ? *options_.extraCaFile : env::get("FERNHOLLOW_CA_BUNDLE");
      if (!caFile.empty()) {
        auto loaded = loadCertificates(caFile);
        if (!loaded) return sendError(loaded.error());
        extraCas = std::move(*loaded);
      }
    }

    auto [transferCtx, releaseContext] = options_.timeout.count() > 0
                                             ? Context::withTimeout(ctx, options_.timeout)
                                             : std::pair<Context, CancelFunc>(ctx, nullptr);
    auto transfer = std::make_unique<Transfer>(transferCtx, releaseContext, options_.stallTimeout);
    if (auto started = transfer->start(request, url, std::move(extraCas)); !started) {
      return sendError(started.error());
    }
    if (auto headers = transfer->awaitHeaders(); !headers) return sendError(headers.error());

    Response response;
    response.status = transfer->status();
    response.reason = transfer->reason();
    response.headers = transfer->takeHeaders();
    response.contentLength = declaredLength(response.headers);
    response.body = std::make_unique<CurlBody>(std::move(transfer));
    return response;
  }

 private:
  const HttpClientOptions options_;
};

}  // namespace

std::shared_ptr<HttpClient> newCurlClient(HttpClientOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

}  // namespace base
