#pragma once
// The commands of the server connection: reading and changing the server setting (the built-in
// setup page's) and showing the setup page (the server's pages').

#include "platform/command_declaration.hpp"
#include "server/server_access.hpp"

namespace qen::server {

platform::CommandDeclarations server_commands(ServerAccess& access);

}  // namespace qen::server
