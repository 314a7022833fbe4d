#include "apps/desktop/internal/prefs/saved.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace desktop::prefs {

namespace {

// nlohmann's parse errors end with "; last read: '<the text read so far>'",
// which would carry the file's content into logs and the report; only the
// position and the kind of problem are kept.
std::string parseErrorText(const nlohmann::json::parse_error& e) {
  std::string text = e.what();
  if (auto bracket = text.find("] "); text.starts_with("[json.exception.") && bracket != std::string::npos) {
    text.erase(0, bracket + 2);
  }
  if (auto lastRead = text.find("; last read: "); lastRead != std::string::npos) text.erase(lastRead);
  return text;
}

const char* kindName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::null: return "null";
    default: return "number";
  }
}

base::Error wrongType(const nlohmann::json& value, std::string_view where, std::string_view want) {
  return base::newError("cannot read a JSON {} as {} ({})", kindName(value), where, want);
}

base::Error readText(const nlohmann::json& value, std::string_view where, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return wrongType(value, where, "a string");
  out = value.get<std::string>();
  return {};
}

}  // namespace

// Written by hand rather than through an ordered JSON object, whose key
// lookups make building a large map quadratic; the layout is the one
// nlohmann's dump(2) gives.
base::Result<std::string> encodeSaved(const Saved& saved) {
  try {
    const auto text = [](const std::string& value) { return nlohmann::json(value).dump(); };
    std::vector<std::string> members;
    if (!saved.Region.empty()) members.push_back("\"region\": " + text(saved.Region));
    if (!saved.Profile.empty()) members.push_back("\"profile\": " + text(saved.Profile));
    if (!saved.Regions.empty()) {
      std::string regions = "\"regions\": {\n";
      bool first = true;
      for (const auto& [profile, region] : saved.Regions) {
        if (!first) regions += ",\n";
        first = false;
        regions += "    " + text(profile) + ": " + text(region);
      }
      regions += "\n  }";
      members.push_back(std::move(regions));
    }
    if (members.empty()) return std::string("{}\n");
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
      out += "  " + members[i];
      out += i + 1 < members.size() ? ",\n" : "\n";
    }
    return out + "}\n";
  } catch (const nlohmann::json::type_error&) {
    return base::fail(base::newError("a text is not valid UTF-8"));
  }
}

base::Result<Saved> decodeSaved(std::string_view bytes) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::parse_error& e) {
    return base::fail(base::newError("{}", parseErrorText(e)));
  } catch (const nlohmann::json::out_of_range&) {
    // A number too large for a double ("1e999"); nlohmann's text quotes it.
    return base::fail(base::newError("a number in the file is too large"));
  }
  Saved saved;
  if (doc.is_null()) return saved;
  if (!doc.is_object()) return base::fail(wrongType(doc, "the preferences", "an object"));

  if (auto it = doc.find("region"); it != doc.end()) {
    if (auto err = readText(*it, "\"region\"", saved.Region)) return base::fail(err);
  }
  if (auto it = doc.find("profile"); it != doc.end()) {
    if (auto err = readText(*it, "\"profile\"", saved.Profile)) return base::fail(err);
  }
  if (auto it = doc.find("regions"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return base::fail(wrongType(*it, "\"regions\"", "an object"));
    for (const auto& [profile, region] : it->items()) {
      std::string value;
      if (auto err = readText(region, "a value of \"regions\"", value)) return base::fail(err);
      saved.Regions[profile] = std::move(value);
    }
  }
  return saved;
}

}  // namespace desktop::prefs
