// Tokenizer, UTF-8 reading, the output buffer, base64, byte values and the
// logging hook.
#include "csupport/base64.h"
#include "csupport/cs_log.h"
#include "csupport/tokenizer.h"

#include "alloc_sweep.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Collects the tokens and checks two promises on the way: a finished tokenizer stays finished, and
// the text is unchanged once the tokenizer is freed.
std::vector<std::string> tokens(const std::string &text, const char *separator)
{
    // The tokenizer works inside the text it is given, so it gets a writable copy with its own
    // NUL.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    std::vector<std::string> out;
    tokenizer *t = tokenizer_new(buffer.data(), separator);
    EXPECT_NE(t, nullptr);
    while (const char *token = tokenizer_next(t))
        out.emplace_back(token);
    EXPECT_EQ(tokenizer_next(t), nullptr) << "stays finished";
    tokenizer_free(t);
    EXPECT_EQ(std::string(buffer.data()), text) << "the text is whole again";
    return out;
}

using Tokens = std::vector<std::string>;

TEST(Tokenizer, SplitsAtTheSeparatorText)
{
    struct Row
    {
        const char *text;
        const char *separator;
        Tokens expected;
    };
    // The separator is matched as a whole and from the left, so "a|||b" splits after "a" and
    // leaves "|b", and a single bar does not split at "||". A separator at the end gives one more
    // empty token, whereas empty text gives none.
    const Row rows[] = {
        { "a,b,,c", ",", { "a", "b", "", "c" } },
        { "a,b,", ",", { "a", "b", "" } },
        { "", ",", {} },
        { ",", ",", { "", "" } },
        { "a||b", "||", { "a", "b" } },
        { "a|||b", "||", { "a", "|b" } },
        { "abc", ",", { "abc" } },
        { "a||", "||", { "a", "" } },
        { "a|", "||", { "a|" } },
    };
    for (const Row &r : rows)
        EXPECT_EQ(tokens(r.text, r.separator), r.expected) << r.text;
}

TEST(Tokenizer, FreeMidwayRestoresAndBadArgumentsAreRefused)
{
    char text[] = "x;y;z";
    tokenizer *t = tokenizer_new(text, ";");
    EXPECT_STREQ(tokenizer_next(t), "x");
    // Freed while "x" is still handed out, so the free itself has to put the text back.
    tokenizer_free(t);
    EXPECT_STREQ(text, "x;y;z");
    EXPECT_EQ(tokenizer_new(text, ""), nullptr);
    EXPECT_EQ(tokenizer_new(nullptr, ","), nullptr);

    safe_string *s = safe_string_new(8, 8);
    safe_string_append(s, "1 2");
    tokenizer *ts = tokenizer_new_ss(s, " ");
    EXPECT_STREQ(tokenizer_next(ts), "1");
    EXPECT_STREQ(tokenizer_next(ts), "2");
    EXPECT_EQ(tokenizer_next(ts), nullptr);
    // The tokenizer is freed before the string, because restoring the text needs the string's
    // buffer.
    tokenizer_free(ts);
    safe_string_free(s);
}

// A sequence that is cut short, starts with a continuation byte or is four bytes long gives -1.
TEST(Utf8Next, DecodesAndNeverRunsPastTheEnd)
{
    struct Row
    {
        std::string text;
        std::vector<int32_t> expected;
    };
    // The lead byte's low bits come first, then six bits from each following byte: C3 A4 gives 3 *
    // 64 + 0x24 = 0xE4.
    const Row rows[] = {
        { "a", { 'a' } },
        { "\xc3\xa4", { 0xE4 } },
        { "\xe2\x82\xac", { 0x20AC } },
        { "\xc3", { -1 } }, // lead byte last
        { "x\xe2\x82", { 'x', -1 } }, // cut three-byte sequence
        { "\x80", { -1 } },
        { "\xf0\x9f\x98\x80", { -1 } },
    };
    for (const Row &r : rows) {
        std::vector<int32_t> got;
        int32_t pos = 0;
        // The text lives in an exact-size heap block so ASan sees any overrun.
        std::vector<char> exact(r.text.begin(), r.text.end());
        while (pos < int32_t(exact.size())) {
            const int32_t before = pos;
            const int32_t cp = utf8_next(exact.data(), int32_t(exact.size()), &pos);
            got.push_back(cp);
            // An error does not advance the position, so a caller that kept looping would read the
            // same byte forever. It has to stop or skip ahead by itself.
            if (cp < 0) {
                EXPECT_EQ(pos, before) << "the position stays";
                break;
            }
        }
        EXPECT_EQ(got, r.expected);
    }
}

