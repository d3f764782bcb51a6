/*
 * Parses the JSON text of a spawn request into a SpawnRequest, given either as an object with
 * known keys or as an array of values in table order. The JSON library reads the text through
 * TrackedInput and reports each token to RequestReader, which checks it against kKeys and stores
 * it through slot_of. TrackedInput publishes the read position into the reader, so a fault found
 * in an event can name its line and column. The first fault stops the parse, and
 * spawn_request_visitor returns its text or moves the finished record out.
 */
#include "lib/spawn_request.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <variant>

#include "lib/debug_form.h"

namespace tarn {
namespace {

using Json = nlohmann::json;

// How a key's value is read.
enum class Kind { Text, Path, NullablePath, NullableText, TextList, PathList, Environment, Switch };

// Required keys must be given; defaulted keys may be left out in both forms; nullable keys may be
// left out of the object (or be null) but not off the end of the array form.
enum class Presence { Required, Defaulted, Nullable };

// The kind selects the wording of type errors and which containers may open, and it must agree
// with the member type slot_of returns for the same index. Text and Path are stored alike and
// differ in wording only.
struct Key {
    std::string_view name;
    Kind kind;
    Presence presence;
};

// An entry's index is also its position in the array form, its bit in seen_ and its case in
// slot_of, so adding or moving a key means changing slot_of as well. The count is repeated in the
// text of the length error in end_array.
constexpr size_t kKeyCount = 16;
constexpr std::array<Key, kKeyCount> kKeys{{
    {"executable", Kind::Path, Presence::Required},
    {"args", Kind::TextList, Presence::Required},
    {"instancePath", Kind::Path, Presence::Required},
    {"jrePath", Kind::Path, Presence::Required},
    {"nativesPath", Kind::Path, Presence::Required},
    {"assetsPath", Kind::Path, Presence::Required},
    {"persistentDir", Kind::NullablePath, Presence::Nullable},
    {"readOnlyPaths", Kind::PathList, Presence::Defaulted},
    {"readWritePaths", Kind::PathList, Presence::Defaulted},
    {"environment", Kind::Environment, Presence::Defaulted},
    {"allowNetwork", Kind::Switch, Presence::Required},
    {"appContainerName", Kind::Text, Presence::Required},
    {"appContainerDescription", Kind::Text, Presence::Required},
    {"allowElevation", Kind::Switch, Presence::Defaulted},
    {"privateCapabilityName", Kind::NullableText, Presence::Nullable},
    {"privatePaths", Kind::PathList, Presence::Defaulted},
}};

constexpr std::string_view kExpectText = "a string";
constexpr int kNumberOverflowId = 406;  // the JSON reader's "number overflow parsing" fault
constexpr std::string_view kExpectPath = "path string";
constexpr std::string_view kExpectRecord = "struct SpawnRequest";

// Nullable kinds share the wording of their plain kinds, so the message does not mention that null
// is accepted.
std::string_view expectation(Kind kind) {
    switch (kind) {
        case Kind::Text:
        case Kind::NullableText:
            return kExpectText;
        case Kind::Path:
        case Kind::NullablePath:
            return kExpectPath;
        case Kind::TextList:
        case Kind::PathList:
            return "a sequence";
        case Kind::Environment:
            return "a map";
        case Kind::Switch:
            return "a boolean";
    }
    return {};
}

// Meant for the two list kinds, and names what one element must be rather than the list itself.
std::string_view element_expectation(Kind list_kind) {
    return list_kind == Kind::PathList ? kExpectPath : kExpectText;
}

std::string unknown_field_message(std::string_view key) {
    std::string message = "unknown field `" + std::string(key) + "`, expected one of ";
    for (size_t i = 0; i < kKeyCount; ++i) {
        if (i > 0) message += ", ";
        message += "`" + std::string(kKeys[i].name) + "`";
    }
    return message;
}

// A JSON value as the type messages describe it.
struct Null {};
// Containers carry no data because a misplaced one is refused as it opens, before its contents are
// read.
struct Sequence {};
struct Map {};
using Found = std::variant<Null, bool, int64_t, uint64_t, double, std::string, Sequence, Map>;

// Gives the "found" half of a type error: true becomes "boolean `true`" and -3 becomes "integer
// `-3`".
std::string describe(const Found& found) {
    struct {
        std::string operator()(Null) const { return "null"; }
        std::string operator()(bool b) const {
            return std::string("boolean `") + (b ? "true" : "false") + "`";
        }
        std::string operator()(int64_t v) const { return "integer `" + std::to_string(v) + "`"; }
        std::string operator()(uint64_t v) const { return "integer `" + std::to_string(v) + "`"; }
        std::string operator()(double v) const { return "floating point `" + debug_float(v) + "`"; }
        std::string operator()(const std::string& s) const { return "string " + debug_text(s); }
        std::string operator()(Sequence) const { return "sequence"; }
        std::string operator()(Map) const { return "map"; }
    } visitor;
    return std::visit(visitor, found);
}

// Where the value of the key at each index of the table goes.
using Slot = std::variant<std::string*, std::optional<std::string>*, std::vector<std::string>*,
                          std::map<std::string, std::string>*, bool*>;

// The cases follow the order of kKeys, with index 15 handled by the default. Callers must pass an
// index below kKeyCount, which start_value ensures for the array form. The pointers lead into the
// record and hold only while it stays in place.
Slot slot_of(SpawnRequest& r, size_t index) {
    switch (index) {
        case 0:
            return &r.executable;
        case 1:
            return &r.args;
        case 2:
            return &r.instance_path;
        case 3:
            return &r.jre_path;
        case 4:
            return &r.natives_path;
        case 5:
            return &r.assets_path;
        case 6:
            return &r.persistent_dir;
        case 7:
            return &r.read_only_paths;
        case 8:
            return &r.read_write_paths;
        case 9:
            return &r.environment;
        case 10:
            return &r.allow_network;
        case 11:
            return &r.app_container_name;
        case 12:
            return &r.app_container_description;
        case 13:
            return &r.allow_elevation;
        case 14:
            return &r.private_capability_name;
        default:
            return &r.private_paths;
    }
}

// An input iterator over the text that publishes how far the JSON reader has read, so that faults
// found in the events can name their position.
class TrackedInput {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Copies share the same target pointer, so whichever copy the JSON reader advances updates the
    // one position. Constructing an iterator publishes nothing.
    TrackedInput(const char* at, const char** reached) : at_(at), reached_(reached) {}
    reference operator*() const { return *at_; }
    TrackedInput& operator++() {
        *reached_ = ++at_;
        return *this;
    }
    // Goes through the prefix form so that this step is published too.
    TrackedInput operator++(int) {
        TrackedInput before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedInput& other) const { return at_ == other.at_; }
    bool operator!=(const TrackedInput& other) const { return at_ != other.at_; }

