#include "server/server_commands.hpp"

#include "server/server_switching.hpp"

namespace qen::server {

using platform::CommandCall;
using platform::CommandResult;
using platform::GrantedTo;
using platform::Toolkit;

platform::CommandDeclarations server_commands(ServerAccess& access) {
  return {
      {"server_info",
       {},
       GrantedTo::builtin_pages,
       false,
       platform::LoopCommand([](Toolkit& t, const CommandCall&) { return CommandResult(server_info(t)); })},
      {"set_server",
       {{"url", platform::ArgType::string}},
       GrantedTo::builtin_pages,
       false,
       platform::LoopCommand([&access](Toolkit& t, const CommandCall& c) {
         return platform::null_or_error(set_server(t, access, c.view_label, platform::string_arg(c, "url")));
       })},
      {"reset_server",
       {},
       GrantedTo::builtin_pages,
       false,
       platform::LoopCommand([&access](Toolkit& t, const CommandCall& c) {
         return platform::null_or_error(reset_server(t, access, c.view_label));
       })},
      {"choose_server",
       {},
       GrantedTo::server_pages,
       false,
       platform::LoopCommand([](Toolkit& t, const CommandCall& c) {
         return platform::null_or_error(choose_server(t, c.view_label));
       })},
  };
}

}  // namespace qen::server
