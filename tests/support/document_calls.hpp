#pragma once
// Pages handing documents over: the headers of a hand-over, and a fixture that makes the calls
// against a fake toolkit, shared by the document tests of every system.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "documents/documents.hpp"
#include "support/fake_toolkit.hpp"

namespace qen::test {

inline platform::Headers hand_over_headers(std::string id, std::string version, std::string name) {
  return {{"x-qen-document", std::move(id)},
          {"x-qen-version", std::move(version)},
          {"x-qen-file-name", std::move(name)}};
}

class DocumentCalls : public ::testing::Test {
 protected:
  platform::CommandResult open(std::string body, platform::Headers headers) {
    return documents.open_document(fake.task_services(),
                                   body_call("open_document", std::move(body), std::move(headers)));
  }
  std::filesystem::path store() const { return fake.local_dir() / "documents"; }

  FakeToolkit fake;
  qen::documents::Documents documents;
};

}  // namespace qen::test
