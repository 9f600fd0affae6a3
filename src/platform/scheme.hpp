#pragma once
// A request to a private URL scheme and its asynchronous answer.

#include <functional>
#include <memory>
#include <string>

#include "platform/command.hpp"

namespace qen::platform {

struct SchemeRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;     // the full request address
  Headers headers;     // names in lower case
  std::string body;
  std::string view_label;  // the requesting view, empty when unknown
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  Headers headers;
  std::string body;
};

// Finishes one request exactly once, from any thread (the toolkit hands the answer to the
// event-loop thread). An unanswered responder answers 500 when its last copy goes away.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

}  // namespace qen::platform
