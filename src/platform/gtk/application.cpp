/*
 * Defines the factory, whose result here is a null pointer.
 */
#include "platform/gtk/application.hpp"

namespace qen::platform::gtk {

std::unique_ptr<Application> create_application() { return nullptr; }

}  // namespace qen::platform::gtk
