#include "sign_in/sign_in.hpp"

#include <system_error>
#include <thread>

namespace qen::sign_in {

using platform::CommandCall;
using platform::GrantedTo;
using platform::Toolkit;

SignIn::SignIn(const ListenerClock& clock, ListenerTimes times) : clock_(clock), times_(times) {}

SignIn::~SignIn() {
  generation_.fetch_add(1);
  std::unique_lock lock(running_mutex_);
  running_changed_.wait(lock, [this] { return running_ == 0; });
}

Status SignIn::sign_in_in_browser(const ListenerServices& services, platform::LinkOpener& links,
                                  std::string_view start) {
  QEN_TRY_ASSIGN(auto parsed, parse_start(start));
  QEN_TRY_ASSIGN(auto listener, LoopbackListener::open());
  const std::string address = browser_address(parsed, callback_address(listener.port()));
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  {
    std::lock_guard lock(running_mutex_);
    ++running_;
  }
  try {
    std::thread([this, listener = std::move(listener), generation, services]() mutable {
      sign_in_listener(std::move(listener), generation, generation_, clock_, times_, services);
      listener_ended();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread: the listener went with the function object, and its port is closed.
    listener_ended();
    return fail(e.code().message());
  }
  return links.open_uri(address);
}

void SignIn::listener_ended() {
  std::lock_guard lock(running_mutex_);
  --running_;
  running_changed_.notify_all();
}

platform::CommandDeclarations SignIn::commands() {
  return {
      {"sign_in_in_browser",
       {{"start", platform::ArgType::string}},
       GrantedTo::server_pages,
       false,
       platform::LoopCommand([this](Toolkit& t, const CommandCall& c) {
         return platform::null_or_error(
             sign_in_in_browser(ListenerServices{t, t, t, t}, t, platform::string_arg(c, "start")));
       })},
  };
}

}  // namespace qen::sign_in
