// The libcurl client. Each client owns one curl multi handle, and one thread
// (the driver) owns and drives it: libcurl's connection cache is not safe
// across threads, so every curl call on a submitted transfer happens there.
// Callers set a transfer up, submit it and wait for its headers; the body is
// then pulled by the caller's reads, the driver pausing the transfer while the
// small buffer is full. A context end wakes the waiting caller at once and
// asks the driver to drop the transfer; curl_multi_wakeup interrupts its poll.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "pkg/base/env.h"
#include "pkg/base/http.h"
#include "pkg/base/http_socket.h"
#include "pkg/base/http_system_trust.h"
#include "pkg/base/http_trust_store.h"
#include "pkg/base/quote.h"

namespace base {
namespace {

// The body bytes held while the caller has not read them; beyond this the
// write callback keeps what it got and pauses receiving (a refused write
// would be held by curl, and 7.88 may then not notice the body's end until
// the connection closes). The transfer resumes once the reader has taken half,
// so the driver refills the buffer while the reader works through the rest.
constexpr std::size_t kBufferLimit = 128 * 1024;
constexpr std::size_t kResumeBelow = kBufferLimit / 2;
constexpr long kCurlChunk = 64 * 1024;
// The longest single wait of a caller or of the driver's poll; the events
// that matter wake them earlier.
constexpr std::chrono::milliseconds kMaxWait{1000};
constexpr int kIdleWaitMs = std::numeric_limits<int>::max();
// An idle connection older than this is not reused but closed: longer than
// the app's 45 s rhythm, shorter than most servers' and proxies' idle limits.
constexpr long kMaxIdleSeconds = 90;
constexpr long kMaxPooledConnections = 16;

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

using Instant = std::chrono::steady_clock::time_point;

Error closedWithoutResponse() { return newError("http: the server closed the connection without a response"); }

class Driver;

// The limits one transfer runs under.
struct TransferLimits {
  std::chrono::milliseconds stall{0};
  std::chrono::milliseconds connect{0};
  std::chrono::milliseconds total{0};
};

// One exchange. The caller's side (send, read, close) and the driver's side
// (curl's callbacks, finish) meet under mutex_.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(Context parent, Context ctx, CancelFunc releaseContext, TransferLimits limits,
           std::weak_ptr<Driver> driver)
      : parent_(std::move(parent)),
        ctx_(std::move(ctx)),
        releaseContext_(std::move(releaseContext)),
        limits_(limits),
        driver_(std::move(driver)) {}
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets the easy handle up; nothing is sent before submit().
  Result<void> prepare(const Request& request, const std::string& url, std::shared_ptr<const TrustStore> trust);
  // Hands the transfer to the driver and waits for the final response's headers.
  Result<void> submitAndAwaitHeaders();
  Result<std::size_t> read(std::span<char> buffer);
  // Safe while another thread blocks in read(): that read then returns 0.
  void close();

  int status() const { return status_; }
  std::string reason() const { return reason_; }
  Headers takeHeaders();

  // The driver's side, on its thread only.
  CURL* easy() const { return easy_; }
  void releaseEasy();
  void finish(CURLcode result);

 private:
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
  static int onConnected(void* self, char*, char*, int, int);
  static CURLcode onSslContext(CURL*, void* sslContext, void* self);

  // Waits, under `lock`, until ready() or the transfer ends, fails or closes.
  template <class Ready>
  Result<void> waitFor(std::unique_lock<std::mutex>& lock, Ready ready);
  // Ends the transfer with an error; the driver drops it.
  void abortLocked(std::unique_lock<std::mutex>& lock, Error why);
  // The context's end as this transfer's error: its own limit, or the caller's.
  Error contextError() const;
  Error curlError(CURLcode code) const;
  std::size_t buffered() const { return buffer_.size() - bufferOffset_; }
  void resumeLocked(std::unique_lock<std::mutex>& lock);
  // Posts to the driver, if the client is still there. The lock is let go
  // while the reference is dropped: were it the last one, the driver's
  // destructor would join a thread that may wait for this mutex.
  template <class Post>
  void toDriver(std::unique_lock<std::mutex>& lock, Post post);
  void release();

