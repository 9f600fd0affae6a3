#include "updates/update_check.hpp"

#include <memory>
#include <optional>
#include <system_error>

#include "base/files.hpp"
#include "base/identity.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/languages.hpp"
#include "server/server_setting.hpp"
#include "updates/semver.hpp"
#include "url/url.hpp"

namespace qen::updates {

namespace {

struct Texts {
  std::string_view offer_before, offer_after;  // around the version
  std::string_view accept, decline;
  std::string_view notice_before, notice_middle, notice_after;  // around the version, the command
  std::string_view failure;
  std::string_view reason;  // before the updater's own text, on a line of its own
  std::string_view elsewhere_before, elsewhere_middle, elsewhere_after;  // around the version, the folder
};

constexpr Texts k_german{
    .offer_before = "QEN ",
    .offer_after = " ist verfügbar. Jetzt aktualisieren? QEN startet danach neu.",
    .accept = "Aktualisieren",
    .decline = "Später",
    .notice_before = "QEN ",
    .notice_middle = " ist verfügbar. Aktualisieren Sie mit „",
    .notice_after = "“.",
    .failure = "Das Update konnte nicht installiert werden. QEN versucht es beim nächsten Start erneut.",
    .reason = "Grund: ",
    .elsewhere_before = "QEN ",
    .elsewhere_middle =
        " ist verfügbar. Installieren Sie es auf dem Weg, auf dem QEN installiert wurde: QEN "
        "kann sich im Ordner ",
    .elsewhere_after = " nicht selbst ersetzen.",
};
constexpr Texts k_english{
    .offer_before = "QEN ",
    .offer_after = " is available. Update now? QEN restarts afterwards.",
    .accept = "Update",
    .decline = "Later",
    .notice_before = "QEN ",
    .notice_middle = " is available. Update with “",
    .notice_after = "”.",
    .failure = "The update could not be installed. QEN will try again at the next start.",
    .reason = "Reason: ",
    .elsewhere_before = "QEN ",
    .elsewhere_middle =
        " is available. Install it the way QEN was installed: QEN cannot replace itself in the "
        "folder ",
    .elsewhere_after = ".",
};

std::string concat(std::string_view a, std::string_view b, std::string_view c) {
  std::string out(a);
  out += b;
  out += c;
  return out;
}

// The version the notice was last shown for, if the file says one.
std::optional<std::string> noticed_version(const platform::UserPlaces& places) {
  auto folder = places.local_data_dir();
  if (!folder) return std::nullopt;
  auto text = files::read_whole_file(*folder / std::string(k_notice_file));
  if (!text) return std::nullopt;
  auto record = json::parse_strict(*text);
  if (!record || !record->is_object() || !record->contains("version") || !record->at("version").is_string())
    return std::nullopt;
  return record->at("version").get<std::string>();
}

// Whether `offered` still needs the notice: nothing noticed yet, or a newer version than the one
// noticed. A version that cannot be compared counts as new unless it is the very same text.
bool needs_notice(const std::string& offered, const std::optional<std::string>& noticed) {
  if (!noticed) return true;
  if (offered == *noticed) return false;
  const auto a = parse_semver(offered), b = parse_semver(*noticed);
  if (!a || !b) return true;
  return precedence(*a, *b) == std::strong_ordering::greater;
}

// Written the safe way; when it cannot be written the notice only comes again at the next start.
void remember_noticed(const platform::UserPlaces& places, const std::string& version) {
  auto folder = places.local_data_dir();
  if (!folder || !files::create_directories(*folder)) return;
  (void)files::write_file_atomic(*folder / std::string(k_notice_file),
                                 json::write_compact(Json{{"version", version}}));
}

// The task's one run; each step is a task of its own, and the waits between them are timers.
class UpdateCheck : public std::enable_shared_from_this<UpdateCheck> {
 public:
  UpdateCheck(const platform::TaskServices& services, UpdaterFactory build, UpdateCheckSettings settings)
      : services_(services), build_(std::move(build)), settings_(std::move(settings)) {}

  void wait_then_check(std::chrono::milliseconds delay) {
    services_.tasks.spawn_after(delay, [self = shared_from_this()] { self->check(); });
  }

