// The reply codec: one table of lines and what parsing must give, and the
// writers read back by the parser.
#include "callfetch/param_message.h"
#include "csupport/prop_map.h"
#include "csupport/sfl/sfl_mem.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::string;

// One attribute to look up once the line is parsed. When present is false, value has to be empty,
// because valueOf gives empty bytes for a missing name and the loop compares both fields.
struct Expect
{
    const char *name;
    bool present;
    Bytes value;
};

// Attributes are checked on failing rows too, so a row can also pin down what a broken line leaves
// behind.
struct Row
{
    const char *what;
    // Held as counted bytes and not as a C string, since a line may carry NULs and the control
    // bytes of the binary form.
    Bytes line;
    bool ok;
    Bytes command; // after parsing (a failed parse of a blank line keeps "before")
    std::vector<Expect> attrs;
};

// A literal with every byte, NULs included.
template <std::size_t N> Bytes B(const char (&s)[N]) { return Bytes(s, N - 1); }

// Copies by length and does not stop at a NUL, so binary values compare whole. A missing attribute
// and an empty one both give empty bytes; only present tells them apart.
Bytes valueOf(const param_message *m, const char *name, bool *present)
{
    const safe_string *v = param_message_binary(m, name);
    *present = v != nullptr;
    return v ? Bytes(safe_string_data(v), v->length) : Bytes();
}

} // namespace

TEST(ParamMessage, ParseTable)
{
    // The binary form is name, bar, length, bar, data, bar. The length counts decoded bytes: 03 01
    // 'A' 03 04 takes five bytes on the line but decodes to LF, 'A', NUL, so it is written as 3.
    // An unknown escape uses up one count without giving a byte, which is why 03 09 'Z' has length
    // 2. Literals are split before a letter such as 'A' because a \x escape would swallow it as
    // one more hex digit.
    const std::vector<Row> rows = {
        { "text attribute", "ok version=\"3.1.11\"", true, "ok", { { "version", true, "3.1.11" } } },
        { "leading blanks and several attributes", "  ok a=\"1\"  b=\"two words\" ", true, "ok",
            { { "a", true, "1" }, { "b", true, "two words" }, { "c", false, "" } } },
        { "command alone", "end", true, "end", { { "data", false, "" } } },
        { "binary with escapes",
            B("ok data|3|\x03\x01"
              "A\x03\x04|"),
            true, "ok", { { "data", true, B("\nA\0") } } },
        { "binary with every escape",
            B("ok d|5|\x03\x04\x03\x03\x03\x01\x03\x02"
              "A| x=\"y\""),
            true, "ok", { { "d", true, B("\0\x03\n\rA") }, { "x", true, "y" } } },
        { "unknown escape counts but yields nothing", B("ok d|2|\x03\x09Z|"), true, "ok", { { "d", true, "Z" } } },
        { "raw bar inside binary data", "ok d|3|a|b|", true, "ok", { { "d", true, "a|b" } } },
        { "empty binary", "ok d|0||", true, "ok", { { "d", true, "" } } },
        { "escaped quote in text", "ok t=\"say \\\"hi\\\"\"", true, "ok", { { "t", true, "say \"hi\"" } } },
        { "other backslash stays", "ok t=\"a\\nb\\\\x\"", true, "ok", { { "t", true, "a\\nb\\\\x" } } },
        { "a backslash always escapes the quote after it", "ok t=\"x\\\\\"", false, "ok", { { "t", false, "" } } },
        { "characters before the quote skipped", "ok t= x\"v\"", true, "ok", { { "t", true, "v" } } },
        { "blank inside a name dropped", "ok na me=\"v\"", true, "ok", { { "name", true, "v" } } },
        { "duplicates: the first wins", "ok a=\"1\" a=\"2\"", true, "ok", { { "a", true, "1" } } },
        { "NUL in a text region ends the line", B("ok a=\"1\"\0 b=\"2\""), true, "ok",
            { { "a", true, "1" }, { "b", false, "" } } },
        // Malformed lines: false, the command is still the first word, what
        // came before the fault stays.
        { "no bar after binary data", "ok a=\"1\" d|2|xyz", false, "ok", { { "a", true, "1" }, { "d", false, "" } } },
        { "length field of 16 characters", "ok d|0000000000000001|x|", false, "ok", {} },
        { "length field of 15 characters", "ok d|000000000000001|x|", true, "ok", { { "d", true, "x" } } },
        { "length beyond the line", "ok d|50|abc|", false, "ok", { { "d", false, "" } } },
        { "huge length", "ok d|999999999999999|abc|", false, "ok", {} },
        { "negative length", "ok d|-1|abc|", false, "ok", {} },
        { "length not made of digits", "ok d|1x|abc|", false, "ok", {} },
        { "empty length", "ok d||abc|", false, "ok", {} },
        { "escape cut by the end", B("ok d|1|\x03"), false, "ok", {} },
        { "no closing quote", "ok a=\"open", false, "ok", { { "a", false, "" } } },
        { "no opening quote", "ok a=value", false, "ok", {} },
        { "name without = or |", "ok lonely", false, "ok", {} },
        { "empty line", "", false, "before", {} },
        { "line of blanks", "    ", false, "before", {} },
        { "CR stays part of the line", "ok a=\"1\" \r", false, "ok", { { "a", true, "1" } } },
    };
    for (const Row &r : rows) {
        // A new message for each row, so nothing from an earlier line can satisfy a later one.
        param_message *m = param_message_new();
        ASSERT_NE(m, nullptr);
        // The marker makes a parse that leaves the command alone visible: the blank rows expect
        // "before" to survive, while other failing rows expect "ok".
        ASSERT_TRUE(param_message_set_command(m, "before"));
        // The size is passed on its own because some lines contain NULs.
        EXPECT_EQ(param_message_parse(m, r.line.data(), uint32_t(r.line.size())) != 0, r.ok) << r.what;
        EXPECT_EQ(Bytes(param_message_command(m)), r.command) << r.what;
        for (const Expect &e : r.attrs) {
            bool present = false;
            const Bytes v = valueOf(m, e.name, &present);
            EXPECT_EQ(present, e.present) << r.what << ": " << e.name;
            EXPECT_EQ(v, e.value) << r.what << ": " << e.name;
        }
        param_message_free(m);
    }
}

