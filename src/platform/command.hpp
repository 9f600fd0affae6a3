#pragma once
// A page-to-native command call as the dispatcher receives it, and the channel that answers it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace qen::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;  // names in lower case

// The value of a header by lower-case name, or nullopt.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// A command's reply: its JSON value (null when there is nothing to give back) or one error text.
using CommandResult = Result<Json>;

// Answers one call exactly once, from any thread: the toolkit carries the answer back to the
// event-loop thread itself. Copies share one channel; the first send wins and later ones are
// dropped. A channel whose last copy goes away unanswered answers with "no reply", so a page
// never waits forever.
class Reply {
 public:
  using Sink = std::function<void(CommandResult)>;
  explicit Reply(Sink sink);

  void send(CommandResult result) const;
  void ok(Json value = nullptr) const { send(CommandResult(std::move(value))); }
  void error(std::string text, ErrorKind kind = ErrorKind::other) const {
    send(CommandResult(Error{std::move(text), kind}));
  }
  bool sent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Headers read by name from where they already are, for a toolkit that would otherwise copy every
// header of every call. Read from any thread.
class HeaderSource {
 public:
  virtual ~HeaderSource() = default;
  // The value of a header by lower-case name, or nullopt.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The raw body of a call where the toolkit already holds it, read once from the start, from one
// thread at a time: a large body is then written on without a copy of the whole.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to `size` bytes into `buffer`: how many were read, 0 at the end; or the system's error.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// A body held as text.
class TextBodyReader final : public BodyReader {
 public:
  explicit TextBodyReader(std::string_view text) : rest_(text) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  std::string_view rest_;
};

struct CommandCall {
  std::string name;
  // A JSON payload (the parsed arguments) or, when the page sent raw bytes, the body itself.
  std::optional<Json> arguments;
  std::string body;  // the raw body when `arguments` is empty and `body_reader` is not set
  // Where the raw body is read from instead, when the toolkit hands it over unread.
  std::shared_ptr<BodyReader> body_reader;
  Headers headers;
  // Where the headers not in `headers` are read from, when the toolkit has kept them.
  std::shared_ptr<const HeaderSource> header_source;
  std::string view_label;    // the view whose page made the call
  std::string window_label;  // that view's window

  // The value of a header by lower-case name, or nullopt.
  std::optional<std::string> header(std::string_view key) const;
};

// The toolkit's own error texts for calls that no command answers, each followed by the call's
// name. Pages tell them apart by their codes (platform/bridge_answer.hpp).
inline constexpr std::string_view k_not_found_text = "command not found: ";
inline constexpr std::string_view k_refused_text = "not allowed: ";

}  // namespace qen::platform
