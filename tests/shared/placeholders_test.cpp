#include "shared/placeholders.h"

#include <gtest/gtest.h>

TEST(Placeholders, FilledInOnePass)
{
    const struct
    {
        const char *text;
        QStringList values;
        const char *filled;
    } rows[] = {
        { "%1 of %2", { "a", "b" }, "a of b" },
        { "%2, %1, %1", { "a", "b" }, "b, a, a" },
        { "%1", { "holds %2" }, "holds %2" }, // a value is not searched again
        { "%1 %2 %3", { "a" }, "a %2 %3" }, // no value: the holder stays
        { "key", { "a" }, "key" }, // a table without the entry: the key
        { "%0 %10 100%", { "a" }, "%0 a0 100%" },
        { "", { "a" }, "" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(fillPlaceholders(QString::fromUtf8(row.text), row.values), QString::fromUtf8(row.filled)) << row.text;
}