  const Context parent_;  // the caller's context
  const Context ctx_;     // the caller's, or a child that ends at the whole-call limit
  CancelFunc releaseContext_;
  const TransferLimits limits_;
  const std::weak_ptr<Driver> driver_;
  DoneCallback wake_;

  // Set up before submit(), then touched by the driver only.
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  std::string requestBody_;  // curl reads it in place
  std::shared_ptr<const TrustStore> trust_;
  char errorText_[CURL_ERROR_SIZE] = {};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool submitted_ = false;
  bool closing_ = false;
  int status_ = 0;
  std::string reason_;
  std::vector<Headers::Entry> fields_;  // of the latest response, in order
  bool headersDone_ = false;
  bool connected_ = false;  // the connection is set up (or reused) and the request goes out
  // CURLINFO_REQUEST_SIZE as curl began its latest attempt at the request; -1 before the first.
  long sentBeforeAttempt_ = -1;
  bool resendRefused_ = false;
  std::string buffer_;
  std::size_t bufferOffset_ = 0;
  bool paused_ = false;  // by the driver, until the reader has drained half the buffer
  bool finished_ = false;
  Error failure_;  // repeated by every read after the transfer failed
  Instant lastActivity_{};
  curl_off_t uploaded_ = 0;
};

// The thread that owns the multi handle and runs every submitted transfer.
class Driver : public std::enable_shared_from_this<Driver> {
 public:
  Driver();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  void submit(std::shared_ptr<Transfer> transfer) { post(Add{std::move(transfer)}); }
  void resume(std::shared_ptr<Transfer> transfer) { post(Resume{std::move(transfer)}); }
  void drop(std::shared_ptr<Transfer> transfer) { post(Drop{std::move(transfer)}); }
  void closeIdle() { post(CloseIdle{}); }

 private:
  struct Add {
    std::shared_ptr<Transfer> transfer;
  };
  struct Resume {
    std::shared_ptr<Transfer> transfer;
  };
  struct Drop {
    std::shared_ptr<Transfer> transfer;
  };
  struct CloseIdle {};
  using Command = std::variant<Add, Resume, Drop, CloseIdle>;

  void post(Command command);
  void run();
  void handle(Command& command);
  void remove(CURL* easy, CURLcode result);
  void closeIdleNow();
  void replaceMulti();
  void retireShare();
  static CURLM* newMulti();
  static CURLSH* newShare();

  static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address);
  static int onCloseSocket(void* self, curl_socket_t socket);

  std::mutex mutex_;  // guards queue_, stopping_ and replacing multi_
  std::vector<Command> queue_;
  bool stopping_ = false;
  CURLM* multi_ = nullptr;  // others only wake it, under mutex_

  // The driver thread's own state.
  bool freshConnections_ = false;  // idle connections were dropped while transfers ran
  bool replaced_ = false;          // multi_ was replaced in this round
  CURLSH* share_ = nullptr;          // TLS sessions and DNS answers of new transfers
  std::vector<CURLSH*> retiredShares_;  // freed once no transfer uses them
  std::map<CURL*, std::shared_ptr<Transfer>> running_;
  std::map<curl_socket_t, CURL*> sockets_;  // every socket curl has open, with the transfer that opened it
  std::map<CURL*, Driver*> opening_;        // the data of onOpenSocket, one entry per running transfer
  std::thread thread_;
};

// ---- Driver ----

Driver::Driver() : multi_(newMulti()), share_(newShare()) { thread_ = std::thread([this] { run(); }); }

Driver::~Driver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  thread_.join();
}

CURLM* Driver::newMulti() {
  CURLM* multi = curl_multi_init();
  if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxPooledConnections);
  return multi;
}

