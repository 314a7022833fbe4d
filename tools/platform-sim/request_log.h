// The log of recent requests that the control endpoint shows, with each
// request's signature verdict. Safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platformsim {

// One answered request, as the control endpoint shows it. It never holds
// the Authorization header or the key identifier: the profile the key
// belongs to stands in for it.
struct RequestRecord {
  std::string at;  // wall time, RFC 3339
  std::string host;
  std::string service;
  std::string region;
  std::string resource;
  std::string operation;
  std::string profile;
  std::string verdict;
  std::string fault;
  int status = 0;
};

// The most recent requests (a bounded ring).
class RequestLog {
 public:
  explicit RequestLog(std::size_t capacity = 500) : capacity_(capacity) {}
  void add(RequestRecord record);
  void clear();
  nlohmann::ordered_json toJSON() const;

 private:
  mutable std::mutex mu_;
  std::size_t capacity_;
  std::vector<RequestRecord> records_;
  std::size_t next_ = 0;
  bool wrapped_ = false;
};

}  // namespace platformsim
