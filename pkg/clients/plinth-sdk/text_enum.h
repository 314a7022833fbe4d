// TextEnum<Tag>: an enumeration whose values are texts. Any text read from
// the wire is kept unchanged; the schema's values are constants beside each
// enumeration (for example MachineCloudPowerStateRunning).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plinth {

template <class Tag>
class TextEnum {
 public:
  TextEnum() = default;
  TextEnum(const char* value) : value_(value) {}                    // NOLINT(google-explicit-constructor)
  TextEnum(std::string_view value) : value_(value) {}               // NOLINT(google-explicit-constructor)
  TextEnum(std::string value) : value_(std::move(value)) {}         // NOLINT(google-explicit-constructor)

  // The text.
  const std::string& String() const { return value_; }
  // A copy in an optional, for filling optional members.
  std::optional<TextEnum> Optional() const { return *this; }
  bool empty() const { return value_.empty(); }

  friend bool operator==(const TextEnum&, const TextEnum&) = default;

 private:
  std::string value_;
};

}  // namespace plinth