CURLSH* Driver::newShare() {
  CURLSH* share = curl_share_init();
  if (share != nullptr) {
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  return share;
}

void Driver::post(Command command) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(command));
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void Driver::run() {
  while (true) {
    std::vector<Command> commands;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      commands.swap(queue_);
      stopping = stopping_;
    }
    for (Command& command : commands) handle(command);
    commands.clear();
    if (stopping || multi_ == nullptr) break;

    int stillRunning = 0;
    curl_multi_perform(multi_, &stillRunning);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) remove(message->easy_handle, message->data.result);
    }
    if (freshConnections_ && running_.empty()) replaceMulti();
    // A wake-up may have gone to the old handle: look at the queue first.
    if (std::exchange(replaced_, false)) continue;
    std::erase_if(retiredShares_, [](CURLSH* share) { return curl_share_cleanup(share) == CURLSHE_OK; });
    // With nothing running (the app's usual state between reads) the driver
    // sleeps until a command wakes it: pooled connections need no care then,
    // as their age is checked when one is picked for reuse.
    const bool idle = running_.empty() && retiredShares_.empty();
    curl_multi_poll(multi_, nullptr, 0, idle ? kIdleWaitMs : static_cast<int>(kMaxWait.count()), nullptr);
  }

  // The client is gone: end what still runs, then free curl's state.
  while (!running_.empty()) remove(running_.begin()->first, CURLE_ABORTED_BY_CALLBACK);
  std::vector<Command> late;
  {
    std::lock_guard lock(mutex_);
    late.swap(queue_);
  }
  for (Command& command : late) {
    if (auto* add = std::get_if<Add>(&command)) add->transfer->finish(CURLE_ABORTED_BY_CALLBACK);
  }
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  retireShare();
  for (CURLSH* share : retiredShares_) curl_share_cleanup(share);
}

void Driver::handle(Command& command) {
  if (auto* add = std::get_if<Add>(&command)) {
    CURL* easy = add->transfer->easy();
    if (multi_ == nullptr) {
      add->transfer->finish(CURLE_ABORTED_BY_CALLBACK);
      return;
    }
    if (share_ != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    if (freshConnections_) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    opening_[easy] = this;
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Driver::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &*opening_.find(easy));
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Driver::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      add->transfer->finish(CURLE_OUT_OF_MEMORY);
      add->transfer->releaseEasy();
      return;
    }
    running_.emplace(easy, std::move(add->transfer));
  } else if (auto* resume = std::get_if<Resume>(&command)) {
    if (running_.contains(resume->transfer->easy())) curl_easy_pause(resume->transfer->easy(), CURLPAUSE_CONT);
  } else if (auto* drop = std::get_if<Drop>(&command)) {
    if (running_.contains(drop->transfer->easy())) remove(drop->transfer->easy(), CURLE_ABORTED_BY_CALLBACK);
  } else if (std::holds_alternative<CloseIdle>(command)) {
    closeIdleNow();
  }
}

void Driver::remove(CURL* easy, CURLcode result) {
  const auto found = running_.find(easy);
  if (found == running_.end()) return;
  std::shared_ptr<Transfer> transfer = std::move(found->second);
  running_.erase(found);
  opening_.erase(easy);
  curl_multi_remove_handle(multi_, easy);
  transfer->finish(result);
  transfer->releaseEasy();
}

void Driver::closeIdleNow() {
  // TLS sessions of the old network are not offered again.
  retireShare();
  share_ = newShare();
  // curl has no call to empty its connection cache, but a new multi handle
  // starts with an empty one.
  if (running_.empty()) {
    replaceMulti();
    return;
  }
  // Until the running transfers end (and the handle is replaced): their
  // connections are not pooled, new transfers connect afresh, and a socket
  // no running transfer uses, an idle pooled connection, is shut down now
  // so its server sees the end at once.
  freshConnections_ = true;
  for (const auto& [easy, transfer] : running_) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  std::set<curl_socket_t> busy;
  for (const auto& [easy, transfer] : running_) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
      busy.insert(socket);
    }
  }
  for (const auto& [socket, opener] : sockets_) {
    // A socket its running opener has not finished connecting is busy too.
    if (!busy.contains(socket) && !running_.contains(opener)) shutdownSocket(socket);
  }
}

