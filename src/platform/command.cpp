/*
 * Hands out a text body piece by piece, delivers a command's single answer and looks up a call's
 * headers. The answer's state sits behind a shared pointer: the first send wins and later ones are
 * dropped.
 */
#include "platform/command.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qen::platform {

Result<std::size_t> TextBodyReader::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, rest_.size());
  if (n > 0) std::memcpy(buffer, rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

struct Reply::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  ~State() {
    // When the last holder goes without sending, the caller still gets an answer, the "no reply"
    // error.
    if (!sent && sink) sink(CommandResult(Error{"no reply", ErrorKind::no_reply}));
  }
  Sink sink;
  std::mutex mutex;
  bool sent = false;
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::send(CommandResult result) const {
  Sink sink;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->sent) return;
    state_->sent = true;
    // Moved out under the lock but called after it, so a sink that asks sent() does not deadlock.
    sink = std::move(state_->sink);
  }
  if (sink) sink(std::move(result));
}

bool Reply::sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [header_name, value] : headers) {
    if (header_name == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> CommandCall::header(std::string_view key) const {
  if (auto found = find_header(headers, key)) return found;
  return header_source ? header_source->get(key) : std::nullopt;
}

}  // namespace qen::platform
