// The strict request reader: each request text gives either the parsed record or the exact message.

#include "lib/spawn_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

namespace tarn {
namespace {

// The nine required keys.
constexpr const char* kRequired =
    R"("executable":"/jre/bin/java","args":["-cp","game.jar","Main"],"instancePath":"/inst",)"
    R"("jrePath":"/jre","nativesPath":"/nat","assetsPath":"/assets","allowNetwork":true,)"
    R"("appContainerName":"tarn","appContainerDescription":"Tarn game")";

// Pastes `extra` verbatim after the required members, so it must be one or more complete members
// without a leading comma. Its keys come last in the text, and the column arithmetic of the cases
// below relies on that.
std::string object(const std::string& extra = "") {
    return "{" + std::string(kRequired) + (extra.empty() ? "" : "," + extra) + "}";
}

// Mirrors the values of kRequired and leaves the other seven fields as SpawnRequest initialises
// them. Change the two together, or the cases that expect this record fail.
SpawnRequest smallest() {
    SpawnRequest r;
    r.executable = "/jre/bin/java";
    r.args = {"-cp", "game.jar", "Main"};
    r.instance_path = "/inst";
    r.jre_path = "/jre";
    r.natives_path = "/nat";
    r.assets_path = "/assets";
    r.allow_network = true;
    r.app_container_name = "tarn";
    r.app_container_description = "Tarn game";
    return r;
}

SpawnRequest smallest_with(const std::function<void(SpawnRequest&)>& change) {
    SpawnRequest r = smallest();
    change(r);
    return r;
}

// Sets the seven optional fields on top of smallest(). The environment has one entry with an empty
// value and one with an empty name, so both must survive the reading.
SpawnRequest full() {
    return smallest_with([](SpawnRequest& r) {
        r.persistent_dir = "/persist";
        r.read_only_paths = {"/ro1", "/ro2"};
        r.read_write_paths = {"/rw"};
        r.environment = {{"A", "1"}, {"B", ""}, {"", "empty"}};
        r.allow_elevation = true;
        r.private_capability_name = "cap";
        r.private_paths = {"/priv"};
    });
}

// Without keys, position decides the field: the values follow the order of kAllKeys, so the
// eleventh, `true`, is allowNetwork. The environment names B before A while full() names A first;
// the two still match because the record sorts by name.
constexpr const char* kFullArray =
    R"(["/jre/bin/java",["-cp","game.jar","Main"],"/inst","/jre","/nat","/assets","/persist",)"
    R"(["/ro1","/ro2"],["/rw"],{"B":"","A":"1","":"empty"},true,"tarn","Tarn game",true,"cap",)"
    R"(["/priv"]])";

// The unknown-key messages quote this list word for word, so its order matters as much as its
// names. The same order decides which of several missing keys is reported and how the array form
// is laid out.
constexpr const char* kAllKeys =
    "`executable`, `args`, `instancePath`, `jrePath`, `nativesPath`, `assetsPath`, "
    "`persistentDir`, `readOnlyPaths`, `readWritePaths`, `environment`, `allowNetwork`, "
    "`appContainerName`, `appContainerDescription`, `allowElevation`, `privateCapabilityName`, "
    "`privatePaths`";

// The alternative held by `expected` selects the check: a SpawnRequest means the text must be
// accepted and give that record, a string means it must be refused with exactly that message.
struct Case {
    const char* name;
    std::string text;
    std::variant<SpawnRequest, std::string> expected;
};

// Position of the byte just after the first occurrence of `marker` in `text`, as a column on
// line 1.
std::string after(const std::string& text, const std::string& marker) {
    // find() counts from 0 and columns from 1, so the sum is the column of the marker's own last
    // byte: for `{` at the start it is 0 + 1 = 1. The marker must occur in the text, since npos
    // plus its size wraps round to a meaningless small number.
    return " at line 1 column " + std::to_string(text.find(marker) + marker.size());
}

std::vector<Case> cases() {
    std::vector<Case> c;
    auto add = [&](const char* name, std::string text, std::variant<SpawnRequest, std::string> e) {
        c.push_back({name, std::move(text), std::move(e)});
    };

    add("smallest request", object(), smallest());
    // Null stands for absence just for these two optional values. A list given as null is refused
    // further down, although leaving the list out is fine.
    add("nulls mean absent", object(R"("persistentDir":null,"privateCapabilityName":null)"),
        smallest());
    add("every key",
        object(R"("persistentDir":"/persist","readOnlyPaths":["/ro1","/ro2"],)"
               R"("readWritePaths":["/rw"],"environment":{"B":"","A":"1","":"empty"},)"
               R"("allowElevation":true,"privateCapabilityName":"cap",)"
               R"("privatePaths":["/priv"])"),
        full());
    // The required keys in exactly the reverse of their table order.
    add("keys in any order",
        R"({"appContainerDescription":"Tarn game","appContainerName":"tarn","allowNetwork":true,)"
        R"("assetsPath":"/assets","nativesPath":"/nat","jrePath":"/jre","instancePath":"/inst",)"
        R"("args":["-cp","game.jar","Main"],"executable":"/jre/bin/java"})",
        smallest());
    add("escapes are unescaped",
        R"({"executable":"/j\u00e9/\"q\"\\\n","args":[],"instancePath":"/inst","jrePath":"/jre",)"
        R"("nativesPath":"/nat","assetsPath":"/assets","allowNetwork":false,)"
        R"("appContainerName":"tarn","appContainerDescription":"Tarn game"})",
        smallest_with([](SpawnRequest& r) {
            r.executable = "/j\xC3\xA9/\"q\"\\\n";
            r.args = {};
            r.allow_network = false;
        }));
    add("white space around the object", " \t\r\n" + object() + " \t\r\n ", smallest());
    // Names inside the environment are data, so a repeat overwrites the earlier value, whereas a
    // repeated key of the record itself is an error.
    add("environment name given twice keeps the later value",
        object(R"("environment":{"A":"1","A":"2"})"), smallest_with([](SpawnRequest& r) {
            r.environment = {{"A", "2"}};
        }));

