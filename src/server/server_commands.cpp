/*
 * Binds the names pages call to the functions in server_switching, with one small loop handler per
 * command. A handler takes the view to navigate from the call itself, so a page can only switch
 * the view it runs in. A failed Status becomes the call's error, and success answers null.
 */
#include "server/server_commands.hpp"

#include "server/server_switching.hpp"

namespace qen::server {

using platform::CommandCall;
using platform::CommandResult;
using platform::GrantedTo;
using platform::Toolkit;

// The handlers keep a reference to `access`, so it must outlive the returned declarations and
// every copy of them.
platform::CommandDeclarations server_commands(ServerAccess& access) {
  return {
      {.name = "server_info",
       .granted_to = GrantedTo::builtin_pages,
       .run = platform::LoopCommand(
           [](Toolkit& t, const CommandCall&) { return CommandResult(server_info(t)); })},
      {.name = "set_server",
       .args = {{.key = "url", .type = platform::ArgType::string}},
       .granted_to = GrantedTo::builtin_pages,
       .run = platform::LoopCommand([&access](Toolkit& t, const CommandCall& c) {
         return platform::null_or_error(set_server(t, access, c.view_label, platform::string_arg(c, "url")));
       })},
      {.name = "reset_server",
       .granted_to = GrantedTo::builtin_pages,
       .run = platform::LoopCommand([&access](Toolkit& t, const CommandCall& c) {
         return platform::null_or_error(reset_server(t, access, c.view_label));
       })},
      {.name = "choose_server",
       .granted_to = GrantedTo::server_pages,
       .run = platform::LoopCommand([](Toolkit& t, const CommandCall& c) {
         return platform::null_or_error(choose_server(t, c.view_label));
       })},
  };
}

}  // namespace qen::server
