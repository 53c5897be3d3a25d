// The quoted-argument splitter: every quote switches the mode, empty pieces
// are dropped afterwards, an unclosed quote runs to the end.
#include "shared/qmrv_split_arguments.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitQuotedArguments, Table)
{
    const struct
    {
        const char *text;
        QStringList expected;
    } rows[] = {
        { "", {} },
        { "   ", {} },
        { "\"", {} },
        { "\"\"\"\"", {} },
        { "a", { "a" } },
        { "  a   b  ", { "a", "b" } },
        { "\"a b\" c d", { "a b", "c", "d" } },
        { "x \"a b\"", { "x", "a b" } },
        { "\"  \"", { "  " } },
        { "a\"b\"c", { "a", "b", "c" } },
        // Empty pairs still switch the mode.
        { "\"a\" \"\" \"b c\" d", { "a", "b c", "d" } },
        { "\"\" x", { "x" } },
        { "x \"\" \"y z\"", { "x", "y z" } },
        { "\"a\"\"b c\"", { "a", "b c" } },
        // An unquoted piece of blanks only adds nothing.
        { "\"a\"   \"b\"", { "a", "b" } },
        // An unclosed quote runs to the end.
        { "a \"b c", { "a", "b c" } },
        { "\"b c ", { "b c " } },
        { "a \"", { "a" } },
        { "tab\tstays", { "tab\tstays" } },
    };
    for (const auto &row : rows)
        EXPECT_EQ(splitQuotedArguments(QString::fromUtf8(row.text)), row.expected) << row.text;
}

} // namespace
