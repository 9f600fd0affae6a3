#pragma once
// When a view is connecting to a server, as the user sees it: the engine stops painting a view
// while its next page is on its way, so a page that says "connecting" cannot say it itself. The
// toolkit shows that state in widgets of its own over the view, from the moment a load leaves a
// built-in page (or the empty view at start) for a server until that server's page shows.

#include <string>
#include <string_view>

namespace qen::platform {

// Whether a top-level load of `address` connects the view to a server: it goes off the built-in
// origin while the view shows a built-in page, nothing yet (`shown` empty) or a blank page. A load
// from one of a server's pages to another is the server's own navigation, not a connection.
bool connects_to_server(std::string_view address, std::string_view shown, std::string_view builtin_origin);

// The address as the user names a server: the host (and port) of an https address, which is what
// the setup page shows and takes, the whole origin of any other (a local plain-http server keeps
// its scheme). The text itself when it is no address.
std::string server_as_named(std::string_view address);

// Whether `shown` is the page at `page` (a built-in page's address), whatever its query or fragment.
bool shows_page(std::string_view shown, std::string_view page);

}  // namespace qen::platform
