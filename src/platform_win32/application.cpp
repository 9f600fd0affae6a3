#include "platform_win32/application.hpp"

#include "platform_win32/windows_api.hpp"
// After windows.h: shellapi.h needs its types.
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <optional>

#include "base/report.hpp"
#include "platform_win32/dialog_service.hpp"
#include "platform_win32/engine_runtime.hpp"
#include "platform_win32/languages.hpp"
#include "platform_win32/single_instance.hpp"
#include "platform_win32/text.hpp"
#include "platform_win32/win32_toolkit.hpp"

namespace qen::platform::win32 {
namespace {

// A later start waits this long for a first one that is still making its window.
constexpr std::chrono::seconds k_hand_over_patience{10};

std::string current_directory() {
  const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(length, L'\0');
  const DWORD written = ::GetCurrentDirectoryW(length, cwd.data());
  cwd.resize(written);
  return narrow(cwd);
}

// A GUI program has no console of its own; --help and --version answer in the console of
// whoever started it, if any.
void write_to_console(const std::string& text) {
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    DWORD written = 0;
    const std::wstring w = wide(text);
    ::WriteConsoleW(::GetStdHandle(STD_OUTPUT_HANDLE), w.c_str(), static_cast<DWORD>(w.size()), &written,
                    nullptr);
    return;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// As on Linux: --help and --version are answered before anything else, an unknown option ends the
// program with status 1, a plain argument (a file, an address) is left for the running instance.
std::optional<int> answer_local_options(const std::vector<std::string>& args, const AppConfig& config) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      write_to_console(
          "Usage: qen.exe [OPTION...]\n\n" + config.product_name +
          " shows its server's web front end in a window. A second start brings the running "
          "window to the front.\n\n  -h, --help     Show this help and end\n  --version      Show "
          "the version and end\n");
      return 0;
    }
    if (arg == "--version") {
      write_to_console(config.product_name + " " + config.version + "\n");
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      report_line("qen: Unknown option " + arg + "\nTry 'qen --help' for more information.");
      return 1;
    }
  }
  return std::nullopt;
}

// The windows this thread shows (the main window, or a box shown before it), to the front.
void raise_thread_windows() {
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM) -> BOOL {
        if (::IsWindowVisible(window) && ::GetWindow(window, GW_OWNER) == nullptr) {
          HWND popup = ::GetLastActivePopup(window);
          ::SetForegroundWindow(popup != nullptr ? popup : window);
        }
        return TRUE;
      },
      0);
}

class Win32App final : public Application {
 public:
  explicit Win32App(std::optional<std::vector<std::string>> args) : given_args_(std::move(args)) {}
  ~Win32App() override {
    toolkit_.close_all();
    guard_.reset();
  }

  void on_hand_over(HandOver handler) override { hand_over_ = std::move(handler); }
  void register_scheme(const std::string& scheme, SchemeHandler handler) override {
    toolkit_.add_scheme(scheme, std::move(handler));
  }
  void set_command_handler(CommandHandler handler) override {
    toolkit_.set_command_handler(std::move(handler));
  }
  void set_setup(SetupStep setup) override { setup_ = std::move(setup); }
  void set_stop_token(std::stop_token stop) override { toolkit_.set_stop_token(std::move(stop)); }
  void end_tasks() override { toolkit_.end_tasks(); }
  Toolkit& toolkit() override { return toolkit_; }

  Status build(const AppConfig& config) override {
    if (built_) return fail("the application is built already");
    built_ = true;
    const std::vector<std::string> args = given_args_ ? *given_args_ : process_arguments();
    if (auto status = answer_local_options(args, config)) ::ExitProcess(static_cast<UINT>(*status));
    // The engine and the shell's handlers are COM objects of this thread's apartment.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    // The single-instance guard first: a later start ends here, before any other service exists.
    QEN_TRY_ASSIGN(guard_, InstanceGuard::claim(
                               InstanceGuard::name_for(config.application_id), args, current_directory(),
                               [this](const std::vector<std::string>& handed, const std::string& cwd) {
                                 raise_thread_windows();
                                 if (hand_over_ && configured_) hand_over_(toolkit_, handed, cwd);
                               },
                               k_hand_over_patience));
    if (!guard_) ::ExitProcess(0);

    // Without the engine's runtime there is nothing to show: the user learns what is missing and
    // where to get it. The guard's window answers a later start while the box is open.
    if (!installed_engine_version()) {
      const MissingEngineText missing = missing_engine_text(user_language_tags());
      show_error_box(missing.title, missing.text);
      return fail("the Microsoft Edge WebView2 Runtime is not installed");
    }
    QEN_TRY(toolkit_.configure(config));
    configured_ = true;
    return {};
  }

  int run() override {
    if (!configured_) return 1;
    // Setup runs once the loop runs, as its first message.
    toolkit_.run_on_loop([this] {
      auto done = [this](Status status) {
        if (status) return;
        report_line("error while running QEN: " + status.error_text());
        exit_status_ = 1;
        toolkit_.close_all();
        ::PostQuitMessage(1);
      };
      if (setup_) {
        setup_(toolkit_, std::move(done));
      } else {
        done(Status());
      }
    });
    MSG message{};
    int status = 0;
    for (;;) {
      const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        status = static_cast<int>(message.wParam);
        break;
      }
      if (got == -1) {
        status = 1;
        break;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    toolkit_.close_all();
    return exit_status_ != 0 ? exit_status_ : status;
  }

 private:
  Win32Toolkit toolkit_;
  std::unique_ptr<InstanceGuard> guard_;
  HandOver hand_over_;
  SetupStep setup_;
  std::optional<std::vector<std::string>> given_args_;
  bool built_ = false;
  bool configured_ = false;
  int exit_status_ = 0;
};

}  // namespace

std::vector<std::string> process_arguments() {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; argv != nullptr && i < count; ++i) args.push_back(narrow(argv[i]));
  ::LocalFree(argv);
  if (args.empty()) args.emplace_back("qen.exe");
  return args;
}

std::unique_ptr<Application> create_application() { return std::make_unique<Win32App>(std::nullopt); }

std::unique_ptr<Application> create_application(std::vector<std::string> arguments) {
  return std::make_unique<Win32App>(std::move(arguments));
}

}  // namespace qen::platform::win32
