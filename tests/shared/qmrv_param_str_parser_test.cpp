/*
 * Pins down the text form `command key="value" ...` from both sides. Table rows go through
 * parse(), which splits a line into command, pairs and an error flag; the writer test builds lines
 * with insert() and toString() and expects parse() to give back an equal object. The last test
 * cuts a line that starts with `||` into two fields and a rest, which follows the same parsing
 * rules.
 */
#include "shared/qmrv_param_str_parser.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

using Pairs = QHash<QString, QString>;

// An error does not mean empty pairs: what was read before the broken spot stays, so a row may
// expect both pairs and error.
struct ParseRow
{
    const char *name;
    QString line;
    QString command;
    Pairs pairs;
    bool error;
};

QString s(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

TEST(QmrvParamStrParser, ParsesLines)
{
    const ParseRow rows[] = {
        { "bare word", s("ok"), s("ok"), {}, false },
        { "trailing blank", s("ok "), s("ok"), {}, false },
        { "trailing lf", s("ok\n"), s("ok"), {}, false },
        { "crlf keeps cr in command", s("ok\r\n"), s("ok\r"), {}, false },
        { "crlf after pair is a key without value", s("ok a=\"1\"\r\n"), s("ok"), { { s("a"), s("1") } }, true },
        { "pairs", s("ok sid=\"42\" state=\"valid\""), s("ok"), { { s("sid"), s("42") }, { s("state"), s("valid") } },
            false },
        { "leading blanks", s("   ok a=\"1\""), s("ok"), { { s("a"), s("1") } }, false },
        { "later duplicate wins", s("ok a=\"1\" a=\"2\""), s("ok"), { { s("a"), s("2") } }, false },
        { "blanks inside key dropped", s("ok na me=\"x\""), s("ok"), { { s("name"), s("x") } }, false },
        { "bar instead of equals", s("ok a|\"x\""), s("ok"), { { s("a"), s("x") } }, false },
        { "junk before quote skipped", s("ok a= junk \"x\""), s("ok"), { { s("a"), s("x") } }, false },
        { "no blank between pairs", s("ok a=\"1\"b=\"2\""), s("ok"), { { s("a"), s("1") }, { s("b"), s("2") } },
            false },
        { "empty key", s("ok =\"v\""), s("ok"), { { s(""), s("v") } }, false },
        { "empty value", s("ok a=\"\""), s("ok"), { { s("a"), s("") } }, false },
        { "escapes", s("ok v=\"q\\\" b\\\\ n\\n r\\r\""), s("ok"), { { s("v"), s("q\" b\\ n\n r\r") } }, false },
        { "other escape kept", s("ok p=\"c:\\temp\\x\""), s("ok"), { { s("p"), s("c:\\temp\\x") } }, false },
        { "backslash before closing quote runs on", s("ok a=\"x\\\""), s("ok"), {}, true },
        { "backslash at end of line", s("ok a=\"x\\"), s("ok"), {}, true },
        { "unterminated value loses only its pair", s("ok a=\"1\" b=\"open"), s("ok"), { { s("a"), s("1") } }, true },
        { "word without value", s("ok a=\"1\" word"), s("ok"), { { s("a"), s("1") } }, true },
        { "key without quote", s("ok a="), s("ok"), {}, true },
        { "only blanks", s("   "), s(""), {}, true },
        { "empty", s(""), s(""), {}, true },
        { "lone lf", s("\n"), s(""), {}, true },
        { "tab is no blank", s("\tok a=\"1\""), s("\tok"), { { s("a"), s("1") } }, false },
        { "blank inside value", s("ok a=\"x y=\\\"z\\\"\""), s("ok"), { { s("a"), s("x y=\"z\"") } }, false },
        { "non-latin text", s("ok name=\"Grüße €\""), s("ok"), { { s("name"), s("Grüße €") } }, false },
    };
    for (const ParseRow &r : rows) {
        QmrvParamStrParser p;
        const bool ok = p.parse(r.line);
        EXPECT_EQ(p.command(), r.command) << r.name;
        EXPECT_EQ(p.params(), r.pairs) << r.name;
        EXPECT_EQ(p.error(), r.error) << r.name;
        EXPECT_EQ(ok, !r.error) << r.name;
    }
}

TEST(QmrvParamStrParser, AbsentValueIsNullEmptyValueIsNot)
{
    QmrvParamStrParser p;
    p.parse(s("ok a=\"\""));
    // The table above can't show this difference, because == treats a null and an empty QString as
    // equal. isNull() is what tells a missing key from `a=""`.
    EXPECT_TRUE(p.value(s("missing")).isNull());
    EXPECT_FALSE(p.value(s("a")).isNull());
    EXPECT_TRUE(p.value(s("a")).isEmpty());
}

TEST(QmrvParamStrParser, ReadPairSteps)
{
    QmrvParamStrParser p;
    p.parse(s("x"));
    // After a parse the read position is at the end: nothing more to read.
    QString k = s("stale"), v = s("stale");
    EXPECT_EQ(p.readPair(k, v), QmrvParamStrParser::EndOfLine);
    // Both started as "stale", so this proves that readPair() clears its outputs even when it
    // finds no pair.
    EXPECT_TRUE(k.isEmpty() && v.isEmpty());
}

TEST(QmrvParamStrParser, WriterEscapesAndRoundTrips)
{
    QmrvParamStrParser w(s("set_var"));
    w.insert(s("value"), s("a\\b\"c\nd\re"));
    // The raw line feed becomes a backslash and an n, since an unescaped one would end the line
    // early for a receiver that reads by lines.
    EXPECT_EQ(w.toString(), s("set_var value=\"a\\\\b\\\"c\\nd\\re\""));
    EXPECT_EQ(QmrvParamStrParser(s("quit")).toString(), s("quit"));

    // Property: whatever the writer can carry reads back the same. Keys are
    // words (the form has no escape for blanks, "=", "|" or quotes in keys);
    // values may hold anything.
    QRandomGenerator rng(20241221);
    const QString keyChars = s("abcdefghijklmnopqrstuvwxyzABC_0123456789.-");
    const QString valueChars = s("ab \\\"\n\r|=\t'é€😀x");
    for (int round = 0; round < 2000; ++round) {
        QmrvParamStrParser x(s("cmd") + QString::number(round));
        // bounded(6) yields 0 to 5, so commands without pairs are covered too; the key length
        // below runs from 1 to 7, so no key is empty.
        const int pairs = rng.bounded(6);
        for (int i = 0; i < pairs; ++i) {
            QString key;
            for (int n = rng.bounded(1, 8); n > 0; --n)
                key += keyChars.at(rng.bounded(keyChars.size()));
            QString value;
            for (int n = rng.bounded(12); n > 0; --n) {
                const int at = rng.bounded(valueChars.size());
                value += valueChars.at(at);
                // The emoji takes two UTF-16 units. Drawing the first adds the second as well,
                // drawing the second takes it back out, so a value never holds half a character
                // but may end up shorter than drawn.
                if (valueChars.at(at).isHighSurrogate())
                    value += valueChars.at(at + 1);
                else if (valueChars.at(at).isLowSurrogate())
                    value.chop(1);
            }
            x.insert(key, value);
        }
        for (const QString &line : { x.toString(), x.toString() + QLatin1Char('\n') }) {
            QmrvParamStrParser back;
            EXPECT_TRUE(back.parse(line)) << qPrintable(line);
            EXPECT_EQ(back, x) << qPrintable(line);
        }
    }
}

TEST(QmrvParamStrParser, DispatchedLines)
{
    struct Row
    {
        QByteArray raw;
        bool dispatched;
        QString field2, field3, command;
        Pairs pairs;
    };
    // After the leading `||` only two more bars separate. In `|||||` bars three and four end two
    // empty fields and the fifth is left as the command. Fields the line lacks come out empty, and
    // bars further in, as in `ok a="||"`, do not make a line dispatched.
    const Row rows[] = {
        { "||f2|f3|ev x=\"1|2\" y=\"3\"\n", true, s("f2"), s("f3"), s("ev"),
            { { s("x"), s("1|2") }, { s("y"), s("3") } } },
        { "||a|b|ok|more\n", true, s("a"), s("b"), s("ok|more"), {} },
        { "||x", true, s("x"), s(""), s(""), {} },
        { "||x\n", true, s("x"), s(""), s(""), {} },
        { "||", true, s(""), s(""), s(""), {} },
        { "|||||", true, s(""), s(""), s("|"), {} },
        { "|x|y|z|ok", false, {}, {}, {}, {} },
        { "ok a=\"||\"", false, {}, {}, {}, {} },
        { "||\xc3\xa4|\xe2\x82\xac|ok v=\"\xc3\xbc\"", true, s("ä"), s("€"), s("ok"), { { s("v"), s("ü") } } },
    };
    for (const Row &r : rows) {
        // Filled beforehand so that a row expecting empty fields, such as `||`, fails if an output
        // is left alone.
        QmrvParamStrParser parsed(s("untouched"));
        QString f2 = s("untouched"), f3 = s("untouched");
        ASSERT_EQ(QmrvParamStrParser::splitDispatched(r.raw, &parsed, &f2, &f3), r.dispatched) << r.raw.constData();
        if (!r.dispatched)
            continue;
        EXPECT_EQ(f2, r.field2) << r.raw.constData();
        EXPECT_EQ(f3, r.field3) << r.raw.constData();
        EXPECT_EQ(parsed.command(), r.command) << r.raw.constData();
        EXPECT_EQ(parsed.params(), r.pairs) << r.raw.constData();
    }
}