void Driver::replaceMulti() {
  CURLM* old = nullptr;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(multi_, newMulti());
  }
  if (old != nullptr) curl_multi_cleanup(old);  // closes its idle connections
  freshConnections_ = false;
  replaced_ = true;
}

void Driver::retireShare() {
  if (share_ != nullptr) retiredShares_.push_back(share_);
  share_ = nullptr;
}

curl_socket_t Driver::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* opening = static_cast<std::pair<CURL* const, Driver*>*>(self);
  const curl_socket_t socket = openPrivateSocket(address->family, address->socktype, address->protocol);
  if (socket != CURL_SOCKET_BAD) opening->second->sockets_[socket] = opening->first;
  return socket;
}

int Driver::onCloseSocket(void* self, curl_socket_t socket) {
  static_cast<Driver*>(self)->sockets_.erase(socket);
  return closeSocket(socket);
}

// ---- Transfer ----

Transfer::~Transfer() {
  wake_.reset();
  if (easy_ != nullptr) curl_easy_cleanup(easy_);  // never reached the driver
  if (headerList_ != nullptr) curl_slist_free_all(headerList_);
  if (releaseContext_) releaseContext_();
}

Result<void> Transfer::prepare(const Request& request, const std::string& url,
                               std::shared_ptr<const TrustStore> trust) {
  easy_ = curl_easy_init();
  if (easy_ == nullptr) return fail(newError("http: could not create a curl handle"));
  trust_ = std::move(trust);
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
  curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kCurlChunk);
  if (limits_.connect.count() > 0) {
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  }
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  if (trust_) {
    // The client's store replaces the one curl builds for each connection,
    // and curl keeps no cached store while a context function is set: without
    // these it would parse the system bundle (tens of milliseconds) for
    // every new connection only to throw the result away.
    curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onSslContext);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
  } else {
    useSystemTrust(easy_);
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
  return {};
}