 private:
  void check() {
    auto updater = updater_for_current_server();
    if (!updater) return wait_then_check(settings_.interval);
    auto found = (*updater)->check();
    // A failed check is dropped silently, like a feed with nothing newer.
    if (!found || !found->has_value()) return wait_then_check(settings_.interval);
    // The offer waits for the user's answer to a box, for as long as the user takes: a long
    // wait, which holds no worker of the pool.
    std::shared_ptr<Updater> held = std::move(*updater);
    const Status offered = services_.tasks.spawn_in(
        platform::TaskGroup::long_waits,
        [self = shared_from_this(), held, update = std::move(**found)] { self->offer(*held, update); });
    if (!offered) wait_then_check(settings_.interval);
  }

  Result<std::unique_ptr<Updater>> updater_for_current_server() const {
    // Formed anew for every check, so a change of server counts from the next one.
    const std::string address =
        server::current_server_origin(services_.places.data_dir()) + std::string(k_feed_path);
    auto parsed = url::Url::parse(address);
    if (!parsed) return fail("invalid url");
    return build_(parsed->href());
  }

  void offer(Updater& updater, const Update& update) {
    const Texts& texts =
        platform::prefers_german(services_.places.preferred_languages()) ? k_german : k_english;
    const std::string& version = update.release.version;

    for (const auto& manager : settings_.package_managers) {
      std::error_code error;
      if (!std::filesystem::exists(manager.marker, error)) continue;
      // Told once; the checks go on, so a newer version that comes out meanwhile is told too.
      if (!needs_notice(version, noticed_version(services_.places)))
        return wait_then_check(settings_.interval);
      box(platform::MessageKind::info, concat(concat(texts.notice_before, version, texts.notice_middle),
                                              manager.command, texts.notice_after));
      remember_noticed(services_.places, version);
      return;
    }

    // Installed where this user cannot write (a system folder): an offer could only end in a
    // failure, so the user is told where the program is and to update it the way it came.
    if (const ProgramPlace place = updater.program_place(); !place.replaceable) {
      // Told once per offered version, as the package manager's notice is.
      if (!needs_notice(version, noticed_version(services_.places)))
        return wait_then_check(settings_.interval);
      box(platform::MessageKind::info, concat(concat(texts.elsewhere_before, version, texts.elsewhere_middle),
                                              files::path_to_utf8(place.folder), texts.elsewhere_after));
      remember_noticed(services_.places, version);
      return;
    }

    std::string text = concat(texts.offer_before, version, texts.offer_after);
    if (update.release.notes) {
      const auto notes = text::trim_white_space(*update.release.notes);
      if (!notes.empty()) {
        text += "\n\n";
        text += notes;
      }
    }
    platform::MessageBox question;
    question.title = std::string(identity::product_name);
    question.text = std::move(text);
    question.kind = platform::MessageKind::info;
    question.ok_label = std::string(texts.accept);
    question.cancel_label = std::string(texts.decline);
    if (!services_.dialogs.show_message_box(question)) return;

    auto installed = updater.download_and_install(update);
    // Returns only when the restart failed; the failure box is then the truth too, since the
    // running program is still the old one.
    if (installed) installed = updater.restart();
    // The updater's text (a signature that does not match, the download's status, the file that
    // could not be replaced) is the only place where the user learns why.
    if (!installed) {
      box(platform::MessageKind::warning,
          concat(texts.failure, "\n\n", concat(texts.reason, installed.error_text(), "")));
    }
  }

  void box(platform::MessageKind kind, std::string text) {
    platform::MessageBox message;
    message.title = std::string(identity::product_name);
    message.text = std::move(text);
    message.kind = kind;
    message.ok_label = "OK";
    (void)services_.dialogs.show_message_box(message);
  }

  const platform::TaskServices services_;
  const UpdaterFactory build_;
  const UpdateCheckSettings settings_;
};

}  // namespace

void start_update_check(const platform::TaskServices& services, UpdaterFactory build_updater,
                        UpdateCheckSettings settings) {
  const auto first_delay = settings.first_delay;
  std::make_shared<UpdateCheck>(services, std::move(build_updater), std::move(settings))
      ->wait_then_check(first_delay);
}

}  // namespace qen::updates