  private:
    const char* at_;
    const char** reached_;
};

// The strict field logic over the JSON reader's events. Each event either fills the record or
// records the first fault and stops the reader.
class RequestReader final : public nlohmann::json_sax<Json> {
  public:
    // Keeps a view of the text, which must outlive the reader. The position starts at the first
    // byte, so consumed() is 0 before anything is read.
    explicit RequestReader(std::string_view text) : text_(text), reached_(text.data()) {}

    const char** reached() { return &reached_; }
    const std::optional<std::string>& fault() const { return fault_; }
    SpawnRequest take_request() { return std::move(request_); }

    // After the reader stopped at the end of the record: only white space may follow.
    bool check_rest() {
        // Offsets count from 0 and columns from 1, hence the added 1 below. On a single line whose
        // record ends at offset 9, with a blank and then "x", the scan stops at 11 and the fault
        // names column 12.
        size_t at = consumed();
        while (at < text_.size() && is_white_space(text_[at])) ++at;
        if (at == text_.size()) return true;
        return fail_at("trailing characters", at + 1);
    }

    bool null() override { return scalar(Null{}); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return number(value); }
    bool number_unsigned(number_unsigned_t value) override { return number(value); }
    bool number_float(number_float_t value, const string_t&) override { return number(value); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    bool binary(binary_t&) override { return fail("invalid type: byte array, expected a string"); }

    bool start_object(std::size_t) override {
        // The first container decides the form of the whole request; later ones are values inside
        // it.
        if (form_ == Form::None) {
            form_ = Form::Object;
            return true;
        }
        // Must come before the lookups in kKeys, since after sixteen array elements field_ is one
        // past the table.
        if (!start_value()) return false;
        if (in_list_) return fail_type(Map{}, element_expectation(kKeys[field_].kind));
        if (in_environment_) return fail_type(Map{}, kExpectText);
        if (kKeys[field_].kind != Kind::Environment)
            return fail_type(Map{}, expectation(kKeys[field_].kind));
        in_environment_ = true;
        return true;
    }

    bool key(string_t& name) override {
        // Variable names are free text, so neither the table nor the duplicate check applies to
        // them.
        if (in_environment_) {
            environment_name_ = std::move(name);
            return true;
        }
        const size_t index = key_index(name);
        if (index == kKeyCount) return fail(unknown_field_message(name));
        if (seen_[index]) return fail("duplicate field `" + name + "`");
        // Marked when the name is read, before its value, so a key given as null still counts as
        // given and a second one is a duplicate.
        seen_[index] = true;
        field_ = index;
        return true;
    }

    bool end_object() override {
        // This brace closes the environment map, not the record, so the required keys are not
        // checked yet.
        if (in_environment_) {
            in_environment_ = false;
            return value_done();
        }
        // Runs in table order, so the earliest missing key of the table is named: "{}" reports
        // `executable`.
        for (size_t i = 0; i < kKeyCount; ++i) {
            if (kKeys[i].presence == Presence::Required && !seen_[i]) {
                return fail("missing field `" + std::string(kKeys[i].name) + "`");
            }
        }
        return true;  // absent optional keys keep the record's defaults
    }

    bool start_array(std::size_t) override {
        if (form_ == Form::None) {
            form_ = Form::Array;
            field_ = 0;
            return true;
        }
        if (!start_value()) return false;
        if (in_list_) return fail_type(Sequence{}, element_expectation(kKeys[field_].kind));
        if (in_environment_) return fail_type(Sequence{}, kExpectText);
        const Kind kind = kKeys[field_].kind;
        if (kind != Kind::TextList && kind != Kind::PathList)
            return fail_type(Sequence{}, expectation(kind));
        in_list_ = true;
        return true;
    }

    bool end_array() override {
        if (in_list_) {
            in_list_ = false;
            return value_done();
        }
        // Here field_ is the number of elements received, and the rest must all be Defaulted.
        // Fifteen elements pass, since only privatePaths is left. Thirteen skip over
        // allowElevation and fail at privateCapabilityName with "invalid length 14", the index of
        // that key rather than the number received.
        for (size_t i = field_; i < kKeyCount; ++i) {
            if (kKeys[i].presence != Presence::Defaulted) {
                return fail("invalid length " + std::to_string(i) +
                            ", expected struct SpawnRequest with 16 elements");
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // A number that overflows is refused after the reader looked one byte past it.
        if (error.id == kNumberOverflowId) fault_offset_ = end_of_number();
        return fail(reader_message(error.what()));
    }

  private:
    enum class Form { None, Object, Array };

    static bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static size_t key_index(std::string_view name) {
        for (size_t i = 0; i < kKeyCount; ++i) {
            if (kKeys[i].name == name) return i;
        }
        return kKeyCount;
    }

    // The JSON reader's own text without its "[json.exception...] parse error at ...: " head, since
    // the position is written our way.
    static std::string reader_message(std::string_view what) {
        // Cuts the bracketed identifier first and then, if the rest begins with "parse error",
        // everything through the first ": ". Messages of other kinds, such as a number overflow,
        // lose the bracket alone.
        if (const size_t bracket = what.find("] "); bracket != std::string_view::npos) {
            what.remove_prefix(bracket + 2);
        }
        if (what.starts_with("parse error")) {
            if (const size_t colon = what.find(": "); colon != std::string_view::npos) {
                what.remove_prefix(colon + 2);
            }
        }
        return std::string(what);
    }

    // The offset just past the last byte read, which is also the 1-based column of that byte on a
    // first line.
    size_t consumed() const { return static_cast<size_t>(reached_ - text_.data()); }

    // A number token ends with a digit; the reader has read one byte past it unless the text ended.
    size_t end_of_number() const {
        // For "[12," the reader has taken the comma, so consumed() is 4 and the result is 3, the
        // column of the "2". When the text ends right after the digits, nothing extra was read and
        // the offset stands.
        const size_t at = consumed();
        if (at > 0 && (text_[at - 1] < '0' || text_[at - 1] > '9')) return at - 1;
        return at;
    }

    std::string position_suffix(size_t offset) const {
        size_t line = 1;
        size_t line_start = 0;
        for (size_t i = 0; i < offset && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return " at line " + std::to_string(line) + " column " +
               std::to_string(offset - line_start);
    }

    bool fail_at(std::string message, size_t offset) {
        // Returning false is what stops the JSON reader, so handlers can return the result of a
        // fail call directly.
        fault_ = std::move(message) + position_suffix(offset);
        return false;
    }
    bool fail(std::string message) {
        return fail_at(std::move(message), fault_offset_.value_or(consumed()));
    }
    bool fail_type(const Found& found, std::string_view expected) {
        return fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
    }

    // A value is about to be read for the current field (or list element, or variable).
    bool start_value() {
        // A seventeenth element is refused here, which keeps field_ within kKeys and slot_of.
        // Elements of an open list or environment do not count as fields and pass.
        if (form_ == Form::Array && !in_list_ && !in_environment_ && field_ == kKeyCount) {
            return fail("trailing characters");
        }
        return true;
    }

    // A field's value is complete; the array form moves on to the next field.
    bool value_done() {
        // The object form needs no step, as the next key() sets field_.
        if (form_ == Form::Array) ++field_;
        return true;
    }

    template <class N>
    bool number(N value) {
        // Pins fault positions to the end of the number while scalar checks it, because the reader
        // may already hold the byte after it. It is cleared again so later faults use the read
        // position.
        fault_offset_ = end_of_number();
        const bool ok = scalar(value);
        fault_offset_.reset();
        return ok;
    }

    bool scalar(Found found) {
        // A bare value such as 5 or null is not a request in either form.
        if (form_ == Form::None) return fail_type(found, kExpectRecord);
        if (!start_value()) return false;
        auto* text = std::get_if<std::string>(&found);
        if (in_environment_) {
            if (!text) return fail_type(found, kExpectText);
            // A variable given twice keeps its last value, unlike the record's own keys, which may
            // not repeat. The field stays open until the closing brace, so value_done is not
            // called here.
            request_.environment.insert_or_assign(std::move(environment_name_), std::move(*text));
            return true;
        }
        const Kind kind = kKeys[field_].kind;
        const Slot slot = slot_of(request_, field_);
        if (in_list_) {
            if (!text) return fail_type(found, element_expectation(kind));
            // Elements are kept in order, duplicates included; the field is completed by
            // end_array, not by each element.
            std::get<std::vector<std::string>*>(slot)->push_back(std::move(*text));
            return true;
        }
        if (auto* flag = std::get_if<bool*>(&slot)) {
            // Takes true and false alone; 0, "true" and null are type errors, even for
            // allowElevation, which may be left out.
            const bool* value = std::get_if<bool>(&found);
            if (!value) return fail_type(found, expectation(kind));
            **flag = *value;
            return value_done();
        }
        if (auto* optional = std::get_if<std::optional<std::string>*>(&slot)) {
            if (std::holds_alternative<Null>(found)) return value_done();  // null means absent
            if (!text) return fail_type(found, expectation(kind));
            **optional = std::move(*text);
            return value_done();
        }
        // List and environment slots also arrive here when given a plain value, and fail for want
        // of a string slot: "args": true reports "invalid type: boolean `true`, expected a
        // sequence".
        auto* plain = std::get_if<std::string*>(&slot);
        if (!plain || !text) return fail_type(found, expectation(kind));
        **plain = std::move(*text);
        return value_done();
    }

    std::string_view text_;
    const char* reached_;
    Form form_ = Form::None;
    // In the object form the index of the latest key; in the array form the number of finished
    // elements, from 0 to 16.
    size_t field_ = 0;
    std::bitset<kKeyCount> seen_;
    // Two flags replace a stack of open containers, because nothing may open inside a list or the
    // environment. At most one of them is set.
    bool in_list_ = false;
    bool in_environment_ = false;
    std::string environment_name_;
    // When set, fail reports this offset instead of the read position.
    std::optional<size_t> fault_offset_;
    std::optional<std::string> fault_;
    SpawnRequest request_;
};

}  // namespace

norrow::Result<SpawnRequest> spawn_request_visitor(std::string_view text) {
    RequestReader reader(text);
    // The JSON reader skips a leading byte-order mark on its own; here it is not white space.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return norrow::fail(
            "syntax error while parsing value - invalid literal at line 1 column 1");
    }
    // Both ends are given the reader's position pointer, so the reader has to exist before them
    // and outlive the parse.
    TrackedInput first(text.data(), reader.reached());
    TrackedInput last(text.data() + text.size(), reader.reached());
    // Not strict, so the parse stops after the record and check_rest can report what follows with
    // its own message and position.
    const bool read = Json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json,
                                      /*strict=*/false);
    // check_rest runs only after a successful read, so it cannot replace an earlier fault.
    if (!read || !reader.check_rest()) {
        return norrow::fail(reader.fault().value_or("syntax error at line 1 column 0"));
    }
    // Moves the record out, after which the reader is spent.
    return reader.take_request();
}

}  // namespace tarn
