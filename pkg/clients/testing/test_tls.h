// Throwaway TLS material for loopback HTTPS tests: a CA made for the test
// and a server certificate it signed for the given DNS names, written as PEM
// files into a folder that lives as long as the object.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pkg/base/testing/temp_dir.h"

namespace plinth::testing {

class TestTls {
 public:
  explicit TestTls(const std::vector<std::string>& dnsNames);
  ~TestTls();
  TestTls(const TestTls&) = delete;
  TestTls& operator=(const TestTls&) = delete;

  std::string caFile() const { return (dir_ / "ca.pem").string(); }
  std::string certFile() const { return (dir_ / "server.pem").string(); }
  std::string keyFile() const { return (dir_ / "server-key.pem").string(); }

 private:
  base::testing::TempDir temp_;
  const std::filesystem::path& dir_ = temp_.path();
};

}  // namespace plinth::testing
