// One writer of the program, driven in phases so that a runner can kill it at any system call and
// look at what it left:
//   prepare <dir>  makes the state before the write (the old state);
//   write <dir>    runs the writer once, as the program does;
//   check <dir>    after a kill: the state is the old one or the new one, each whole;
//   again <dir>    a normal next attempt (after the program's start-up clearing) succeeds and
//                  leaves the new state and nothing else.
// The writer is chosen at build time (QEN_CRASH_WRITER), one executable per writer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "base/files.hpp"
#include "documents/document_store.hpp"
#include "documents/documents.hpp"
#include "platform/window_state.hpp"
#include "platform/zoom.hpp"
#include "server/server_access.hpp"
#include "server/server_setting.hpp"
#include "server/server_switching.hpp"
#include "shell/shell.hpp"
#include "support/fake_toolkit.hpp"
#include "support/minisign_keys.hpp"
#include "updates/feed_updater.hpp"
#include "updates/install.hpp"
#include "web_apps/app_install.hpp"
#include "web_apps/app_store.hpp"
#include "web_apps/web_apps.hpp"

namespace qen::crash {
namespace {

namespace fs = std::filesystem;

// Thrown by require and caught in run(), which prints the text and ends the process with status 1.
// A check can therefore stop at its first failure from any depth without handing a result back.
struct Broken {
  std::string why;
};
void require(bool ok, const std::string& why) {
  if (!ok) throw Broken{why};
}
// The same for calls that answer with a Status: the error's own text is added after `what`, so a
// failed write shows as "the write: " and the cause.
void require(const Status& status, const std::string& what) {
  if (!status) throw Broken{what + ": " + status.error_text()};
}

// A file that cannot be read gives a marker text instead of an error. Comparisons with the
// expected bytes then fail by themselves, and messages such as "server.json is ..." show the
// reason. A missing file thus never passes for the old or the new content; where absence is
// allowed, is_there has to be asked as well.
std::string read(const fs::path& path) {
  auto text = files::read_whole_file(path);
  return text ? *text : std::string("<unreadable: ") + text.error_text() + ">";
}
// lstat does not follow links, so a symbolic link whose target is gone still counts as there. Any
// failure of the call counts as absent.
bool is_there(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}
// Hidden names are included, so comparing the result with an exact set also finds temporary files.
// A folder that is missing or cannot be opened gives the empty set, the same answer as an empty
// folder.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}
// Makes the starting files of the prepare steps, with their folders. It is not one of the writers
// under test.
void write_plain(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  test::write_file(path, bytes);
}

// The place of every folder the writers use, and a toolkit whose folders lie there.
struct World {
  // Each phase is a process of its own and builds a new World over the same folder, so what passes
  // from one phase to the next is what lies on disk. The answers set in the fake HTTP client do
  // not; they have to be given again.
  explicit World(fs::path dir) : root(std::move(dir)) {
    // Uses the member, since `dir` has been moved from. `root` is declared before `fake` and is
    // set by the time this runs.
    fake.places_root_override = root;
    (void)fake.create_window({"main", "QEN", {1280, 840}, {400, 560}});
    platform::ViewOptions view;
    view.label = "main";
    view.url = "qen://localhost/index.html";
    (void)test::create_view_now(fake, "main", view);
    fake.run_tasks_at_once = true;
  }
  fs::path roaming() const { return fake.roaming_dir(); }
  // "demo" is the id that install and the forget writer pass on, so the three have to change
  // together.
  fs::path app() const { return roaming() / "webapps" / "demo"; }
  fs::path documents() const { return fake.local_dir() / "documents"; }
  fs::path root;
  test::FakeToolkit fake;
};

// The program's start-up, as far as it touches the files: its recovery and clearing of what a
// killed writer left, then the document store's tidying (its copies cut short, then old ones);
// their tasks run at once here.
void start_up(World& w) {
  shell::Shell shell;
  shell.recover_from_a_crash(w.fake, w.root / "bin" / "qen");
  documents::Documents documents;
  documents.start_pruning(w.fake, w.documents());
}

// What only a writer cut short makes, none of which may be there after a start: a hidden name
// other than the program's own dot files (a file on its way to replace another, a package being
// downloaded, a copy being written, a folder on its way out), an installation's next/ or old/, an
// empty folder in the document store.
void nothing_left_by_a_crash(World& w) {
  const std::set<std::string> own_dot_files = {".window-state.json", ".zoom.json"};
  const fs::path apps = w.roaming() / "webapps";
  std::error_code ec;
  // The walk starts with the contents of root, so the name of root itself is not tested. It goes
  // into hidden folders too, but the first hidden name not on the list already ends the check.
  for (fs::recursive_directory_iterator it(w.root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    const std::string shown = fs::relative(path, w.root).string();
    require(!name.starts_with(".") || own_dot_files.count(name) != 0, "left after a start: " + shown);
    const bool folder = it->is_directory();
    // Holds just for folders exactly two levels below webapps/: webapps/demo/next is refused,
    // while webapps/demo/current/next, which could be an app's own folder, is not.
    require(!(folder && path.parent_path().parent_path() == apps && (name == "next" || name == "old")),
            "left after a start: " + shown);
    // The relative path tells where an entry lies: doc/v1 is inside the store, a path starting
    // with ".." is outside it, and "." is the store itself. The last is left out because a store
    // with no documents may well be empty.
    const fs::path within_documents = fs::relative(path, w.documents());
    const bool in_store =
        !within_documents.empty() && *within_documents.begin() != ".." && within_documents != ".";
    require(!(folder && in_store && fs::is_empty(path)),
            "an empty folder left in the document store: " + shown);
  }
}

// --- server.json -------------------------------------------------------------------------------
const std::string k_old_server = R"({"url":"https://old.example"})";
// Compared byte for byte with the file that set_server writes, so a change in how that JSON is
// laid out, even a space or a final newline, has to be made here too.
const std::string k_new_server = R"({"url":"https://new.example"})";

// Checks for strangers, not for presence: an allowed name that is missing passes, so callers test
// the wanted file separately. With an empty set the folder must hold nothing at all.
void only_these_in_roaming(World& w, const std::set<std::string>& allowed) {
  for (const auto& name : names_in(w.roaming()))
    require(allowed.count(name) != 0, "left in the folder: " + name);
}

// --- an app and its generations ---------------------------------------------------------------
constexpr const char* k_base = "https://apps.example.org/demo/";
// big.bin reaches its file in several pieces, as a large app file does.
const std::vector<std::string> k_app_files = {"index.html", "a.js", "img/logo.png", "big.bin"};

// The bytes depend on both version and name, so a file from another generation or under the wrong
// name is noticed, as is one cut short. For "1" and "a.js" it is "1 of a.js" followed by 2000
// times '1', 2009 bytes in all. `version` must not be empty, as its first character is the
// filling.
std::string app_file(const std::string& version, const std::string& name) {
  return version + " of " + name + std::string(name == "big.bin" ? 40000 : 2000, version[0]);
}
// Sets the answers for one version: each app file and the manifest that lists them. The addresses
// are the same for all versions, so what is served last is what an installation finds.
void serve(World& w, const std::string& version) {
  Json list = Json::array();
  for (const auto& name : k_app_files) {
    list.push_back(name);
    w.fake.fake_http.answer(std::string(k_base) + name, 200, app_file(version, name));
  }
  w.fake.fake_http.answer(std::string(k_base) + "qen-app.json", 200,
                          Json{{"version", version}, {"files", list}, {"extra", 1}}.dump());
}
Status install(World& w, const std::string& version) {
  serve(w, version);
  auto reply = web_apps::install_web_app(w.fake.fake_http, w.fake, "demo", k_base);
  if (!reply) return reply.error();
  // A null reply is no error to install_web_app, but here it means that nothing was installed.
  // Without this line the writer would count as having succeeded.
  if (reply->is_null()) return fail("no app");
  return {};
}
// The version whose whole generation current/ holds, or "" when there is no current/.
std::string installed_version(World& w) {
  const fs::path current = w.app() / "current";
  // The one case that gives "". If current/ exists but is not whole, the function throws instead,
  // so callers that ignore the result still check something.
  if (!is_there(current)) return "";
  auto manifest = web_apps::read_app_files(current / "qen-app.json");
  require(manifest.has_value(), "current/ has no valid manifest");
  for (const auto& name : manifest->files) {
    // The manifest names the version and each listed file must hold that version's bytes, so a
    // manifest of "1" beside an a.js of "2" fails. Files in current/ that the manifest does not
    // list are not looked at.
    require(read(current / name) == app_file(manifest->version, name), "current/" + name + " is not whole");
  }
  // The program's own reading must agree that there is an app, not just the comparison made here.
  require(web_apps::web_app_files(w.fake, "demo") != Json(nullptr), "web_app_files says null");
  return manifest->version;
}
void no_leftover_generations(World& w) {
  require(!is_there(w.app() / "next"), "next/ left");
  require(!is_there(w.app() / "old"), "old/ left");
}

// When the file system cannot exchange two names, as some cannot.
const files::Watcher k_no_exchange = [](const files::Seen& seen) {
  // EINVAL is what Linux's renameat2 reports when the file system does not support the exchange
  // flag. Other steps get 0 and go on as usual. files::watch is given the address of this object,
  // which is why it lives at namespace scope.
  return seen.step == files::Step::exchange ? EINVAL : 0;
};

// --- documents ---------------------------------------------------------------------------------
const std::string k_document(300000, 'd');

// The three headers decide where the copy goes: doc/v1/a.pdf in the store, the path that the
// table's check and done look at.
Status open_document(World& w) {
  documents::Documents documents;
  auto call =
      test::body_call("open_document", k_document,
                      {{"x-qen-document", "doc"}, {"x-qen-version", "v1"}, {"x-qen-file-name", "a.pdf"}});
  auto reply = documents.open_document(w.fake.task_services(), call);
  if (!reply) return reply.error();
  return {};
}
void whole_and_read_only(const fs::path& file, const std::string& bytes) {
  require(read(file) == bytes, file.filename().string() + " is not whole");
  struct stat info {};
  // 0222 is the write bit of owner, group and others together. Mode 0444 gives 0 and passes; 0644
  // leaves 0200 and fails.
  require(::lstat(file.c_str(), &info) == 0 && (info.st_mode & 0222) == 0,
          file.filename().string() + " is writable under its final name");
}
void prune(World& w) {
  documents::KeyLocks locks;
  documents::prune_documents(w.documents(), fs::file_time_type::clock::now(), locks);
}

// --- the update --------------------------------------------------------------------------------
const std::string k_old_program = "#!/bin/sh\necho old\n";
// The padding is one long shell comment, so the package is over 200000 bytes while still a valid
// script. The signature made in prepare covers exactly these bytes.
const std::string k_new_program = "#!/bin/sh\necho new\n" + std::string(200000, '#');
constexpr const char* k_package_url = "https://updates.example/qen-1.0.1";

// The key object exists only while prepare runs, so the public key and the signature come from the
// files it left in root. The package is served again here because the fake's answers do not
// outlive a process.
Status update(World& w) {
  const fs::path exe = w.root / "bin" / "qen";
  w.fake.fake_http.answer(k_package_url, 200, k_new_program);
  auto updater = updates::FeedUpdater::create(w.fake.fake_http, {"https://updates.example/update.json",
                                                                 read(w.root / "key"),
                                                                 "1.0.0",
                                                                 exe,
                                                                 updates::k_max_package_bytes,
                                                                 {}});
  if (!updater) return updater.error();
  updates::Update u;
  u.release.version = "1.0.1";
  u.package = {k_package_url, read(w.root / "signature")};
  return (*updater)->download_and_install(u);
}
// The file must equal one of the allowed programs in full, so a partly written one fails as
// neither.
void program_is(World& w, const std::set<std::string>& allowed) {
  const fs::path exe = w.root / "bin" / "qen";
  const std::string now = read(exe);
  require(allowed.count(now) != 0, "the program file is neither the old nor the new one");
  struct stat info {};
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
  // regular file's 0100755 becomes 0755. The comparison is exact, so an added bit fails as much as
  // a lost one.
  require(::stat(exe.c_str(), &info) == 0 && (info.st_mode & 07777) == 0755, "the program lost its mode");
}

// --- the table of writers ----------------------------------------------------------------------
struct Writer {
  // Runs in an emptied folder and leaves the old state there; it does nothing where the old state
  // is that nothing exists.
  std::function<void(World&)> prepare;
  // Runs in the write phase and again in the last one, where it may start from the old state or
  // from the new one, so it has to succeed from both.
  std::function<Status(World&)> write;
  std::function<void(World&)> check;  // old or new, whole (after a kill)
  std::function<void(World&)> done;   // the new state, and nothing left behind
};

const std::map<std::string, Writer>& writers() {
  // Static, so that the lambdas can use it without a capture and it lives as long as the table
  // that holds them.
  static server::ServerAccess access;
  static const std::map<std::string, Writer> table = {
      {"server_set",
       {[](World& w) { write_plain(w.roaming() / "server.json", k_old_server); },
        [](World& w) { return server::set_server(w.fake, access, "main", "https://new.example"); },
        [](World& w) {
          const std::string now = read(w.roaming() / "server.json");
          // A missing server.json fails here, since read then gives its marker text: replacing the
          // setting must not pass through a moment without one.
          require(now == k_old_server || now == k_new_server, "server.json is " + now);
        },
        [](World& w) {
          require(read(w.roaming() / "server.json") == k_new_server, "server.json is not the new one");
          only_these_in_roaming(w, {"server.json"});
        }}},
      {"server_reset",
       {[](World& w) { write_plain(w.roaming() / "server.json", k_old_server); },
        [](World& w) { return server::reset_server(w.fake, access, "main"); },
        [](World& w) {
          const fs::path file = w.roaming() / "server.json";
          // Here absence is the new state. A file that is still there must hold the old text in
          // full.
          require(!is_there(file) || read(file) == k_old_server, "server.json is " + read(file));
        },
        [](World& w) {
          require(!is_there(w.roaming() / "server.json"), "server.json is still there");
          only_these_in_roaming(w, {});
        }}},
      {"window_state",
       {[](World& w) {
          platform::WindowState old;
          old.width = 800;
          old.height = 600;
          require(platform::save_window_states(w.roaming() / ".window-state.json", {{"main", old}}),
                  "prepare");
        },
        [](World& w) {
          platform::WindowState next;
          next.width = 1024;
          next.height = 700;
          next.maximized = true;
          return platform::save_window_states(w.roaming() / ".window-state.json", {{"main", next}});
        },
        [](World& w) {
          auto states = platform::load_window_states(w.roaming() / ".window-state.json");
          require(states.count("main") == 1, "no window state");
          // The new width counts only together with the maximized flag, so a state mixed from
          // both, 1024 wide but not maximized, is refused.
          require(states["main"].width == 800 || (states["main"].width == 1024 && states["main"].maximized),
                  "a window state of neither");
        },
        [](World& w) {
          auto states = platform::load_window_states(w.roaming() / ".window-state.json");
          require(states["main"].width == 1024 && states["main"].maximized, "not the new window state");
          only_these_in_roaming(w, {".window-state.json"});
        }}},
      {"zoom",
       {[](World& w) { require(platform::save_zoom(w.roaming() / ".zoom.json", 1.5), "prepare"); },
        [](World& w) { return platform::save_zoom(w.roaming() / ".zoom.json", 1.25); },
        [](World& w) {
          const double level = platform::load_zoom(w.roaming() / ".zoom.json");
          // Both levels are exact in binary floating point, 1.5 and 1.25, so they can be compared
          // with == after the way through the file.
          require(level == 1.5 || level == 1.25, "zoom is " + std::to_string(level));
        },
        [](World& w) {
          require(platform::load_zoom(w.roaming() / ".zoom.json") == 1.25, "not the new zoom");
          only_these_in_roaming(w, {".zoom.json"});
        }}},
      {"open_document",
       {[](World&) {}, [](World& w) { return open_document(w); },
        [](World& w) {
          const fs::path copy = w.documents() / "doc" / "v1" / "a.pdf";
          // No copy yet is the old state. Once the final name exists it must already be complete
          // and read-only, so both have to be settled before the copy gets that name.
          if (is_there(copy)) whole_and_read_only(copy, k_document);
        },
        [](World& w) {
          const fs::path version = w.documents() / "doc" / "v1";
          whole_and_read_only(version / "a.pdf", k_document);
          require(names_in(version) == std::set<std::string>{"a.pdf"}, "more than the copy in its folder");
        }}},
      {"pruning",
       {[](World& w) {
          for (const char* v : {"old", "new"}) {
            const fs::path version = w.documents() / "doc" / v;
            write_plain(version / "a.pdf", k_document);
            fs::permissions(version / "a.pdf", fs::perms(0444));
          }
          // The time is set on the version's folder, and after its file is in place, because
          // creating an entry renews a folder's modification time. Eight days must stay beyond the
          // age at which the store drops a version, or "old" would be kept and done would fail.
          fs::last_write_time(w.documents() / "doc" / "old",
                              fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
        },
        [](World& w) {
          // Pruning reports nothing, so this step cannot fail by itself; done finds out whether
          // the old version went.
          prune(w);
          return Status{};
        },
        [](World& w) {
          // Whatever is under a version's own name is whole and read-only; what is on its way out
          // has a hidden name no open_document can ask for.
          for (const auto& name : names_in(w.documents() / "doc")) {
            if (name.starts_with(".")) continue;
            require(name == "old" || name == "new", "unknown version folder " + name);
            whole_and_read_only(w.documents() / "doc" / name / "a.pdf", k_document);
          }
          // "old" may be there or gone, depending on when the kill came, but "new" must survive at
          // any moment.
          require(is_there(w.documents() / "doc" / "new"), "the new version went");
        },
        [](World& w) {
          require(names_in(w.documents() / "doc") == std::set<std::string>{"new"},
                  "not only the kept version");
          whole_and_read_only(w.documents() / "doc" / "new" / "a.pdf", k_document);
        }}},
      {"install_first",
       {[](World&) {}, [](World& w) { return install(w, "1"); },
        [](World& w) {
          (void)installed_version(w);  // none or the whole first one
        },
        [](World& w) {
          require(installed_version(w) == "1", "not installed");
          no_leftover_generations(w);
        }}},
      {"install_over",
       {[](World& w) { require(install(w, "1"), "prepare"); }, [](World& w) { return install(w, "2"); },
        [](World& w) {
          const std::string version = installed_version(w);
          // Unlike a first installation, "" is refused: an exchange of names puts the new
          // generation in place without a moment in which current/ is missing.
          require(version == "1" || version == "2", "no current/ at all");
        },
        [](World& w) {
          require(installed_version(w) == "2", "not the new version");
          no_leftover_generations(w);
        }}},
      // As install_over, on a file system that cannot exchange two names: then the start-up's
      // recovery is what gives the app a whole generation back.
      {"install_over_two_renames",
       {[](World& w) { require(install(w, "1"), "prepare"); },
        [](World& w) {
          // Set after prepare's process has ended, so it concerns the second installation alone.
          // It needs no undoing here because the process ends with this phase.
          files::watch(&k_no_exchange);
          return install(w, "2");
        },
        [](World& w) {
          // With two renames a kill between them can leave no current/, so the recovery has to run
          // before the app is looked at. This check therefore may change the folder it examines.
          web_apps::tidy_web_apps(w.fake);
          const std::string version = installed_version(w);
          require(version == "1" || version == "2", "no current/ even after the recovery");
        },
        [](World& w) {
          require(installed_version(w) == "2", "not the new version");
          no_leftover_generations(w);
        }}},
      {"forget",
       {[](World& w) {
          require(install(w, "1"), "prepare");
          // Data beside the generations, not within current/: it lets the check tell an app that
          // is still complete from one that has lost its data.
          write_plain(w.app() / "data" / "cookies", "c");
        },
        [](World& w) {
          web_apps::WebApps apps;
          // The cast chooses the overload that takes windows alone, so no app scheme is
          // registered.
          apps.attach(static_cast<platform::Windows&>(w.fake));
          test::ReplyRecorder replies;
          apps.forget(w.fake.task_services(), "demo", replies.reply());
          // The queued work is run both before and after the profiles are released, and the reply
          // is read last, once both rounds are through.
          w.fake.run_tasks();
          w.fake.release_profiles();
          w.fake.run_tasks();
          auto reply = replies.only();
          if (!reply) return Status(reply.error());
          return Status{};
        },
        [](World& w) {
          const Json kept = web_apps::web_apps_kept(w.fake);
          // Not being listed is the new state as far as a user can see. Remains on disk are
          // accepted at this point; the last phase, after start-up, refuses them. An app that is
          // still listed must have both its generation and its data.
          if (kept == Json::array()) return;
          require(kept == Json::array({"demo"}), "listed: " + kept.dump());
          require(installed_version(w) == "1", "a listed app without its whole generation");
          require(read(w.app() / "data" / "cookies") == "c", "a listed app without its data");
        },
        [](World& w) {
          require(web_apps::web_apps_kept(w.fake) == Json::array(), "still listed");
          // An empty webapps/ and a missing one both pass, as names_in gives the empty set for
          // either.
          require(names_in(w.roaming() / "webapps").empty(), "something left in webapps/");
        }}},
      {"update",
       {[](World& w) {
          write_plain(w.root / "bin" / "qen", k_old_program);
          // The mode that program_is demands of the old and the new program alike, so the update
          // has to carry it over to the file it puts in place.
          fs::permissions(w.root / "bin" / "qen", fs::perms(0755));
          test::MinisignKey key;
          write_plain(w.root / "key", key.public_key_base64());
          write_plain(w.root / "signature", test::base64(key.sign_bytes(k_new_program)));
        },
        [](World& w) { return update(w); },
        [](World& w) {
          program_is(w, {k_old_program, k_new_program});
        },
        [](World& w) {
          program_is(w, {k_new_program});
          // Downloads and set-aside copies in bin/ are found here, hidden ones included.
          require(names_in(w.root / "bin") == std::set<std::string>{"qen"}, "more than the program in bin/");
        }}},
  };
  return table;
}

// Runs one phase and gives the exit status: 0 when all held, 1 when a check or the writer failed,
// 2 for an unknown writer or phase.
int run(const std::string& phase, const fs::path& dir) {
  const auto& table = writers();
  const auto found = table.find(QEN_CRASH_WRITER);
  // Looked up before the phase is considered, so an unknown writer ends the run before the folder
  // is touched.
  if (found == table.end()) {
    std::cerr << "unknown writer " << QEN_CRASH_WRITER << "\n";
    return 2;
  }
  const Writer& writer = found->second;
  try {
    if (phase == "prepare") {
      // Deletes whatever `dir` held, so it must be a folder given over to this test. The other
      // phases keep its contents.
      fs::remove_all(dir);
      fs::create_directories(dir);
      World w(dir);
      writer.prepare(w);
    } else if (phase == "write") {
      // Built before the marker below, so that making the window and the view is not part of the
      // stretch in which the runner kills.
      World w(dir);
      // The runner counts the system calls made before this point and starts killing after it.
      ::close(::open("/.qen-crash-begin", O_RDONLY | O_CLOEXEC));
      require(writer.write(w), "the write");
    } else if (phase == "check") {
      World w(dir);
      writer.check(w);
    } else if (phase == "again") {
      World w(dir);
      // Start-up comes first, as in a real next run, and its result is checked before the writer
      // runs. Otherwise the new attempt could clear away leftovers that start-up had missed.
      start_up(w);
      nothing_left_by_a_crash(w);
      // Set only after start_up, so the recovery runs unwatched and the new installation alone
      // meets the file system without exchange.
      if (std::string(QEN_CRASH_WRITER) == "install_over_two_renames") files::watch(&k_no_exchange);
      require(writer.write(w), "the next attempt");
      // Taken off before the checks, since this writer's check runs the recovery itself.
      files::watch(nullptr);
      // The new state must satisfy the looser check too. It also goes first because done relies on
      // it in places: for window_state it proves that "main" is there before done reads that
      // entry.
      writer.check(w);
      writer.done(w);
    } else {
      std::cerr << "unknown phase " << phase << "\n";
      return 2;
    }
  } catch (const Broken& broken) {
    std::cerr << QEN_CRASH_WRITER << " " << phase << ": " << broken.why << "\n";
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace qen::crash

int main(int argc, char** argv) {
  // Three counts the program's name, the phase and the folder. A wrong count gives status 2, the
  // same as an unknown phase, so a runner can tell misuse from a failed check, which gives 1.
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " prepare|write|check|again <dir>\n";
    return 2;
  }
  return qen::crash::run(argv[1], argv[2]);
}
