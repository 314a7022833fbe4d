/*
 * Runs a simulator binary as a child process in its own temporary directory and talks to it over
 * HTTPS. The constructor spawns the child and blocks until it prints a ready line, from which it
 * takes the port that the environment setup and control requests then use. Both also rely on
 * ca.pem in the data directory. Stopping the child reaps it, and destruction kills it if still
 * running, then deletes the directory, log included. Setup failures abort the whole process rather
 * than throw.
 */
#include "tools/platform-sim/sim_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

namespace platformsim::testing {
namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "sim_process: %s\n", why.c_str());
  std::abort();
}

}  // namespace

SimProcess::SimProcess(const std::string& binary, const std::string& scenario, std::vector<std::string> extra) {
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "fh-sim-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  home_ = pattern;
  std::filesystem::create_directories(data());

  // Port 0 lets the kernel pick a free port, which is why the port must be read back from the
  // child's output.
  std::vector<std::string> args = {binary,      "--listen", "127.0.0.1:0", "--data", data().string(),
                                   "--scenario", scenario,  "--clock",     "manual"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // These pointers refer to the strings inside args, so args must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) die("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string logPath = (home_ / "sim.log").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) die("spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // The deadline is fixed once, so output arriving in pieces cannot extend the ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ready_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) die("no ready line; log:\n" + log());
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // End of file is seen here only because the parent closed its own copy of the write end.
    if (n <= 0) die("the simulator ended before it was ready; log:\n" + log());
    ready_.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  std::smatch m;
  if (!std::regex_search(ready_, m, std::regex("^platform-sim ready: api domain localhost:(\\d+)\n$"))) {
    die("unexpected ready line: " + ready_);
  }
  // A line ending in localhost:43817 yields 43817.
  port_ = std::stoi(m[1]);
}

SimProcess::~SimProcess() {
  if (pid_ > 0) stop(SIGKILL);
  // The error_code overload reports failure without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

void SimProcess::exportEnvironment() const {
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("FERNHOLLOW_API_DOMAIN", ("localhost:" + std::to_string(port_)).c_str(), 1);
  ::setenv("FERNHOLLOW_CA_BUNDLE", (data() / "ca.pem").c_str(), 1);
  for (const char* name :
       {"FERNHOLLOW_ACCESS_KEY_ID", "FERNHOLLOW_SECRET_ACCESS_KEY", "FERNHOLLOW_REGION", "FERNHOLLOW_PROFILE"}) {
    ::unsetenv(name);
  }
}

std::pair<int, nlohmann::json> SimProcess::control(const std::string& method, const std::string& path,
                                                   const nlohmann::json& body) const {
  httplib::SSLClient client("localhost", port_);
  client.set_ca_cert_path((data() / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(30, 0);
  // A null body is sent as empty text, not as the word null.
  const std::string text = body.is_null() ? std::string() : body.dump();
  httplib::Result res = method == "GET"      ? client.Get(path.c_str())
                        : method == "DELETE" ? client.Delete(path.c_str())
                                             : client.Post(path.c_str(), text, "application/json");
  // Status 0 means no HTTP response arrived; a reply that isn't valid JSON keeps its status and
  // gives a discarded value.
  if (!res) return {0, nullptr};
  return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
}

int SimProcess::stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Once reaped, the pid may be reused, so a later call must return early instead of signalling
  // it.
  pid_ = -1;
  // Death by signal gives -1, as does an already stopped child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SimProcess::log() const {
  std::ifstream in(home_ / "sim.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace platformsim::testing
