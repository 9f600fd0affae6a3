// The built-in pages' colours, read from their style sheet as the engine gets it: every text colour
// a rule sets has WCAG AA contrast (4.5:1) against what it stands on, in the light and the dark
// scheme, and the main buttons ("Connect", "Try again") keep a margin above it.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

using Colours = std::map<std::string, std::string>;  // custom property: #rrggbb

std::string style_sheet() {
  std::ifstream in(std::string(QEN_SOURCE_DIR) + "/setup/setup.css");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The block after the first `opener` from `from` on, without its braces.
std::string block_after(const std::string& css, const std::string& opener, std::size_t from = 0) {
  const auto at = css.find(opener, from);
  if (at == std::string::npos) return "";
  const auto open = css.find('{', at);
  const auto close = css.find('}', open);
  return css.substr(open + 1, close - open - 1);
}

Colours custom_properties(const std::string& block, Colours into = {}) {
  static const std::regex property(R"((--[a-z-]+):\s*(#[0-9a-fA-F]{6});)");
  for (std::sregex_iterator it(block.begin(), block.end(), property), end; it != end; ++it)
    into[(*it)[1]] = (*it)[2];
  return into;
}

double luminance(const std::string& hex) {
  double channels[3];
  for (int i = 0; i < 3; ++i) {
    const double c = std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    channels[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}

double contrast(const std::string& a, const std::string& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A declaration's colour: a custom property's value or a literal #rrggbb; empty for anything else
// (transparent, inherit).
std::string resolve(const std::string& value, const Colours& colours) {
  static const std::regex var(R"(var\((--[a-z-]+)\))");
  std::smatch m;
  if (std::regex_match(value, m, var)) {
    auto it = colours.find(m[1]);
    return it == colours.end() ? "" : it->second;
  }
  if (std::regex_match(value, std::regex("#[0-9a-fA-F]{6}"))) return value;
  return "";
}

struct Rule {
  std::string selector, colour, background;
};

// Every rule that sets a text colour, with the background it sets (if any).
std::vector<Rule> text_rules(const std::string& css) {
  std::vector<Rule> rules;
  static const std::regex rule(R"(([^{}]+)\{([^{}]*)\})");
  static const std::regex color(R"((?:^|[;\s])color:\s*([^;]+);)");
  static const std::regex background(R"(background:\s*([^;]+);)");
  for (std::sregex_iterator it(css.begin(), css.end(), rule), end; it != end; ++it) {
    const std::string body = (*it)[2];
    std::smatch c, b;
    if (!std::regex_search(body, c, color)) continue;
    Rule r;
    r.selector = std::regex_replace(std::string((*it)[1]), std::regex(R"(^\s+|\s+$)"), "");
    r.colour = c[1];
    if (std::regex_search(body, b, background)) r.background = b[1];
    rules.push_back(r);
  }
  return rules;
}

TEST(PageColours, TextMeetsAaInBothSchemesAndTheMainButtonsWithAMargin) {
  const std::string css = style_sheet();
  ASSERT_FALSE(css.empty());
  const Colours light = custom_properties(block_after(css, ":root"));
  const Colours dark =
      custom_properties(block_after(css, ":root", css.find("@media (prefers-color-scheme: dark)")), light);
  ASSERT_TRUE(light.count("--card") && light.count("--primary")) << "no colours read";
  ASSERT_NE(dark.at("--card"), light.at("--card")) << "no dark scheme read";

  const auto rules = text_rules(css);
  bool buttons_seen = false;
  for (const auto& [scheme, colours] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
    for (const Rule& rule : rules) {
      const std::string text = resolve(rule.colour, colours);
      if (text.empty()) continue;  // inherits what another rule sets
      // Text with no background of its own stands on the card, where all of the pages' text is.
      std::string ground = resolve(rule.background, colours);
      if (ground.empty()) ground = colours.at("--card");
      const double ratio = contrast(text, ground);
      const bool main_button = rule.selector == "button";
      buttons_seen |= main_button;
      EXPECT_GE(ratio, main_button ? 5.0 : 4.5)
          << scheme << ": " << rule.selector << " " << text << " on " << ground << " is " << ratio << ":1";
    }
  }
  EXPECT_TRUE(buttons_seen) << "no rule for the main buttons";
}

}  // namespace