// Room goes from 4 to 2 after "ab" and to 1 after 'c'. That last byte is held back, so 'd' and "e"
// are refused and p still points at out[3], where the caller writes the NUL.
TEST(OutputBuffer, KeepsRoomForTheNul)
{
    char out[4];
    char *p = out;
    int32_t room = sizeof out;
    EXPECT_EQ(buf_put_text("ab", &p, &room), 1);
    EXPECT_EQ(room, 2);
    EXPECT_EQ(buf_put_char('c', &p, &room), 1);
    EXPECT_EQ(buf_put_char('d', &p, &room), 0);
    EXPECT_EQ(buf_put_text("e", &p, &room), 0);
    *p = '\0';
    EXPECT_STREQ(out, "abc");
}

// line is the number of characters per output line; the tests pass -1 for no breaks. The result is
// copied by length.
std::string encode(const std::string &in, int32_t line)
{
    safe_string *s = safe_string_new(4, 16);
    EXPECT_EQ(base64_encode(s, in.data(), int32_t(in.size()), line), 1);
    std::string out(s->buffer, s->length);
    safe_string_free(s);
    return out;
}

// Expects success for malformed input as well: decoding skips or drops what it cannot use and does
// not report it.
std::string decode(const std::string &in)
{
    safe_string *s = safe_string_new(4, 16);
    EXPECT_EQ(base64_decode(s, in.data(), int32_t(in.size())), 1);
    std::string out(s->buffer, s->length);
    safe_string_free(s);
    return out;
}

TEST(Base64, Rfc4648Vectors)
{
    // "f" is 01100110. Its first six bits are 25, 'Z', the other two filled up with zeros are 32,
    // 'g', and padding completes the group of four.
    const std::pair<const char *, const char *> vectors[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };
    for (const auto &v : vectors) {
        EXPECT_EQ(encode(v.first, -1), v.second);
        EXPECT_EQ(decode(v.second), v.first);
    }
    EXPECT_EQ(encode("abc", -1), "YWJj");
    EXPECT_EQ(encode(std::string(1, '\0'), -1), "AA==");
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    // 256 bytes become 344 characters, so the text is broken into several lines and decoding has
    // to skip the CR LF pairs.
    EXPECT_EQ(decode(encode(all, 76)), all);
}

TEST(Base64, LineBreaksAndLenientDecoding)
{
    EXPECT_EQ(encode("abcdef", 4), "YWJj\r\nZGVm");
    EXPECT_EQ(encode("abc", 4), "YWJj") << "no break after the last character";
    EXPECT_EQ(encode("abcd", 4), "YWJj\r\nZA==");
    struct Row
    {
        std::string in;
        std::string out;
    };
    // In "YWJjZA" the last two characters could yield a 'd', but without padding the group is
    // incomplete and is dropped.
    const Row rows[] = {
        { "YW Jj", "abc" }, { "YWJj\r\nZGVm", "abcdef" }, { "YQ==", "a" },
        { "YQ==YWJj", "a" }, // decoding ends after a short group
        { "YWI=", "ab" }, { "YW\xc3\xa4Jj!*", "abc" }, // characters outside the alphabet are skipped
        { "YWJjZA", "abc" }, // an incomplete last group is dropped
    };
    for (const Row &r : rows)
        EXPECT_EQ(decode(r.in), r.out) << r.in;
    safe_string *s = safe_string_new(4, 4);
    // Only the first four of the eight characters may be read.
    base64_decode(s, "YWJjZGVm", 4);
    EXPECT_EQ(std::string(s->buffer, s->length), "abc") << "at most length characters";
    safe_string_free(s);
}

