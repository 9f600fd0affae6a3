#pragma once
// The toolkit's services that any thread may use: events to pages, tasks and timers, the user's
// folders and languages, message boxes and the link opener.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/types.hpp"

namespace qen::platform {

class Events {
 public:
  virtual ~Events() = default;
  // Sends an event to every page that listens for it and may still listen. Any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

// Where a task runs. The fixed pool takes the commands and every short step; what blocks for
// longer has threads of its own in the runtime, so that it never holds up a command.
enum class TaskGroup {
  work,            // the fixed pool
  blocking_reads,  // a few threads for the file system: the app scheme's files, the store's walks
  long_waits,      // a thread each: what waits for the network or the user (a listener)
};

class Tasks {
 public:
  virtual ~Tasks() = default;
  // Runs `task` on the task runtime. Any thread.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `task` in `group` of the runtime; the system's text when no thread could take it (the
  // task is then dropped). Once the program ends tasks are dropped silently. Any thread.
  virtual Status spawn_in(TaskGroup group, std::function<void()> task) = 0;
  // Runs `task` on the runtime after `delay`, holding no thread while it waits. Any thread.
  virtual void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs `fn` on the event-loop thread: the way back to windows and views. Any thread.
  virtual void run_on_loop(std::function<void()> fn) = 0;
};

// The path resolver and the user's languages. Any thread.
class UserPlaces {
 public:
  virtual ~UserPlaces() = default;
  virtual Result<std::filesystem::path> data_dir() const = 0;        // roaming: server.json, webapps/
  virtual Result<std::filesystem::path> local_data_dir() const = 0;  // local: documents/
  virtual Result<std::filesystem::path> downloads_dir() const = 0;
  // The user's preferred UI languages as tags ("de-AT", "en-US"), most preferred first.
  virtual std::vector<std::string> preferred_languages() const = 0;
};

struct MessageBox {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::info;
  std::string ok_label;
  std::optional<std::string> cancel_label;  // a second button when set
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a message box and blocks until the user answers: true for the first button. Call it
  // from a task or a thread of its own, never from the event-loop thread.
  virtual bool show_message_box(const MessageBox& box) = 0;
};

// A desktop notification. Each button, and a click on the notification itself, opens its address
// with the link opener; nothing else can be asked of it.
struct Notification {
  std::string id;  // a later one with the same id replaces it
  std::string title;
  std::string body;
  std::string default_uri;                                   // empty: a click on it does nothing
  std::vector<std::pair<std::string, std::string>> buttons;  // label, address
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notification through the desktop's notification service; without one it is dropped.
  // Event-loop thread only.
  virtual void notify(const Notification& notification) = 0;
};

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Opens an address or a file:// URI with the system's default handler. Any thread.
  virtual Status open_uri(const std::string& uri) = 0;
};

}  // namespace qen::platform