Result<void> Transfer::submitAndAwaitHeaders() {
  const auto driver = driver_.lock();
  if (!driver) return fail(newError("http: the client is closed"));
  wake_ = ctx_.onDone([this] {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  lastActivity_ = Instant::clock::now();
  submitted_ = true;
  driver->submit(shared_from_this());
  if (auto waited = waitFor(lock, [this] { return headersDone_; }); !waited) return waited;
  if (headersDone_) return {};
  if (failure_) return fail(failure_);
  return fail(closedWithoutResponse());
}

template <class Ready>
Result<void> Transfer::waitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
  while (!ready() && !finished_ && !closing_) {
    if (ctx_.done()) {
      abortLocked(lock, contextError());
      return fail(failure_);
    }
    auto until = Instant::clock::now() + kMaxWait;
    // While a connect limit governs the set-up, the no-progress clock waits.
    const bool settingUp = limits_.connect.count() > 0 && !connected_;
    if (limits_.stall.count() > 0 && !paused_ && !settingUp) {
      const auto stallAt = lastActivity_ + limits_.stall;
      if (Instant::clock::now() >= stallAt) {
        abortLocked(lock, Error::make<TransferStalled>(limits_.stall));
        return fail(failure_);
      }
      until = std::min(until, stallAt);
    }
    changed_.wait_until(lock, until);
  }
  if (finished_ && failure_ && !ready()) return fail(failure_);
  return {};
}

template <class Post>
void Transfer::toDriver(std::unique_lock<std::mutex>& lock, Post post) {
  auto driver = driver_.lock();
  if (!driver) return;
  post(*driver);
  lock.unlock();
  driver.reset();
  lock.lock();
}

void Transfer::abortLocked(std::unique_lock<std::mutex>& lock, Error why) {
  if (finished_) return;
  finished_ = true;
  failure_ = std::move(why);
  buffer_.clear();
  bufferOffset_ = 0;
  if (submitted_) {
    changed_.notify_all();
    toDriver(lock, [this](Driver& driver) { driver.drop(shared_from_this()); });
    return;
  }
  changed_.notify_all();
}

Error Transfer::contextError() const {
  if (limits_.total.count() > 0 && !parent_.done()) return Error::make<CallTimedOut>(limits_.total);
  return ctx_.err();
}

Error Transfer::curlError(CURLcode code) const {
  if (code == CURLE_OPERATION_TIMEDOUT && limits_.connect.count() > 0) {
    // The connect limit is the only limit curl itself keeps.
    return Error::make<ConnectTimedOut>(limits_.connect);
  }
  const std::string_view detail = errorText_[0] != '\0' ? std::string_view(errorText_) : curl_easy_strerror(code);
  return Error::make<SimpleError>(std::string(detail));
}

void Transfer::finish(CURLcode result) {
  std::lock_guard lock(mutex_);
  if (!finished_) {
    finished_ = true;
    if (resendRefused_) {
      failure_ = closedWithoutResponse();
    } else if (result == CURLE_ABORTED_BY_CALLBACK) {
      failure_ = newError("http: the client was closed");
    } else if (result != CURLE_OK) {
      failure_ = curlError(result);
    }
  }
  changed_.notify_all();
}

void Transfer::releaseEasy() {
  curl_easy_cleanup(easy_);
  easy_ = nullptr;
}

Headers Transfer::takeHeaders() {
  std::lock_guard lock(mutex_);
  Headers headers;
  for (auto& [name, value] : fields_) headers.add(std::move(name), std::move(value));
  fields_.clear();
  return headers;
}

void Transfer::resumeLocked(std::unique_lock<std::mutex>& lock) {
  paused_ = false;
  lastActivity_ = Instant::clock::now();
  toDriver(lock, [this](Driver& driver) { driver.resume(shared_from_this()); });
}

Result<std::size_t> Transfer::read(std::span<char> buffer) {
  std::unique_lock lock(mutex_);
  if (closing_ || buffer.empty()) return 0;
  if (ctx_.done()) {
    // The context bounds the body too, bytes already buffered included.
    if (!failure_) {
      if (finished_) {
        failure_ = contextError();
        buffer_.clear();
        bufferOffset_ = 0;
      } else {
        abortLocked(lock, contextError());
      }
    }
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
      } else if (bufferOffset_ >= kBufferLimit) {
        buffer_.erase(0, bufferOffset_);
        bufferOffset_ = 0;
      }
      if (paused_ && !finished_ && buffered() <= kResumeBelow) resumeLocked(lock);
      return n;
    }
    if (finished_) {
      if (failure_) return fail(failure_);
      return 0;
    }
    if (paused_) resumeLocked(lock);
    if (auto waited = waitFor(lock, [this] { return buffered() > 0; }); !waited) return fail(waited.error());
    if (closing_) return 0;
  }
}

void Transfer::close() {
  {
    std::unique_lock lock(mutex_);
    if (closing_) return;
    closing_ = true;
    const bool running = submitted_ && !finished_;
    finished_ = true;
    buffer_.clear();
    bufferOffset_ = 0;
    changed_.notify_all();
    // A transfer cut short loses its connection; a finished one is already back in the pool.
    if (running) toDriver(lock, [this](Driver& driver) { driver.drop(shared_from_this()); });
  }
  release();
}

void Transfer::release() {
  wake_.reset();  // waits for a wake-up in progress
  if (releaseContext_) std::exchange(releaseContext_, nullptr)();
}

std::size_t Transfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  std::lock_guard lock(t->mutex_);
  if (t->finished_) return 0;  // dropped by its caller: stop at once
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
    if (t->status_ < 100 || t->status_ >= 200) {
      t->headersDone_ = true;
      t->changed_.notify_all();
    }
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
  std::lock_guard lock(t->mutex_);
  if (t->finished_) return 0;  // dropped by its caller: stop at once
  t->headersDone_ = true;
  t->buffer_.append(data, length);
  t->lastActivity_ = Instant::clock::now();
  t->changed_.notify_all();
  if (!t->paused_ && t->buffered() > kBufferLimit) {
    // Keeps these bytes but stops receiving more; allowed from a callback.
    t->paused_ = true;
    curl_easy_pause(t->easy_, CURLPAUSE_RECV);
  }
  return length;
}

