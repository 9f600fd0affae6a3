/*
 * Checks how an installed web app is shown in a view of its own: first the plain functions that
 * judge addresses, bounds, navigations and pages, then the commands that place, close and forget
 * an app. The commands go in as JSON through a dispatcher, act on a fake toolkit and on folders
 * below webapps/, and answer through a recorder. WebApps keeps a table of the address each app was
 * placed at; placing compares against it to choose between moving and navigating. Views come up
 * and profiles are released later than the call that asks for them, so those tests turn the loop
 * or run the release callback themselves, in a fixed order.
 */
#include <gtest/gtest.h>

#include "shell/dispatcher.hpp"
#include "support/fake_toolkit.hpp"
#include "support/result_text.hpp"
#include "web_apps/app_views.hpp"
#include "web_apps/web_apps.hpp"

namespace qen::web_apps {
namespace {

namespace fs = std::filesystem;
using platform::Bounds;

// An address passes in one of three ways: the app scheme with the id as host, https on exactly the
// id's host below dezara.localhost with any port, or https on a host that is not below that
// domain. So x.demo.dezara.localhost is refused, being below the domain without being the app's
// host, while the bare dezara.localhost counts as an ordinary site.
TEST(AppAddress, IsTheAppsOwnOrAnyHttpsOutsideTheAppDomain) {
  const struct {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://demo.dezara.localhost/index.html", true},
      {"https://demo.dezara.localhost:8443/", true},
      {"https://DEMO.dezara.localhost/", true},  // judged on the parsed, lower-cased host
      {"dezara://demo/", true},
      {"dezara://demo/sub/page.html?x#y", true},
      {"https://example.org/app/", true},
      {"https://dezara.localhost/", true},
      {"https://other.dezara.localhost/", false},
      {"https://demo2.dezara.localhost/", false},  // another app whose id starts with this one's
      {"https://x.demo.dezara.localhost/", false},
      {"https://.dezara.localhost/", false},
      {"dezara://other/", false},
      {"dezara://Demo/", false},
      {"dezara:///index.html", false},
      {"dezara:demo", false},
      {"qenapp://demo/", false},
      {"http://demo.dezara.localhost/", false},
      {"http://example.org/", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto parsed = url::Url::parse(c.url);
    ASSERT_TRUE(parsed) << c.url;
    EXPECT_EQ(is_app_address("demo", *parsed), c.accepted) << c.url;
  }
}

// There are three outcomes: no bounds when the key is absent or null, four numbers, or an error.
// Fractions, negative sizes, any key order and extra keys are accepted here; a missing number or a
// number written as a string is not.
TEST(AppBounds, AreAnObjectOfFourNumbersOrAnArrayOfFour) {
  const struct {
    // A braced list becomes a JSON object when each of its elements is a pair that starts with a
    // string, and an array otherwise. That is how {{"x", 0}, ...} gives the object form and {10,
    // 20, 30, 40} the array form.
    Json arguments;
    std::optional<Bounds> bounds;  // when accepted
    // Tells a refusal from an absent or null value, since bounds is empty in both cases.
    bool error;
  } cases[] = {
      {Json::object(), std::nullopt, false},
      {{{"bounds", nullptr}}, std::nullopt, false},
      {{{"bounds", {{"x", 0}, {"y", 48}, {"width", 800}, {"height", 600}}}}, Bounds{0, 48, 800, 600}, false},
      {{{"bounds", {{"height", 2.5}, {"width", -5}, {"y", -1}, {"x", 1.5}, {"z", "ignored"}}}},
       Bounds{1.5, -1, -5, 2.5},
       false},
      {{{"bounds", {10, 20, 30, 40}}}, Bounds{10, 20, 30, 40}, false},
      {{{"bounds", {{"x", 0}, {"y", 0}, {"width", 1}}}}, std::nullopt, true},
      {{{"bounds", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", "2"}}}}, std::nullopt, true},
      {{{"bounds", {1, 2, 3}}}, std::nullopt, true},
      {{{"bounds", {1, 2, 3, "4"}}}, std::nullopt, true},
      {{{"bounds", "0,0,1,1"}}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    auto bounds = bounds_argument(c.arguments, "web_app_place", "bounds");
    if (c.error) {
      ASSERT_FALSE(bounds);
      // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves
      // the rest of the message free.
      EXPECT_EQ(bounds.error_text().rfind("invalid args for command web_app_place: key bounds ", 0), 0u)
          << bounds.error_text();
      continue;
    }
    ASSERT_TRUE(bounds) << bounds.error_text();
    // The result holds an optional: success without a value equals nullopt, which web_app_place
    // takes as the wish to hide the view.
    EXPECT_EQ(*bounds, c.bounds);
  }
  EXPECT_EQ(at_least_one_pixel({1, 2, 0, -5}), (Bounds{1, 2, 1, 1}));
  EXPECT_EQ(at_least_one_pixel({1, 2, 0.5, 3.5}), (Bounds{1, 2, 1, 3.5}));
}

// Two answers are checked for each target: whether the view itself may go there, and whether the
// address is handed to the link opener instead. A refusal alone opens nothing, as the file: and
// javascript: rows show; only mailto: and tel: are handed on, and only when the user started the
// navigation.
TEST(AppViewNavigation, StaysOnTheWebAndTheAppSchemeAndHandsOnTheUsersMailOnly) {
  test::FakeToolkit fake;
  const struct {
    const char* target;
    bool allowed;
    const char* opened;  // handed to the link opener, when the user started it
  } cases[] = {
      {"https://example.org/", true, nullptr},
      {"http://example.org/", true, nullptr},
      {"dezara://demo/next.html", true, nullptr},
      {"mailto:someone@example.org", false, "mailto:someone@example.org"},
      {"tel:+491234", false, "tel:+491234"},
      {"file:///etc/passwd", false, nullptr},
      {"javascript:alert(1)", false, nullptr},
      {"qen://localhost/", false, nullptr},
      {"about:blank", false, nullptr},
      {"not a url", false, nullptr},
  };
  for (const auto& c : cases) {
    // The fake collects opened addresses across calls, so the list is emptied before each one and
    // compared whole afterwards.
    fake.opened_uris.clear();
    EXPECT_EQ(app_view_navigates(fake, c.target, true), c.allowed) << c.target;
    EXPECT_EQ(fake.opened_uris, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{})
        << c.target;
    // A script's own navigation goes just as far, and starts nothing.
    fake.opened_uris.clear();
    EXPECT_EQ(app_view_navigates(fake, c.target, false), c.allowed) << c.target;
    EXPECT_EQ(fake.opened_uris, std::vector<std::string>{}) << c.target << " without the user";
  }
  fake.fail_open_uri = "no handler";
  EXPECT_FALSE(app_view_navigates(fake, "mailto:a@example.org", true)) << "an opener failure is ignored";
}

// A page belongs to the app when scheme, host and port equal those of the placed address; path,
// query and fragment do not count. So /x on apps.example.org belongs to an app placed at /demo/
// there, but port 8443 does not. If either side fails to parse, the answer is no.
TEST(AppViewPages, AreThoseOfTheSiteTheAppWasPlacedAt) {
  const struct {
    const char* page;
    const char* placed;
    bool own;
  } cases[] = {
      {"dezara://demo/other.html?x#y", "dezara://demo/", true},
      {"https://demo.dezara.localhost/a", "https://demo.dezara.localhost/index.html", true},
      {"https://apps.example.org/x", "https://apps.example.org/demo/", true},
      {"https://docs.example.org/", "dezara://demo/", false},
      {"qen://localhost/index.html", "dezara://demo/", false},
      {"dezara://other/", "dezara://demo/", false},
      {"dezara://demo.evil/", "dezara://demo/", false},
      {"https://other.dezara.localhost/", "https://demo.dezara.localhost/", false},
      {"https://apps.example.org:8443/", "https://apps.example.org/", false},
      {"http://apps.example.org/", "https://apps.example.org/", false},
      {"about:blank", "dezara://demo/", false},
      {"not an address", "dezara://demo/", false},
      {"dezara://demo/", "not an address", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_app_page(c.page, c.placed), c.own) << c.page << " for " << c.placed;
}

// Gives each test a main window with its view and two installed apps. The id demo2 begins with
// demo, so code that matched ids by prefix would touch the wrong app.
class WebAppViews : public ::testing::Test {
 protected:
  WebAppViews() : dispatcher(apps.commands()) {
    apps.attach(fake);
    platform::WindowOptions main;
    main.label = "main";
    EXPECT_TRUE(fake.create_window(main));
    platform::ViewOptions view;
    view.label = "main";
    view.url = "https://server.example/";
    EXPECT_TRUE(test::create_view_now(fake, "main", view));
    // Drops what the setup itself logged; a later test expects the log to be empty after refused
    // calls.
    fake.log.clear();
    install("demo");
    install("demo2");
  }
  // A manifest that reads is enough to count as installed; the index.html it lists is not written,
  // and placing does not ask for it.
  void install(const std::string& id) {
    test::write_file(app_dir(id) / "current" / "qen-app.json", R"({"version":"1","files":["index.html"]})");
  }
  // Runs a command to its end and returns its one reply. A command whose reply waits for something
  // the test has to trigger, such as the release of a profile, needs its own recorder and a direct
  // dispatch.
  platform::CommandResult call(const std::string& name, Json arguments) {
    test::ReplyRecorder replies;
    EXPECT_TRUE(dispatcher.dispatch(fake, test::json_call(name, std::move(arguments)), replies.reply()));
    fake.run_tasks();
    return replies.only();
  }
  // A discarded JSON value stands for leaving the key out, while nullptr sends the key with null.
  // Both mean hiding the view, and the tests use both.
  platform::CommandResult place(const std::string& id, const std::string& url, Json bounds) {
    Json arguments = {{"id", id}, {"url", url}};
    if (!bounds.is_discarded()) arguments["bounds"] = std::move(bounds);
    return call("web_app_place", std::move(arguments));
  }
  static Json at(double x, double y, double w, double h) {
    return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  }
  fs::path app_dir(const std::string& id) const { return fake.roaming_dir() / "webapps" / id; }

  // The order of these members matters: the dispatcher is built from apps.commands(), so apps must
  // exist before it, and the fake is declared first so that it is destroyed after the apps
  // attached to it.
  test::FakeToolkit fake;
  WebApps apps;
  shell::Dispatcher dispatcher;
};

// Goes through the life of one view: created by the first placing, only moved when the address is
// unchanged, navigated when it differs, and hidden when there are no bounds.
TEST_F(WebAppViews, PlacingCreatesTheViewOnceAndMovesItWithoutReloading) {
  const std::string url = "https://demo.dezara.localhost/index.html";
  ASSERT_TRUE(place("demo", url, at(0, 48, 800, 600)));
  ASSERT_EQ(fake.views.count("webapp-demo"), 1u);
  const auto& view = fake.views.at("webapp-demo");
  EXPECT_EQ(view.window_label, "main");
  EXPECT_EQ(view.options.url, url);
  // The profile lies beside current/, so replacing the installed files leaves it alone, and
  // forgetting the app deletes it along with the folder.
  EXPECT_EQ(view.options.profile_dir, app_dir("demo") / "data");
  EXPECT_EQ(view.options.bounds, (Bounds{0, 48, 800, 600}));
  // The bounds are the calling page's CSS pixels, which the toolkit turns into the window's.
  EXPECT_EQ(view.options.bounds_in, "main");
  EXPECT_TRUE(view.options.navigation_policy);
  EXPECT_TRUE(view.options.new_window);
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(apps.placed_address("demo"), url);

  // Same address, new bounds: a move only. The sizes 0 and -5 reach the toolkit as 1 and 1.
  ASSERT_TRUE(place("demo", url, at(10, 20, 0, -5)));
  EXPECT_EQ(fake.views.at("webapp-demo").options.bounds, (Bounds{10, 20, 1, 1}));
  EXPECT_TRUE(fake.navigations.empty()) << "the same address reloaded the view";
  EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "create_view webapp-demo"), 1);

  // A new address goes to the existing view as a navigation, and the array form of the bounds is
  // applied in the same call.
  ASSERT_TRUE(place("demo", "dezara://demo/", Json::array({1, 2, 3, 4})));
  ASSERT_EQ(fake.navigations.size(), 1u);
  EXPECT_EQ(fake.navigations[0].url, "dezara://demo/");
  EXPECT_EQ(fake.views.at("webapp-demo").options.bounds, (Bounds{1, 2, 3, 4}));

  // Hidden, not closed; the table is not touched, so showing it again does not reload.
  fake.log.clear();
  ASSERT_TRUE(place("demo", "dezara://demo/other.html", nullptr));
  EXPECT_FALSE(fake.views.at("webapp-demo").visible);
  EXPECT_EQ(apps.placed_address("demo"), "dezara://demo/");
  ASSERT_TRUE(place("demo", "dezara://demo/", Json(Json::value_t::discarded)));
  EXPECT_EQ(fake.log, (std::vector<std::string>{"hide_view webapp-demo", "hide_view webapp-demo"}));
  ASSERT_TRUE(place("demo", "dezara://demo/", at(1, 2, 3, 4)));
  EXPECT_TRUE(fake.views.at("webapp-demo").visible);
  EXPECT_EQ(fake.navigations.size(), 1u);
}

TEST_F(WebAppViews, RefusesBadIdsAddressesAndBoundsBeforeTouchingAView) {
  const struct {
    const char* id;
    const char* url;
    Json bounds;
    const char* error;  // a prefix
  } cases[] = {
      {"Demo", "dezara://Demo/", at(0, 0, 1, 1), "invalid id"},
      {"demo", "no scheme", at(0, 0, 1, 1), "invalid url"},
      {"demo", "https://other.dezara.localhost/", at(0, 0, 1, 1), "not this app's address"},
      {"demo", "qenapp://other/", at(0, 0, 1, 1), "not this app's address"},
      {"demo", "http://demo.dezara.localhost/", at(0, 0, 1, 1), "not this app's address"},
      {"demo", "dezara://demo/", {{"x", 1}}, "invalid args for command web_app_place: key bounds"},
      {"demo", "dezara://demo/", "big", "invalid args for command web_app_place: key bounds"},
  };
  for (const auto& c : cases) {
    auto result = place(c.id, c.url, c.bounds);
    ASSERT_FALSE(result) << c.url;
    // Only the beginning of the message is compared, because the bounds errors go on with details.
    EXPECT_EQ(result.error_text().rfind(c.error, 0), 0u) << result.error_text();
  }
  // Just the main view is left and the table has no entry, so a refused call cannot influence a
  // later placing.
  EXPECT_EQ(fake.views.size(), 1u);
  EXPECT_FALSE(apps.placed_address("demo"));
  EXPECT_TRUE(place("demo", "dezara://demo/", nullptr)) << "no view and no bounds: nothing to do";
  EXPECT_EQ(fake.views.size(), 1u);
}

// An app counts as installed only when its current/ holds a manifest that reads; otherwise its view
// would show "not found" and the engine would make the app a folder.
TEST_F(WebAppViews, PlacingAnAppThatIsNotInstalledIsRefusedAndLeavesNoTrace) {
  // Each folder falls short in its own way: only a profile, only an unfinished next/, a manifest
  // without its file list, and files without a manifest. The id absent has no folder at all.
  fs::create_directories(app_dir("data-only") / "data");
  fs::create_directories(app_dir("next-only") / "next");
  test::write_file(app_dir("broken") / "current" / "qen-app.json", R"({"version":"1"})");
  test::write_file(app_dir("no-manifest") / "current" / "index.html", "x");
  for (const char* id : {"absent", "data-only", "next-only", "broken", "no-manifest"}) {
    // The second address is an outside site that needs none of the app's local files; the app must
    // be installed all the same.
    for (const std::string& url :
         {"dezara://" + std::string(id) + "/", std::string("https://example.org/")}) {
      EXPECT_EQ(place(id, url, at(0, 0, 9, 9)).error_text(), "not installed") << id << " " << url;
      EXPECT_FALSE(apps.placed_address(id)) << id;
      EXPECT_TRUE(place(id, url, nullptr)) << "hiding nothing is still nothing to do";
    }
  }
  EXPECT_EQ(fake.views.size(), 1u);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty log.
  EXPECT_TRUE(fake.log.empty()) << fake.log.front();
  EXPECT_FALSE(fs::exists(app_dir("absent")));
  // Once installed, the same call goes through.
  install("absent");
  EXPECT_TRUE(place("absent", "dezara://absent/", at(0, 0, 9, 9)));
  EXPECT_EQ(fake.views.count("webapp-absent"), 1u);
}

// The view comes up on a later turn of the loop: the reply waits for it, and the calls that
// reach it meanwhile follow it in order instead of making a second one or missing it.
TEST_F(WebAppViews, CallsWhileTheViewComesUpFollowItInOrder) {
  test::ReplyRecorder first, moved, closed, again;
  // Unlike call(), this runs no tasks, so the view is still coming up when the next command
  // arrives.
  const auto dispatch = [&](const std::string& name, Json arguments, test::ReplyRecorder& replies) {
    ASSERT_TRUE(dispatcher.dispatch(fake, test::json_call(name, std::move(arguments)), replies.reply()));
  };
  dispatch("web_app_place", {{"id", "demo"}, {"url", "dezara://demo/"}, {"bounds", at(0, 0, 9, 9)}}, first);
  dispatch("web_app_place", {{"id", "demo"}, {"url", "dezara://demo/x"}, {"bounds", at(1, 2, 3, 4)}}, moved);
  EXPECT_EQ(first.count(), 0u) << "replied before the view was there";
  EXPECT_EQ(moved.count(), 0u);
  EXPECT_EQ(fake.views.count("webapp-demo"), 0u);
  // One turn creates the view at the first address and then carries out the waiting second placing
  // on it, which explains one create_view and one navigation to /x.
  fake.turn_loop();
  EXPECT_TRUE(first.only());
  EXPECT_TRUE(moved.only());
  ASSERT_EQ(fake.views.count("webapp-demo"), 1u);
  EXPECT_EQ(fake.views.at("webapp-demo").options.bounds, (Bounds{1, 2, 3, 4}));
  ASSERT_EQ(fake.navigations.size(), 1u);
  EXPECT_EQ(fake.navigations[0].url, "dezara://demo/x");
  EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "create_view webapp-demo"), 1);

  // Here the close overtakes the creation: it is answered at once and clears the address, the
  // waiting placing still gets a successful reply, and no view is left after the turn.
  dispatch("web_app_place", {{"id", "demo2"}, {"url", "dezara://demo2/"}, {"bounds", at(0, 0, 9, 9)}}, again);
  dispatch("web_app_close", {{"id", "demo2"}}, closed);
  EXPECT_TRUE(closed.only());
  EXPECT_FALSE(apps.placed_address("demo2"));
  fake.turn_loop();
  EXPECT_TRUE(again.only());
  EXPECT_EQ(fake.views.count("webapp-demo2"), 0u) << "a view closed while it came up stayed";
}

TEST_F(WebAppViews, ToolkitAndStoreFailuresAreReplied) {
  fake.fail_data_dir = "no home";
  EXPECT_EQ(qen::test::error_text(place("demo", "dezara://demo/", at(0, 0, 9, 9))), "no home");
  fake.fail_data_dir.reset();
  fake.fail_create_view = "no view for you";
  EXPECT_EQ(qen::test::error_text(place("demo", "dezara://demo/", at(0, 0, 9, 9))), "no view for you");
  fake.fail_create_view.reset();
  ASSERT_TRUE(place("demo", "dezara://demo/", at(0, 0, 9, 9)));
  fake.fail_navigate = "cannot go";
  EXPECT_EQ(qen::test::error_text(place("demo", "dezara://demo/x", at(0, 0, 9, 9))), "cannot go");
  EXPECT_EQ(apps.placed_address("demo"), "dezara://demo/x") << "the new address stays in the table";
  // The navigation failure is still set, yet the error is now the one for the bounds: the table
  // already holds /x, so no navigation is tried.
  fake.fail_set_view_bounds = "cannot move";
  EXPECT_EQ(qen::test::error_text(place("demo", "dezara://demo/x", at(0, 0, 9, 9))), "cannot move");
  // Hiding sets no bounds, so the bounds failure that is still set does not show here.
  fake.fail_hide_view = "cannot hide";
  EXPECT_EQ(qen::test::error_text(place("demo", "dezara://demo/x", nullptr)), "cannot hide");
}

TEST_F(WebAppViews, ClosingForgetsTheAddressSoTheNextViewStartsAfresh) {
  ASSERT_TRUE(place("demo", "dezara://demo/", at(0, 0, 9, 9)));
  ASSERT_TRUE(call("web_app_close", {{"id", "demo"}}));
  EXPECT_EQ(fake.views.count("webapp-demo"), 0u);
  EXPECT_FALSE(apps.placed_address("demo"));
  EXPECT_TRUE(call("web_app_close", {{"id", "demo"}})) << "no view: nothing to close";
  // Closing accepts even an id that is not valid, as there can be no view for it; forgetting,
  // which deletes a folder, refuses such an id.
  EXPECT_TRUE(call("web_app_close", {{"id", "Not Valid"}}));

  // A view that went away otherwise keeps its address: the next view starts there, no navigation.
  ASSERT_TRUE(place("demo", "dezara://demo/", at(0, 0, 9, 9)));
  // Closes the view through the toolkit, past the command, so the table still has the address. The
  // next placing must create a view although the address looks unchanged.
  ASSERT_TRUE(fake.close_view("webapp-demo"));
  ASSERT_TRUE(place("demo", "dezara://demo/", at(0, 0, 9, 9)));
  EXPECT_TRUE(fake.navigations.empty());
  fake.fail_close_view = "stuck";
  EXPECT_EQ(qen::test::error_text(call("web_app_close", {{"id", "demo"}})), "stuck");
}

// The order is: close the view, ask for the profile's release, wait for the callback, then delete
// the folder and reply. Deleting earlier would pull files away from an engine that may still be
// writing them.
TEST_F(WebAppViews, ForgettingClosesTheViewWaitsUntilItsProfileIsReleasedAndDeletesTheWholeFolder) {
  // One file in each part of the app's folder, so the final check shows that the whole folder goes
  // and not just the installed files.
  for (const char* part : {"current/index.html", "next/x", "old/y", "data/cookies"}) {
    test::write_file(app_dir("demo") / part, "x");
  }
  test::write_file(app_dir("demo2") / "current" / "index.html", "other app");
  ASSERT_TRUE(place("demo", "dezara://demo/", at(0, 0, 9, 9)));

  test::ReplyRecorder replies;
  ASSERT_TRUE(
      dispatcher.dispatch(fake, test::json_call("forget_web_app", {{"id", "demo"}}), replies.reply()));
  fake.run_tasks();
  EXPECT_EQ(fake.views.count("webapp-demo"), 0u);
  EXPECT_FALSE(apps.placed_address("demo"));
  EXPECT_EQ(replies.count(), 0u) << "replied before the profile was released";
  EXPECT_TRUE(fs::exists(app_dir("demo") / "data")) << "deleted while the engine may still write there";
  // Each entry pairs the profile's folder with the callback that reports its release; the test
  // calls it in place of the engine.
  ASSERT_EQ(fake.profile_releases.size(), 1u);
  EXPECT_EQ(fake.profile_releases[0].first, app_dir("demo") / "data");
  const auto closed = std::find(fake.log.begin(), fake.log.end(), "close_view webapp-demo");
  const auto released =
      std::find(fake.log.begin(), fake.log.end(), "release_profile " + (app_dir("demo") / "data").string());
  EXPECT_LT(closed, released) << "the profile was released before its view closed";
  EXPECT_TRUE(fake.delayed_tasks.empty()) << "waited on a clock";
  fake.profile_releases[0].second();
  fake.run_tasks();
  EXPECT_TRUE(replies.only());
  EXPECT_FALSE(fs::exists(app_dir("demo")));
  EXPECT_TRUE(fs::exists(app_dir("demo2") / "current" / "index.html"));

  // A view closed before (web_app_close) leaves its profile to be released all the same.
  ASSERT_TRUE(place("demo2", "dezara://demo2/", at(0, 0, 9, 9)));
  EXPECT_TRUE(call("web_app_close", {{"id", "demo2"}}));
  test::ReplyRecorder second;
  ASSERT_TRUE(
      dispatcher.dispatch(fake, test::json_call("forget_web_app", {{"id", "demo2"}}), second.reply()));
  fake.run_tasks();
  ASSERT_EQ(fake.profile_releases.size(), 2u);
  EXPECT_EQ(second.count(), 0u);
  fake.profile_releases[1].second();
  fake.run_tasks();
  EXPECT_TRUE(second.only());
  EXPECT_FALSE(fs::exists(app_dir("demo2")));

  // The id becomes a folder name below webapps/, and ../demo2 would lead out of it, so it is
  // refused.
  EXPECT_EQ(qen::test::error_text(call("forget_web_app", {{"id", "../demo2"}})), "invalid id");
  fake.fail_data_dir = "no home";
  test::write_file(app_dir("demo3") / "current" / "index.html", "x");
  EXPECT_EQ(qen::test::error_text(call("forget_web_app", {{"id", "demo3"}})), "no home");
  // With the data folder unavailable the command fails and the app's files stay.
  EXPECT_TRUE(fs::exists(app_dir("demo3")));
}

// Forgettings of one app run one after the other. The second asks for its own release only once
// the first has finished, and it succeeds although the folder is already gone.
TEST_F(WebAppViews, ForgettingTheSameAppTwiceTakesTurns) {
  ASSERT_TRUE(place("demo", "dezara://demo/", at(0, 0, 9, 9)));
  test::ReplyRecorder first, second;
  ASSERT_TRUE(dispatcher.dispatch(fake, test::json_call("forget_web_app", {{"id", "demo"}}), first.reply()));
  ASSERT_TRUE(dispatcher.dispatch(fake, test::json_call("forget_web_app", {{"id", "demo"}}), second.reply()));
  fake.run_tasks();
  ASSERT_EQ(fake.profile_releases.size(), 1u);
  EXPECT_EQ(second.count(), 0u) << "the second ran while the first one waited for the profile";
  fake.profile_releases[0].second();
  fake.run_tasks();
  ASSERT_EQ(fake.profile_releases.size(), 2u);
  fake.profile_releases[1].second();
  fake.run_tasks();
  EXPECT_TRUE(first.only());
  EXPECT_TRUE(second.only());
}

TEST_F(WebAppViews, TheViewsNewWindowsGoToTheLinkOpener) {
  ASSERT_TRUE(place("demo", "dezara://demo/", at(0, 0, 9, 9)));
  // The test calls the view's hooks directly, as an engine would. The file: window and the
  // script's mailto: leave no trace in the list of opened addresses.
  const auto& options = fake.views.at("webapp-demo").options;
  options.new_window("https://example.org/page");
  options.new_window("file:///etc/passwd");
  EXPECT_FALSE(options.navigation_policy("mailto:a@example.org", true));
  EXPECT_FALSE(options.navigation_policy("mailto:b@example.org", false));
  EXPECT_EQ(fake.opened_uris, (std::vector<std::string>{"https://example.org/page", "mailto:a@example.org"}));
}

// The view keeps to the site it was placed at, and follows the placing to a new one; the user's
// clicks elsewhere go to the link opener and the view stays.
TEST_F(WebAppViews, TheViewShowsOnlyTheSiteItWasPlacedAt) {
  ASSERT_TRUE(place("demo", "dezara://demo/", at(0, 0, 9, 9)));
  // The reference stays valid through the second placing, which keeps the same view. The same
  // hooks then answer for the new site, so they must follow the placed address and not the one the
  // view was created with.
  const auto& options = fake.views.at("webapp-demo").options;
  ASSERT_TRUE(options.top_pages);
  ASSERT_TRUE(options.link_clicks);
  EXPECT_TRUE(options.top_pages("dezara://demo/next.html"));
  for (const char* elsewhere : {"https://server.example/", "qen://localhost/index.html", "dezara://demo2/"}) {
    EXPECT_FALSE(options.top_pages(elsewhere)) << elsewhere;
  }
  // The pair is the clicked target and the page it was clicked on. False leaves the click to the
  // view; true means it was taken over.
  EXPECT_FALSE(options.link_clicks({"dezara://demo/next.html", "dezara://demo/"}));
  EXPECT_TRUE(options.link_clicks({"https://server.example/x", "dezara://demo/"}));
  // A click to another app's scheme is kept from the view too, but nothing is opened for it: the
  // list below holds only the https address.
  EXPECT_TRUE(options.link_clicks({"dezara://demo2/", "dezara://demo/"}));
  EXPECT_EQ(fake.opened_uris, std::vector<std::string>{"https://server.example/x"});

  ASSERT_TRUE(place("demo", "https://server.example/app/", at(0, 0, 9, 9)));
  EXPECT_TRUE(options.top_pages("https://server.example/app/x"));
  // After the move to an https site even the app's own scheme counts as elsewhere; only the
  // current placing decides.
  EXPECT_FALSE(options.top_pages("dezara://demo/"));
  // Closing removes the view that options refers to, so the reference must not be used after this.
  ASSERT_TRUE(call("web_app_close", {{"id", "demo"}}));
}

}  // namespace
}  // namespace qen::web_apps