// Follows one message through two parses. The integer lookup reads leading digits, so "5abc" gives
// 5, and it gives 0 both for empty text and for a missing name. A caller that must tell those two
// apart needs the text lookup, which gives "" for one and null for the other.
TEST(ParamMessage, ReparseClearsAndLookups)
{
    param_message *m = param_message_new();
    const Bytes first = "ok nr=\"42\" state=\"5abc\" x=\"\"";
    ASSERT_TRUE(param_message_parse(m, first.data(), uint32_t(first.size())));
    EXPECT_EQ(param_message_int(m, "nr"), 42);
    EXPECT_EQ(param_message_int(m, "state"), 5);
    EXPECT_EQ(param_message_int(m, "x"), 0);
    EXPECT_EQ(param_message_int(m, "missing"), 0);
    EXPECT_STREQ(param_message_text(m, "x"), "");
    EXPECT_EQ(param_message_text(m, "missing"), nullptr);
    const Bytes second = "error reason=\"no\"";
    // Parsing again into the same message has to drop the first line's attributes, or nr would
    // still be found below.
    ASSERT_TRUE(param_message_parse(m, second.data(), uint32_t(second.size())));
    EXPECT_STREQ(param_message_command(m), "error");
    EXPECT_EQ(param_message_text(m, "nr"), nullptr);
    ASSERT_TRUE(param_message_add_text(m, "nr", "7"));
    EXPECT_EQ(param_message_int(m, "nr"), 7);
    param_message_free(m);
    // Freeing null has to be accepted; the allocation test below depends on it when no message
    // could be made.
    param_message_free(nullptr);
}

// Creating the reader already consumes the command into word. Each next call then returns 1 with a
// name and a value, or 0 once the line is used up.
TEST(ParamMessage, ReaderOverString)
{
    safe_string *line = safe_string_new(16, 16);
    safe_string *word = safe_string_new(8, 8);
    safe_string *name = safe_string_new(8, 8);
    safe_string *value = safe_string_new(8, 8);
    ASSERT_TRUE(safe_string_append(line, "ok a=\"1\""));
    param_reader *r = param_reader_from_string(line, word);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(safe_string_data(word), "ok");
    EXPECT_EQ(param_reader_next(r, name, value), 1);
    EXPECT_STREQ(safe_string_data(name), "a");
    EXPECT_STREQ(safe_string_data(value), "1");
    EXPECT_EQ(param_reader_next(r, name, value), 0);
    // The reader goes before the strings, so the line it was made from still exists for as long as
    // the reader does.
    param_reader_free(r);
    for (safe_string *s : { line, word, name, value })
        safe_string_free(s);
}