    const std::string dup = object(R"("args":["-cp","game.jar","Main"])");
    // `"args"` already occurs among the required keys and find() stops at the first match, so the
    // marker includes the member before the second one. The expected column is the closing quote
    // of the repeated key: the error comes before its value is read, so an equal value does not
    // help.
    add("duplicate key with an equal value", dup,
        "duplicate field `args`" + after(dup, R"("appContainerDescription":"Tarn game","args")"));
    const std::string capital = R"({"Executable":"/jre/bin/java"})";
    // Key matching is case-sensitive. The brace is column 1 and the quoted key fills columns 2 to
    // 13, so the error falls on the key's closing quote.
    add("capitalised key is unknown", capital,
        "unknown field `Executable`, expected one of " + std::string(kAllKeys) +
            " at line 1 column 13");
    const std::string unknown = object(R"("extra":1)");
    add("unknown key", unknown,
        "unknown field `extra`, expected one of " + std::string(kAllKeys) +
            after(unknown, R"("extra")"));
    // Both jrePath and assetsPath are left out, and the earlier one in table order is named.
    // Missing keys can be known only at the closing brace, whose column equals the length of this
    // one-line text.
    const std::string no_jre =
        R"({"executable":"/j","args":[],"instancePath":"/i","nativesPath":"/n",)"
        R"("allowNetwork":true,"appContainerName":"t","appContainerDescription":"d"})";
    add("first missing key in table order", no_jre,
        "missing field `jrePath` at line 1 column " + std::to_string(no_jre.size()));
    add("missing key reported at the closing brace on its line", "{\n  \"executable\": \"/j\"\n}",
        "missing field `args` at line 3 column 1");
    add("empty object", "{}", "missing field `executable` at line 1 column 2");

