// Reply framing: every line feed ends one reply; the rest waits.
#include "callfetch/reply_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using callfetch::ReplyFramer;

TEST(ReplyFramer, Table)
{
    struct Row
    {
        const char *what;
        std::vector<std::string> chunks;
        std::vector<std::string> lines; // taken after all chunks
        bool tooLong;
        // Bytes still waiting after the last complete line. Not compared when the row expects
        // TooLong.
        std::size_t rest;
    };
    // With its line feed this makes 1024 bytes, the longest reply accepted; one more byte is too
    // long.
    const std::string k1023(1023, 'k');
    const std::vector<Row> rows = {
        { "one line", { "ok a=\"1\"\n" }, { "ok a=\"1\"" }, false, 0 },
        { "split anywhere", { "o", "k", " a", "=\"1\"", "\n" }, { "ok a=\"1\"" }, false, 0 },
        { "two replies in one chunk", { "ok\nend\n" }, { "ok", "end" }, false, 0 },
        { "rest kept for the next reply", { "ok\nen", "d\nx" }, { "ok", "end" }, false, 1 },
        { "CR LF ends the line like LF", { "ok\r\n" }, { "ok" }, false, 0 },
        { "CR and LF in separate chunks", { "ok a=\"1\"\r", "\nend\r\n" }, { "ok a=\"1\"", "end" }, false, 0 },
        { "only the CR right before the LF goes", { "\ro\rk\r\r\n\r\n" }, { "\ro\rk\r", "" }, false, 0 },
        { "empty line is a reply", { "\n" }, { "" }, false, 0 },
        { "1024 bytes with the line feed", { k1023 + "\n" }, { k1023 }, false, 0 },
        { "1025 bytes with the line feed", { k1023 + "k\n" }, {}, true, 0 },
        { "1025 bytes without a line feed yet", { k1023, "kk" }, {}, true, 0 },
        { "long second line in the same chunk", { "ok\n" + k1023 + "kk\n" }, {}, true, 0 },
        { "many short lines beyond the buffer size", { std::string(600, 'a') + "\n" + std::string(600, 'b') + "\n" },
            { std::string(600, 'a'), std::string(600, 'b') }, false, 0 },
    };
    for (const Row &r : rows) {
        ReplyFramer f;
        bool tooLong = false;
        // add has to stand left of the ||. The other way round, the first TooLong would
        // short-circuit the expression and later chunks would never be fed.
        for (const std::string &c : r.chunks)
            tooLong = f.add(c.data(), c.size()) == ReplyFramer::TooLong || tooLong;
        EXPECT_EQ(tooLong, r.tooLong) << r.what;
        std::vector<std::string> lines;
        // After TooLong no line may come out, not even the complete "ok" that stood before the
        // long line in the same chunk.
        while (f.hasLine())
            lines.push_back(f.takeLine());
        EXPECT_EQ(lines, r.lines) << r.what;
        if (!r.tooLong) {
            EXPECT_EQ(f.pendingBytes(), r.rest) << r.what;
        }
    }
}

// Taking replies one at a time between chunks never loses or joins bytes.
TEST(ReplyFramer, InterleavedTakes)
{
    ReplyFramer f;
    std::string all, got;
    // Numbers divisible by 3 carry no line feed and join the next one, so the first reply is "01".
    for (int i = 0; i < 3000; ++i) {
        const std::string chunk = std::to_string(i) + (i % 3 ? "\n" : "");
        all += chunk;
        ASSERT_NE(f.add(chunk.data(), chunk.size()), ReplyFramer::TooLong);
        // At most one reply is taken on every second step while two chunks in three complete one,
        // so replies pile up to far more than 1024 bytes in total. The limit must apply to one
        // line, not to the backlog.
        if (i % 2 && f.hasLine())
            got += f.takeLine() + "\n";
    }
    while (f.hasLine())
        got += f.takeLine() + "\n";
    // Cuts off an unfinished tail. Here the last number, 2999, does carry a line feed, so nothing
    // is cut.
    EXPECT_EQ(got, all.substr(0, all.rfind('\n') + 1));
}
