#pragma once
// The error text of a result for a test's comparison. A result that holds a value gives a text
// saying so, where Result::error_text() would end the whole test program instead of failing the
// one comparison.

#include <string>

namespace qen::test {

template <class R>
std::string error_text(const R& result) {
  if (result) return "<no error: the result holds a value>";
  return result.error_text();
}

}  // namespace qen::test
