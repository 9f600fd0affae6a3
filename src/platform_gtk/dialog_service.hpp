#pragma once

#include "platform/toolkit.hpp"

namespace qen::platform::gtk {

// Shows a GtkMessageDialog (title, text, kind, one or two labelled buttons) on the event-loop
// thread and blocks the calling thread until the user answers; true for the first (OK) button,
// false for the second one or when the dialog goes away unanswered.
// Must not be called on the event-loop thread (returns false there). "The event-loop thread" is
// the owner of GLib's default main context, which g_application_run and g_main_loop_run hold for
// as long as they run; while no loop runs nobody could answer, so that returns false as well.
bool show_message_box_blocking(const MessageBox& box, std::stop_token stop = {});

}  // namespace qen::platform::gtk