    const std::string env_number = object(R"("environment":{"A":1})");
    // A wrong scalar is reported at its last byte, here the digit 1, not at the brace that follows
    // it.
    add("environment value of another type", env_number,
        "invalid type: integer `1`, expected a string" + after(env_number, R"({"A":1)"));
    const std::string env_seq = object(R"("environment":["A"])");
    // A wrong list or map is reported at its opening bracket, before its content is looked at.
    add("environment as a sequence", env_seq,
        "invalid type: sequence, expected a map" + after(env_seq, R"("environment":[)"));
    const std::string ro_null = object(R"("readOnlyPaths":null)");
    add("null for a list", ro_null,
        "invalid type: null, expected a sequence" + after(ro_null, "null"));
    const std::string exe_number = R"({"executable":5})";
    add("number for a path", exe_number,
        "invalid type: integer `5`, expected path string at line 1 column 15");
    // The value fills columns 15 to 17. The space after it must not move the reported column.
    add("negative number for a path", R"({"executable":-12 })",
        "invalid type: integer `-12`, expected path string at line 1 column 17");
    add("float for a path", R"({"executable":1.5})",
        "invalid type: floating point `1.5`, expected path string at line 1 column 17");
    // The text also lacks its closing brace, but the type error is met first and wins.
    add("number at the very end", R"({"executable":5)",
        "invalid type: integer `5`, expected path string at line 1 column 15");
    add("boolean for a text", R"({"appContainerName":false})",
        "invalid type: boolean `false`, expected a string at line 1 column 25");
    // The message shows the value escaped again, as a backslash and a `t`, not as a raw tab. The
    // column counts the bytes of the input, where the string fills columns 17 to 23.
    add("string for a switch", R"({"allowNetwork":"yes\t"})",
        "invalid type: string \"yes\\t\", expected a boolean at line 1 column 23");
    add("null for a required text", R"({"appContainerName":null})",
        "invalid type: null, expected a string at line 1 column 24");
    add("map inside the argument list", R"({"args":["a",{}]})",
        "invalid type: map, expected a string at line 1 column 14");
    add("number inside a path list", R"({"readOnlyPaths":[7]})",
        "invalid type: integer `7`, expected path string at line 1 column 19");
    add("nested list inside the argument list", R"({"args":[[]]})",
        "invalid type: sequence, expected a string at line 1 column 10");
    add("a string instead of the record", R"( "x")",
        "invalid type: string \"x\", expected struct SpawnRequest at line 1 column 4");
    add("a number instead of the record", "42",
        "invalid type: integer `42`, expected struct SpawnRequest at line 1 column 2");
    add("null instead of the record", "null",
        "invalid type: null, expected struct SpawnRequest at line 1 column 4");

    const std::string trailing_x = object() + " x";
    add("trailing character", trailing_x,
        "trailing characters at line 1 column " + std::to_string(trailing_x.size()));
    const std::string second = object() + "{}";
    add("second object", second,
        "trailing characters at line 1 column " + std::to_string(object().size() + 1));
    // JSON white space is space, tab, line feed and carriage return, so a form feed counts as
    // content.
    add("trailing form feed is not white space", object() + "\f",
        "trailing characters at line 1 column " + std::to_string(object().size() + 1));
    // Nothing has been read yet, hence column 0, while the blank text below ends one byte into its
    // second line.
    add("empty text", "",
        "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
        "literal at line 1 column 0");
    add("only white space", " \n ",
        "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
        "literal at line 2 column 1");
    // The column is the end of the unexpected token: the whole string `"/j"` is read, from column
    // 15 to 18, before it is refused.
    add("missing colon", R"({"executable" "/j"})",
        "syntax error while parsing object separator - unexpected string literal; expected ':' "
        "at line 1 column 18");
    add("unterminated string", R"({"executable":"/j)",
        "syntax error while parsing value - invalid string: missing closing quote; last read: "
        "'\"/j' at line 1 column 17");
    add("invalid escape", R"({"executable":"/j\q"})",
        "syntax error while parsing value - invalid string: forbidden character after backslash; "
        "last read: '\"/j\\q' at line 1 column 19");
    add("control character inside a string", "{\"executable\":\"/j\n\"}",
        "syntax error while parsing value - invalid string: control character U+000A (LF) must be "
        "escaped to \\u000A or \\n; last read: '\"/j<U+000A>' at line 2 column 0");
    // A double ends near 1.8e308. The overflow is raised while the number is being read, so it
    // comes before the complaint that a path was expected.
    add("number too large for a double", R"({"executable":1e400})",
        "number overflow parsing '1e400' at line 1 column 19");
    // The mark is not skipped: its first byte, at column 1, already fails.
    add("byte-order mark", "\xEF\xBB\xBF" + object(),
        "syntax error while parsing value - invalid literal at line 1 column 1");