TEST(Blob, SetCopyAndBase64)
{
    s_blob *b = s_blob_new();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->data, nullptr);
    safe_string *out = safe_string_new(4, 4);
    // A blob without data encodes successfully and yields nothing.
    EXPECT_EQ(s_blob_to_base64(b, out), 1);
    EXPECT_EQ(out->length, 0u);
    b->type = 3;
    // The type stays 3 although 99 is passed here, while s_blob_set_base64 below does take over
    // its type.
    ASSERT_EQ(s_blob_set(b, 99, "\x00\x01", 2), 1);
    EXPECT_EQ(b->type, 3);
    EXPECT_EQ(b->data->length, 2u);
    s_blob_to_base64(b, out);
    EXPECT_STREQ(out->buffer, "AAE=");
    ASSERT_EQ(s_blob_set_base64(b, 7, "Zm9vYmFy", 8), 1);
    EXPECT_EQ(b->type, 7);
    s_blob *copy = s_blob_dup(b);
    // The original is freed before the copy is read, so a copy that shared its bytes would show up
    // under ASan.
    s_blob_free(b);
    EXPECT_EQ(std::string(copy->data->buffer, copy->data->length), "foobar");
    EXPECT_EQ(copy->type, 7);
    s_blob_free(copy);
    safe_string_free(out);

    cstest::sweepAllocations("blob", [] {
        s_blob *v = s_blob_new();
        s_blob *c = nullptr;
        // Stops at the first step that fails and leaves c null in that case, so both frees below
        // can run whichever step it was.
        const bool ok = v && s_blob_set_base64(v, 1, "Zm9v", 4) && (c = s_blob_dup(v)) != nullptr;
        // Either the set failed and there is no data yet, or it worked and the copy failed, with
        // the three bytes of "foo" in place. A partly filled blob is never acceptable.
        if (v && !ok) {
            EXPECT_TRUE(v->data == nullptr || v->data->length == 3) << "a failed set keeps the old data";
        }
        s_blob_free(c);
        s_blob_free(v);
        return ok;
    });
}

// A global, because the callback is a plain function pointer and a lambda with captures would not
// convert to one.
std::vector<std::string> g_logged;

// The steps build on one another: logging is off at first, then goes to the callback, then to an
// opened file, then to a file owned by the caller.
TEST(Logging, DisabledWritesNothingEnabledReachesTheCallback)
{
    log_set_callback([](const char *text) { g_logged.emplace_back(text); });
    EXPECT_EQ(log_write("x %d", 1), 0);
    log_write_text("y");
    EXPECT_TRUE(g_logged.empty());
    log_enable(1);
    EXPECT_EQ(log_write("x %d", 1), 3);
    log_write_text("y");
    const std::string big(3000, 'b');
    // A formatted message is cut at 1023 characters, and the return value is the length after the
    // cut.
    EXPECT_EQ(log_write("%s", big.c_str()), 1023);
    ASSERT_EQ(g_logged.size(), 3u);
    EXPECT_EQ(g_logged[0], "x 1");
    EXPECT_EQ(g_logged[1], "y");
    EXPECT_EQ(g_logged[2], big.substr(0, 1023));

    char path[] = "/tmp/cs_logXXXXXX";
    // mkstemp is used only to reserve a unique name, so its descriptor is closed before the log
    // opens the path.
    close(mkstemp(path));
    ASSERT_NE(log_open(path), nullptr);
    log_write("to %s\n", "file");
    log_close();
    EXPECT_EQ(g_logged.size(), 3u) << "the file takes precedence";
    FILE *f = std::fopen(path, "r");
    char line[32] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, f));
    EXPECT_STREQ(line, "to file\n");
    std::fclose(f);

    // A file the caller handed over stays the caller's: opening a log file
    // afterwards neither closes nor writes to it.
    FILE *mine = std::tmpfile();
    ASSERT_NE(mine, nullptr);
    log_set_file(mine);
    ASSERT_NE(log_open(path), nullptr);
    log_write("again\n");
    log_close();
    EXPECT_GE(std::fputs("still open", mine), 0);
    // "still open" is 10 characters, so position 10 shows that the log wrote nothing to this file
    // before.
    EXPECT_EQ(std::ftell(mine), 10L);
    EXPECT_EQ(std::fclose(mine), 0);
    unlink(path);
    // Logging state is shared by the whole process, so it is switched off before other tests run.
    log_enable(0);
    log_set_callback(nullptr);
}

} // namespace
