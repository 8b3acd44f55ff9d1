// A small HTTP/1.1 server on 127.0.0.1 for the update tests: each path
// answers as its route says (serve a body, hang until the server stops, or
// close the connection without an answer) and counts its requests.
#pragma once

#include <winsock2.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvan::testing {

struct Route {
  enum class Mode { serve, hang, close };
  Mode mode = Mode::serve;
  std::string body;
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  void route(const std::string& path, Route route);
  // Requests for path so far (any path not routed answers 404).
  int requests(const std::string& path);

 private:
  void accept_loop();
  void answer(SOCKET connection);

  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> counts_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace zorvan::testing
