#include "sign_in/sign_in.hpp"

#include <utility>

#include "base/stop_callback.hpp"

namespace qen::sign_in {

using platform::CommandCall;
using platform::GrantedTo;
using platform::Toolkit;

SignIn::SignIn(std::stop_token shutdown, const ListenerClock& clock, ListenerTimes times)
    : shutdown_(std::move(shutdown)), clock_(clock), times_(times) {}

SignIn::~SignIn() {
  generation_.fetch_add(1);
  stop_running();
}

void SignIn::stop_running() {
  if (!running_) return;
  running_->stop.request_stop();
  running_->end.wait();
  running_.reset();
}

Status SignIn::sign_in_in_browser(const ListenerServices& services, platform::LinkOpener& links,
                                  std::string_view start) {
  QEN_TRY_ASSIGN(auto parsed, parse_start(start));
  QEN_TRY_ASSIGN(auto listener, LoopbackListener::open());
  const std::string address = browser_address(parsed, callback_address(listener.port()));
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  // The superseded listener saw the new generation already; the stop only wakes it at once.
  stop_running();
  Running running;
  // The listener waits for the browser for minutes: a long wait, not a worker of the pool.
  // Shared, since a task must be copyable and the listener is not.
  auto held = std::make_shared<LoopbackListener>(std::move(listener));
  QEN_TRY(services.tasks.spawn_in(platform::TaskGroup::long_waits, [this, held, generation, services,
                                                                    own = running.stop.get_token(),
                                                                    end = running.end.marker()] {
    std::stop_source both;
    const StopCallback on_own(own, [&both] { both.request_stop(); });
    const StopCallback on_shutdown(shutdown_, [&both] { both.request_stop(); });
    sign_in_listener(std::move(*held), generation, generation_, clock_, times_, services, both.get_token());
  }));
  running_ = std::move(running);
  return links.open_uri(address);
}

platform::CommandDeclarations SignIn::commands() {
  return {
      {.name = "sign_in_in_browser",
       .args = {{.key = "start", .type = platform::ArgType::string}},
       .granted_to = GrantedTo::server_pages,
       .run = platform::LoopCommand([this](Toolkit& t, const CommandCall& c) {
         return platform::null_or_error(
             sign_in_in_browser(ListenerServices{t, t, t, t}, t, platform::string_arg(c, "start")));
       })},
  };
}

}  // namespace qen::sign_in
