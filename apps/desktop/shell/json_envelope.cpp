/*
 * Picks the kind and the id out of a JSON text through nlohmann's SAX callbacks. key() notes in
 * at_ whether the coming value is wanted, the callback for that value stores it if its type fits,
 * and the note is then cleared. The parse result goes unused, so members read before a syntax
 * error are still returned.
 */
#include "apps/desktop/shell/json_envelope.h"

#include <cstddef>

#include "apps/desktop/shell/services.h"

namespace desktop::shell {

namespace {

// nlohmann's SAX parser keeps its own state on the heap, so a text nested
// without end costs this handler nothing but its counter.
class EnvelopeReader : public nlohmann::json_sax<json> {
 public:
  explicit EnvelopeReader(std::string_view kindKey) : kindKey_(kindKey) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  // Negative numbers arrive through number_integer and fractions through number_float, so neither
  // becomes an id.
  bool number_unsigned(number_unsigned_t n) override {
    if (at_ == At::Id) envelope.id = n;
    return value();
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override {
    if (at_ == At::Kind) envelope.kind = text;
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // Depth 1 is the outermost container: in {"a":{"id":5},"id":7} only the 7 counts.
    at_ = depth_ != 1 ? At::Other : name == kindKey_ ? At::Kind : name == "id" ? At::Id : At::Other;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  Envelope envelope;

 private:
  enum class At { Other, Kind, Id };

  bool value() {
    at_ = At::Other;
    return true;
  }
  bool open() {
    // Array elements come without a key() call, so without this reset "id":[7] would give the id
    // 7.
    value();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::string_view kindKey_;
  std::size_t depth_ = 0;
  At at_ = At::Other;
};

}  // namespace

Envelope peekEnvelope(std::string_view text, std::string_view kindKey) {
  EnvelopeReader reader(kindKey);
  json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/false);
  return std::move(reader.envelope);
}

}  // namespace desktop::shell