// Each writer ends its attribute with a blank, so calls can be chained without adding separators
// between them.
TEST(ParamMessage, WritersReadBack)
{
    safe_string *b = safe_string_new(16, 16);
    ASSERT_TRUE(safe_string_append(b, "ok "));
    // The length is needed because the data starts with a NUL.
    ASSERT_TRUE(param_append_binary(b, "d", "\0\x03\n\rA", 5));
    // Kept for its size as well: the check after the next two writers starts at that offset and so
    // sees only what they added. The data pointer is fetched again there, as appending may move
    // the buffer.
    const Bytes written(safe_string_data(b), b->length);
    EXPECT_EQ(written,
        B("ok d|5|\x03\x04\x03\x03\x03\x01\x03\x02"
          "A| "));
    ASSERT_TRUE(param_append_text(b, "t", "a\"b"));
    ASSERT_TRUE(param_append_int(b, "n", -12));
    EXPECT_EQ(Bytes(safe_string_data(b) + written.size()), "t=\"a\\\"b\" n=\"-12\" ");

    // Every byte value survives the binary form.
    Bytes all;
    // Runs through 0 to 255, so it includes the escape byte 03, the bar, the quote, NUL, CR and
    // LF.
    for (int i = 0; i < 256; ++i)
        all += char(i);
    safe_string *line = safe_string_new(16, 16);
    ASSERT_TRUE(safe_string_append(line, "ok "));
    ASSERT_TRUE(param_append_binary(line, "data", all.data(), uint32_t(all.size())));
    const Bytes text(safe_string_data(line), line->length);
    // A raw line feed would end the reply early when it is framed, so bytes 10 and 13 must leave
    // the writer only as the escapes 03 01 and 03 02.
    EXPECT_EQ(text.find('\n'), Bytes::npos);
    EXPECT_EQ(text.find('\r'), Bytes::npos);
    param_message *m = param_message_new();
    ASSERT_TRUE(param_message_parse(m, text.data(), uint32_t(text.size())));
    bool present = false;
    // present needs no check of its own: a missing attribute would give empty bytes, which differ
    // from the 256 expected.
    EXPECT_EQ(valueOf(m, "data", &present), all);
    param_message_free(m);
    safe_string_free(line);
    safe_string_free(b);
}

TEST(ParamMessage, NameHash)
{
    // The hash takes a whole entry and not a bare name. The value is null, so the result can
    // depend on the name alone: 97 + 98 * 2 = 293.
    kv key { const_cast<char *>("ab"), nullptr };
    EXPECT_EQ(param_name_hash(&key), 97u + (98u << 1));
}

// Every allocation of a parse may fail: the parse then reports failure,
// nothing leaks (LSan) and the message stays usable.
TEST(ParamMessage, AllocationFailures)
{
    // Mixes plain text, binary data with an escape and text with an escaped quote, so the failures
    // reach each kind of value. The length 4 covers NUL, x, y and z.
    const Bytes line = B("ok version=\"3.1.11\" data|4|\x03\x04xyz| t=\"a\\\"b\"");
    // n picks which allocation fails. Once n is larger than the number a run makes, the run simply
    // succeeds, so the bound only has to be generous.
    for (long n = 1; n < 200; ++n) {
        sfl_alloc_fail_at(n);
        param_message *m = param_message_new();
        if (m) {
            // The result is ignored because it depends on n. What counts is the parse after it, on
            // the same message and with failures switched off.
            param_message_parse(m, line.data(), uint32_t(line.size()));
            sfl_alloc_fail_at(0);
            ASSERT_TRUE(param_message_parse(m, line.data(), uint32_t(line.size()))) << n;
            EXPECT_STREQ(param_message_text(m, "t"), "a\"b") << n;
        }
        // Needed again for the path where creating the message failed and the reset inside the
        // branch was skipped.
        sfl_alloc_fail_at(0);
        param_message_free(m);
    }
}
