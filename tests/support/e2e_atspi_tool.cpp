// Reads what the user sees through accessibility, on the session bus named by the environment:
//   qen-e2e-atspi dump          one line per accessible: depth, role, name, text, states and its
//                               place on the screen as x,y,width,height (tab-separated)
//   qen-e2e-atspi press NAME    performs the first action of the push button called NAME
// A process of its own, because libatspi binds to one bus for the life of a process and each test
// has a bus of its own.

#include <atspi/atspi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int k_max_depth = 64;

std::string clean(const char* s) {
  std::string out = s ? s : "";
  for (auto& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string text_of(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (!text) return "";
  gchar* s = atspi_text_get_text(text, 0, -1, nullptr);
  std::string out = clean(s);
  g_free(s);
  g_object_unref(text);
  return out;
}

std::string states_of(AtspiAccessible* a) {
  std::string out;
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return out;
  const std::pair<AtspiStateType, const char*> wanted[] = {
      {ATSPI_STATE_ENABLED, "enabled"}, {ATSPI_STATE_SENSITIVE, "sensitive"},
      {ATSPI_STATE_FOCUSED, "focused"}, {ATSPI_STATE_SHOWING, "showing"},
      {ATSPI_STATE_VISIBLE, "visible"}, {ATSPI_STATE_ACTIVE, "active"}};
  for (const auto& [state, name] : wanted) {
    if (atspi_state_set_contains(set, state)) {
      if (!out.empty()) out += ',';
      out += name;
    }
  }
  g_object_unref(set);
  return out;
}

std::string extents_of(AtspiAccessible* a) {
  AtspiComponent* component = atspi_accessible_get_component_iface(a);
  if (!component) return "";
  AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
  std::string out;
  if (r) {
    out = std::to_string(r->x) + "," + std::to_string(r->y) + "," + std::to_string(r->width) + "," +
          std::to_string(r->height);
    g_free(r);
  }
  g_object_unref(component);
  return out;
}

// Visits `a` and its descendants; `visit` returns true to stop.
template <class Visit>
bool walk(AtspiAccessible* a, int depth, Visit& visit) {
  if (!a || depth > k_max_depth) return false;
  if (visit(a, depth)) return true;
  gint count = atspi_accessible_get_child_count(a, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!child) continue;
    bool stop = walk(child, depth + 1, visit);
    g_object_unref(child);
    if (stop) return true;
  }
  return false;
}

template <class Visit>
bool walk_desktop(Visit& visit) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool stop = walk(desktop, 0, visit);
  g_object_unref(desktop);
  return stop;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s dump | press NAME | focus ROLE\n", argv[0]);
    return 64;
  }
  if (atspi_init() > 1) {
    std::fprintf(stderr, "no accessibility bus\n");
    return 3;
  }
  std::string command = argv[1];
  if (command == "dump") {
    auto print = [](AtspiAccessible* a, int depth) {
      gchar* role = atspi_accessible_get_role_name(a, nullptr);
      gchar* name = atspi_accessible_get_name(a, nullptr);
      std::printf("%d\t%s\t%s\t%s\t%s\t%s\n", depth, clean(role).c_str(), clean(name).c_str(),
                  text_of(a).c_str(), states_of(a).c_str(), extents_of(a).c_str());
      g_free(role);
      g_free(name);
      return false;
    };
    walk_desktop(print);
    return 0;
  }
  if (command == "press" && argc == 3) {
    std::string wanted = argv[2];
    bool done = false;
    auto press = [&](AtspiAccessible* a, int) {
      if (atspi_accessible_get_role(a, nullptr) != ATSPI_ROLE_PUSH_BUTTON) return false;
      gchar* name = atspi_accessible_get_name(a, nullptr);
      bool match = name && wanted == name;
      g_free(name);
      if (!match) return false;
      AtspiAction* action = atspi_accessible_get_action_iface(a);
      if (action) {
        done = atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
      }
      return true;
    };
    walk_desktop(press);
    return done ? 0 : 2;
  }
  // Gives the keyboard focus to the first showing accessible of a role (a field), as a click into
  // it would where the test has no pointer.
  if (command == "focus" && argc == 3) {
    std::string wanted = argv[2];
    bool done = false;
    auto focus = [&](AtspiAccessible* a, int) {
      gchar* role = atspi_accessible_get_role_name(a, nullptr);
      bool match = role && wanted == role;
      g_free(role);
      if (!match || states_of(a).find("showing") == std::string::npos) return false;
      AtspiComponent* component = atspi_accessible_get_component_iface(a);
      if (component) {
        done = atspi_component_grab_focus(component, nullptr);
        g_object_unref(component);
      }
      return true;
    };
    walk_desktop(focus);
    return done ? 0 : 2;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 64;
}
