/*
 * Listens on a loopback port, with one thread accepting connections and another for each
 * connection that reads a request, counts its path and answers as the route says. One mutex guards
 * the routes, the counts and the stop flag, and a condition variable wakes hanging answers when
 * the server is destroyed. Each connection carries a single request and is then closed.
 */
#include "loopback_server.h"

#include <ws2tcpip.h>

namespace zorvan::testing {

LoopbackServer::LoopbackServer() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one.
  address.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 16);
  int length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    // The order matters: hanging answers must wake or their joins would never return, and the
    // acceptor must be joined before connections_ is walked, since it appends to it.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  closesocket(listener_);
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  WSACleanup();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

int LoopbackServer::requests(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A path not asked for yet gets an entry of 0.
  return counts_[path];
}

void LoopbackServer::accept_loop() {
  for (;;) {
    SOCKET connection = accept(listener_, nullptr, nullptr);
    if (connection == INVALID_SOCKET) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      closesocket(connection);
      return;
    }
    connections_.emplace_back([this, connection] { answer(connection); });
  }
}

void LoopbackServer::answer(SOCKET connection) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const int n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, n);
  }
  const auto first_space = request.find(' ');
  const auto second_space = request.find(' ', first_space + 1);
  // For "GET /setup.exe HTTP/1.1" the spaces are at 3 and 14, so the path is the 10 characters
  // from 4.
  const std::string path = first_space == std::string::npos || second_space == std::string::npos
                               ? std::string()
                               : request.substr(first_space + 1, second_space - first_space - 1);
  Route route;
  bool found = false;
  {
    std::unique_lock lock(mutex_);
    // Counted before the answer, so hanging and refused requests count too.
    ++counts_[path];
    if (auto it = routes_.find(path); it != routes_.end()) {
      route = it->second;
      found = true;
    }
    // The wait releases the mutex, so other connections are still answered meanwhile.
    if (found && route.mode == Route::Mode::hang) stopped_.wait(lock, [this] { return stopping_; });
  }
  if (found && route.mode == Route::Mode::serve) {
    // With no Content-Length, the end of the body is marked by closing the connection.
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + route.body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const int n =
          send(connection, reply.data() + sent, static_cast<int>(std::min<std::size_t>(reply.size() - sent, 65536)), 0);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  } else if (!found) {
    const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(connection, reply.data(), static_cast<int>(reply.size()), 0);
  }
  // Routes that hang or close arrive here with nothing sent.
  shutdown(connection, SD_SEND);
  closesocket(connection);
}

}  // namespace zorvan::testing
