#pragma once
// What the system halves of the document store give its portable part.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/command.hpp"

namespace qen::documents {

// Writes what `body` holds to a new file `partial` (a leftover of that name removed first, never
// written through), flushes it and marks it read-only.
Status write_read_only(const std::filesystem::path& partial, platform::BodyReader& body);

// Writes what `body` holds to the open file `fd` (named `partial`), in pieces of 1 MiB.
Status write_body(int fd, const std::filesystem::path& partial, platform::BodyReader& body);

// Whether anything, a dangling link included, has the name `path`.
bool exists_at(const std::filesystem::path& path);

// Appends the UTF-8 bytes of a path in '/' form to a file: address, every byte but the unreserved
// ones and '/' percent-encoded.
void append_encoded_path(std::string& uri, std::string_view path);

}  // namespace qen::documents