    add("array form", kFullArray, full());
    // Fifteen values, so just the last field, privatePaths, is left to its default. The earlier
    // optional fields still need a placeholder: null, an empty list or map, or false.
    add("array form with the defaulted tail left out",
        R"(["/jre/bin/java",["-cp","game.jar","Main"],"/inst","/jre","/nat","/assets",null,[],[],)"
        R"({},true,"tarn","Tarn game",false,null])",
        smallest());
    add("array of six values", R"(["/j",[],"/i","/r","/n","/a"])",
        "invalid length 6, expected struct SpawnRequest with 16 elements at line 1 column 29");
    // One value fewer than the case above is too short: privateCapabilityName may be null but not
    // left out. The length error falls on the closing bracket, column 62.
    add("array without privateCapabilityName",
        R"(["/j",[],"/i","/r","/n","/a",null,[],[],{},true,"t","d",false])",
        "invalid length 14, expected struct SpawnRequest with 16 elements at line 1 column 62");
    // Inserts `,1` before the final bracket. The error is expected at the extra value, one byte
    // before the end, and not at its comma.
    const std::string seventeen =
        std::string(kFullArray).insert(std::string(kFullArray).size() - 1, ",1");
    add("array of seventeen values", seventeen,
        "trailing characters at line 1 column " + std::to_string(seventeen.size() - 1));
    add("empty array", "[]",
        "invalid length 0, expected struct SpawnRequest with 16 elements at line 1 column 2");
    return c;
}

// The ASSERT lines leave the whole test, so a text accepted or refused against expectation stops
// the cases after it, while a wrong record or message lets them run on. A chain of one entry means
// that no context was wrapped around the message.
TEST(SpawnRequestTest, ReadsEachTextToItsRecordOrExactMessage) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto read = spawn_request_visitor(c.text);
        if (const auto* record = std::get_if<SpawnRequest>(&c.expected)) {
            ASSERT_TRUE(read.has_value()) << read.error().text();
            EXPECT_TRUE(*read == *record);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().text(), std::get<std::string>(c.expected));
            EXPECT_EQ(read.error().chain().size(), 1u);
        }
    }
}

// The table compares with smallest(), which takes its unset fields from SpawnRequest too, so a
// changed default could pass there unnoticed. Here the values are spelled out.
TEST(SpawnRequestTest, SmallestRequestTakesTheDefaults) {
    const auto read = spawn_request_visitor(object());
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->read_only_paths.empty());
    EXPECT_TRUE(read->read_write_paths.empty());
    EXPECT_TRUE(read->private_paths.empty());
    EXPECT_TRUE(read->environment.empty());
    EXPECT_FALSE(read->allow_elevation);
    EXPECT_FALSE(read->persistent_dir.has_value());
    EXPECT_FALSE(read->private_capability_name.has_value());
}

// Byte order puts B (0x42) before a (0x61) and b (0x62), and é last because its first byte, 0xC3,
// compares as unsigned.
TEST(SpawnRequestTest, EnvironmentIsSortedByNameInByteOrder) {
    const auto read =
        spawn_request_visitor(object(R"("environment":{"b":"2","B":"1","a":"3","\u00e9":"4"})"));
    ASSERT_TRUE(read.has_value());
    std::vector<std::string> names;
    for (const auto& [name, value] : read->environment) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
}

}  // namespace
}  // namespace tarn
