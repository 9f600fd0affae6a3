#include "web_apps/web_apps.hpp"

#include "web_apps/app_store.hpp"

namespace qen::web_apps {

using platform::ArgType;
using platform::CommandCall;
using platform::CommandResult;
using platform::GrantedTo;
using platform::Toolkit;

platform::CommandDeclarations WebApps::commands() {
  return {
      {"web_apps_kept",
       {},
       GrantedTo::server_pages,
       false,
       platform::LoopCommand([](Toolkit& t, const CommandCall&) { return CommandResult(web_apps_kept(t)); })},
      {"web_app_files",
       {{"id", ArgType::string}},
       GrantedTo::server_pages,
       false,
       platform::LoopCommand([](Toolkit& t, const CommandCall& c) {
         return CommandResult(web_app_files(t, platform::string_arg(c, "id")));
       })},
  };
}

}  // namespace qen::web_apps
