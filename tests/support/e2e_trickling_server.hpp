#pragma once
// A server on 127.0.0.1 whose page trickles in: it answers every request at once with the start of
// a page, enough for the engine to take it as the new page (measured on 2.50: about 2 KB) and
// nothing it would paint, and then with one more byte of white space every 200 ms until it ends.
// Plain sockets, because the fixture server's library compresses a page sent in pieces and so
// holds the pieces back.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qen::e2e {

class TricklingServer {
 public:
  TricklingServer();
  TricklingServer(const TricklingServer&) = delete;
  TricklingServer& operator=(const TricklingServer&) = delete;
  ~TricklingServer();

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Number of requests taken so far.
  std::size_t requests() const;

 private:
  void accept_loop();
  void answer(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable ending_;
  bool stopping_ = false;
  std::size_t requests_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> answers_;
};

}  // namespace qen::e2e
