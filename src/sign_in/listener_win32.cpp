// The Winsock half of the loopback listener. Sockets are made without inheritance
// (WSA_FLAG_NO_HANDLE_INHERIT), so the browser started next cannot keep the port open; WSAPoll
// waits on them; the waker is a UDP socket on 127.0.0.1 that sends itself a byte on a stop.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <functional>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/stop_callback.hpp"
#include "sign_in/listener_system.hpp"

namespace qen::sign_in::system {

namespace {

Error socket_error() { return files::windows_error(static_cast<unsigned long>(::WSAGetLastError())); }

SOCKET as_socket(Socket socket) { return static_cast<SOCKET>(socket); }
Socket from_socket(SOCKET socket) {
  return socket == INVALID_SOCKET ? k_no_socket : static_cast<Socket>(socket);
}

// Winsock is set up once per process, on first use, and left so.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

bool set_non_blocking(SOCKET socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

Socket open_socket(int type, int protocol) {
  return from_socket(
      ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

sockaddr_in loopback_address() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  return address;
}

// A connection's own trouble on its way in, retried like an empty queue; anything else is the
// listener's failure.
bool is_transient_accept_error(int error) {
  switch (error) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETDOWN:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

void close_socket(Socket socket) { ::closesocket(as_socket(socket)); }

Result<std::pair<Socket, std::uint16_t>> open_loopback_listener() {
  if (!winsock_ready()) return socket_error();
  OwnedSocket owned(open_socket(SOCK_STREAM, IPPROTO_TCP));
  if (owned.get() == k_no_socket) return socket_error();
  const SOCKET socket = as_socket(owned.get());
  // Without it another program could bind the same port (Windows lets SO_REUSEADDR steal a port).
  BOOL exclusive = TRUE;
  if (::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0)
    return socket_error();
  sockaddr_in address = loopback_address();
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, SOMAXCONN) != 0)
    return socket_error();
  int length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return socket_error();
  if (!set_non_blocking(socket)) return socket_error();
  return std::pair{owned.release(), ntohs(address.sin_port)};
}

Socket accept_connection(Socket listener, bool& failed) {
  failed = false;
  const SOCKET accepted = ::accept(as_socket(listener), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) {
    failed = !is_transient_accept_error(::WSAGetLastError());
    return k_no_socket;
  }
  // An accepted socket takes the listener's non-blocking mode; inheritance is switched off by
  // hand, as accept has no flag for it.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
  if (!set_non_blocking(accepted)) {
    ::closesocket(accepted);
    return k_no_socket;
  }
  return from_socket(accepted);
}

Received receive(Socket socket, char* buffer, std::size_t size, std::size_t& got) {
  const int n = ::recv(as_socket(socket), buffer, static_cast<int>(size), 0);
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return Received::data;
  }
  if (n == 0) return Received::ended;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? Received::would_block : Received::failed;
}

// Winsock raises no signal for a connection that went away; an answer under 1 KiB fits the send
// buffer, so a send that would block only meets a broken connection and is given up.
void send_all(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(as_socket(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

int wait_readable(std::vector<Watched>& watched, int timeout_ms) {
  std::vector<WSAPOLLFD> polled;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < watched.size(); ++i) {
    watched[i].ready = false;
    // WSAPoll refuses an invalid socket in its list, where poll skips a negative descriptor.
    if (watched[i].socket == k_no_socket) continue;
    polled.push_back({as_socket(watched[i].socket), POLLRDNORM, 0});
    where.push_back(i);
  }
  const int ready = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeout_ms);
  if (ready == SOCKET_ERROR) return ::WSAGetLastError() == WSAEINTR ? 0 : -1;
  for (std::size_t i = 0; i < polled.size(); ++i) watched[where[i]].ready = polled[i].revents != 0;
  return ready;
}

// A UDP socket connected to itself: the stop callback sends it one byte, which makes it readable.
struct Waker::State {
  explicit State(std::stop_token stop) {
    if (winsock_ready()) socket = OwnedSocket(open_socket(SOCK_DGRAM, IPPROTO_UDP));
    sockaddr_in address = loopback_address();
    int length = sizeof address;
    const SOCKET s = as_socket(socket.get());
    if (socket.get() == k_no_socket ||
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !set_non_blocking(s)) {
      socket.close();
    }
    on_stop.emplace(std::move(stop), [s = socket.get()] {
      if (s != k_no_socket) ::send(as_socket(s), "!", 1, 0);
    });
  }
  OwnedSocket socket;
  // Gone before the socket: a stop request after that finds no callback.
  std::optional<StopCallback<std::function<void()>>> on_stop;
  ~State() { on_stop.reset(); }
};

Waker::Waker(std::stop_token stop) : state_(std::make_unique<State>(std::move(stop))) {}
Waker::~Waker() = default;
Socket Waker::socket() const { return state_->socket.get(); }

}  // namespace qen::sign_in::system