int Transfer::onConnected(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  // curl comes here again to send the request anew on a fresh connection when
  // a reused one closed without an answer. Once any of the request went out
  // the server may have acted on it, and a call must run at most once. (A
  // proxy's CONNECT on the new connection counts too: that retry fails as well.)
  long sent = 0;
  curl_easy_getinfo(t->easy_, CURLINFO_REQUEST_SIZE, &sent);
  std::lock_guard lock(t->mutex_);
  const bool resend = t->sentBeforeAttempt_ >= 0 && sent > t->sentBeforeAttempt_;
  t->sentBeforeAttempt_ = sent;
  if (resend) {
    t->resendRefused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t->connected_ = true;
  t->lastActivity_ = Instant::clock::now();
  return CURL_PREREQFUNC_OK;
}

int Transfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(self);
  std::lock_guard lock(t->mutex_);
  if (uploaded != t->uploaded_) {
    t->uploaded_ = uploaded;
    t->lastActivity_ = Instant::clock::now();
  }
  return 0;
}

CURLcode Transfer::onSslContext(CURL*, void* sslContext, void* self) {
  // The client's store holds the system's trust and the extra certificates,
  // built once; a new connection only takes a reference to it.
  auto* t = static_cast<Transfer*>(self);
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), t->trust_->get());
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
  explicit CurlBody(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  ~CurlBody() override { transfer_->close(); }
  Result<std::size_t> read(std::span<char> buffer) override { return transfer_->read(buffer); }
  void close() override { transfer_->close(); }

 private:
  std::shared_ptr<Transfer> transfer_;
};

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {
    initCurlOnce();
    driver_ = std::make_shared<Driver>();
  }

  Result<Response> send(const Context& ctx, const Request& request) override {
    const std::string url = request.url.toString();
    const auto sendError = [&](Error cause) {
      return fail(wrap(std::move(cause), "{} {}", methodWord(request.method), quote(url)));
    };
    if (ctx.done()) return sendError(ctx.err());
    if (auto checked = checkHeaders(request.headers); !checked) return sendError(checked.error());

    std::shared_ptr<const TrustStore> trust;
    if (request.url.scheme == "https") {
      const std::string caFile = options_.extraCaFile ? *options_.extraCaFile : env::get("FERNHOLLOW_CA_BUNDLE");
      if (!caFile.empty()) {
        bool reloaded = false;
        auto loaded = trustCache_.get(caFile, reloaded);
        if (!loaded) return sendError(loaded.error());
        // Pooled connections were verified against the old trust.
        if (reloaded) driver_->closeIdle();
        trust = std::move(*loaded);
      }
    }

    // A stream lives until its body ends: only its context bounds it.
    const std::chrono::milliseconds total = request.stream ? std::chrono::milliseconds{0} : options_.timeout;
    auto [transferCtx, releaseContext] = total.count() > 0 ? Context::withTimeout(ctx, total)
                                                           : std::pair<Context, CancelFunc>(ctx, nullptr);
    const TransferLimits limits{options_.stallTimeout, options_.connectTimeout, total};
    auto transfer = std::make_shared<Transfer>(ctx, transferCtx, releaseContext, limits, driver_);
    if (auto prepared = transfer->prepare(request, url, std::move(trust)); !prepared) {
      return sendError(prepared.error());
    }
    if (auto headers = transfer->submitAndAwaitHeaders(); !headers) {
      transfer->close();
      return sendError(headers.error());
    }

    Response response;
    response.status = transfer->status();
    response.reason = transfer->reason();
    response.headers = transfer->takeHeaders();
    response.contentLength = declaredLength(response.headers);
    response.body = std::make_unique<CurlBody>(std::move(transfer));
    return response;
  }

  void closeIdleConnections() override { driver_->closeIdle(); }

 private:
  const HttpClientOptions options_;
  TrustStoreCache trustCache_;
  std::shared_ptr<Driver> driver_;
};

}  // namespace

std::shared_ptr<HttpClient> newCurlClient(HttpClientOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

}  // namespace base
