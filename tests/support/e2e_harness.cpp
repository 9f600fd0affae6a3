#include "e2e_harness.hpp"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

namespace qen::e2e {

bool Accessible::has_state(const std::string& s) const {
  std::istringstream in(states);
  for (std::string item; std::getline(in, item, ',');)
    if (item == s) return true;
  return false;
}

std::string to_string(const Screen& screen) {
  std::string out;
  for (const auto& a : screen)
    out += std::string(static_cast<std::size_t>(a.depth), ' ') + "[" + a.role + "] '" + a.name + "' text='" +
           a.text + "' {" + a.states + "}\n";
  return out;
}

const Accessible* find(const Screen& screen, const std::string& role, const std::string& name) {
  for (const auto& a : screen)
    if (a.role == role && a.name == name) return &a;
  return nullptr;
}

bool shows(const Screen& screen, const std::string& text) {
  for (const auto& a : screen)
    if (a.name == text || a.text == text) return true;
  return false;
}

void ProgramTest::SetUp() {
  session_ = std::make_unique<Session>(options_);
  x_ = std::make_unique<XDisplay>(session_->display());
}

void ProgramTest::TearDown() {
  if (HasFailure()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (auto& c : name)
      if (c == '/') c = '_';
    session_->keep_artifacts(name);
    std::cerr << "program output:\n" << session_->program_output();
  }
  program_.stop();
  x_.reset();
  session_.reset();
}

Window ProgramTest::start_and_wait_window(const std::string& name, const Environment& more_env) {
  program_ = session_->start_program(name, {}, more_env);
  std::optional<Window> w;
  // A program that ends early fails the test at once rather than at the deadline.
  x_->wait_until([&] {
    w = x_->shown_window("QEN");
    return w || !program_.running();
  });
  if (!w) {
    auto status = program_.wait(std::chrono::milliseconds(0));
    ADD_FAILURE() << "no window titled QEN appeared; "
                  << (status ? "the program ended with status " + std::to_string(*status)
                             : "the program runs");
    return 0;
  }
  return *w;
}

void ProgramTest::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = run_command(argv, session_->env());
  EXPECT_EQ(out.status, 0) << "xdotool failed: " << out.out;
}

void ProgramTest::type(Window w, const std::string& text) {
  xdotool({"windowfocus", "--sync", std::to_string(w)});
  xdotool({"type", "--delay", "15", "--", text});
}

void ProgramTest::key(Window w, const std::string& keys) {
  xdotool({"windowfocus", "--sync", std::to_string(w)});
  xdotool({"key", "--", keys});
}

void ProgramTest::click(Window w, int px, int py, int button) {
  xdotool({"mousemove", "--window", std::to_string(w), std::to_string(px), std::to_string(py)});
  xdotool({"click", std::to_string(button)});
}

void ProgramTest::click(const Accessible& a) {
  xdotool({"mousemove", std::to_string(a.x + a.width / 2), std::to_string(a.y + a.height / 2)});
  xdotool({"click", "1"});
}

Screen ProgramTest::screen() {
  auto out =
      run_command({(build_dir() / "tests" / "e2e" / "qen-e2e-atspi").string(), "dump"}, session_->env());
  Screen s;
  std::istringstream in(out.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Accessible a;
    std::string depth;
    std::getline(fields, depth, '\t');
    std::getline(fields, a.role, '\t');
    std::getline(fields, a.name, '\t');
    std::getline(fields, a.text, '\t');
    std::getline(fields, a.states, '\t');
    std::string place;
    std::getline(fields, place, '\t');
    std::sscanf(place.c_str(), "%d,%d,%d,%d", &a.x, &a.y, &a.width, &a.height);
    a.depth = std::atoi(depth.c_str());
    s.push_back(std::move(a));
  }
  return s;
}

bool ProgramTest::wait_screen(const std::function<bool(const Screen&)>& pred,
                              std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    last_screen_ = screen();
    if (pred(last_screen_)) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool ProgramTest::press(const std::string& name) {
  auto out = run_command({(build_dir() / "tests" / "e2e" / "qen-e2e-atspi").string(), "press", name},
                         session_->env());
  return out.status == 0;
}

void ProgramTest::replace_field_text(Window w, const std::string& text) {
  const Accessible* entry = nullptr;
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    for (const auto& a : s)
      if (a.role == "entry" && a.width > 0) return true;
    return false;
  })) << "no field on the screen:\n"
      << to_string(last_screen());
  for (const auto& a : last_screen())
    if (a.role == "entry") {
      entry = &a;
      break;
    }
  xdotool({"windowfocus", "--sync", std::to_string(w)});
  click(*entry);
  key(w, "ctrl+a");
  type(w, text);
}

std::optional<int> ProgramTest::close_and_wait(Window w) {
  x_->request_close(w);
  return program_.wait();
}

}  // namespace qen::e2e
