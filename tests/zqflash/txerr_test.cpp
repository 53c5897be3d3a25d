// Error objects, their message box and the text tokenizer.
#include "zqflash/core/itoken.h"
#include "zqflash/core/txerr.h"
#include "zqflash_fakes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zq::flash;

// Checks how a TXErr gets its title and detail, how Show passes them to a prompt, and how iToken
// cuts bytes into fields. The title is looked up by error code in a text table, with the bare
// number as the fallback. ScriptedPrompt records the boxes, so caption, text and icon can be read
// after Show returns.
TEST(TXErr, TitleFromTheTableOrTheNumber)
{
    MapTextTable table;
    table.insert(ErrorCode::kCommunication, QStringLiteral("Communication failure"));
    table.insert(DetailText::kNoReplyInTime, QStringLiteral("no reply in time"));
    const TXErr known(
        ErrorCode::kCommunication, operationDetail("ReceiveData: ", DetailText::kNoReplyInTime, &table), &table);
    EXPECT_EQ(known.title(), QStringLiteral("Communication failure"));
    EXPECT_EQ(known.detail(), QStringLiteral("ReceiveData: no reply in time"));
    // A code absent from the table and a null table must give the same title.
    EXPECT_EQ(TXErr(9999, QString(), &table).title(), QStringLiteral("Error 9999"));
    EXPECT_EQ(TXErr(9999, QString(), nullptr).title(), QStringLiteral("Error 9999"));

    // Copied when thrown and caught.
    try {
        throw known;
    } catch (const TXErr &e) {
        EXPECT_EQ(e.code(), 1008);
        EXPECT_EQ(e.detail(), known.detail());
    }
}

TEST(TXErr, ShownAsPlainTextWithItsCaption)
{
    MapTextTable table;
    table.insert(1013, QString(300, QLatin1Char('t')));
    zq::test::ScriptedPrompt noOwner;
    const TXErr e(1004, QStringLiteral("<b>img.bin</b>"), &table);
    e.Show(noOwner);
    ASSERT_EQ(noOwner.boxes.size(), 1);
    EXPECT_EQ(noOwner.boxes[0].caption, QStringLiteral("Message"));
    EXPECT_EQ(noOwner.boxes[0].text, QStringLiteral("Error 1004\n\n<b>img.bin</b>"));
    EXPECT_EQ(noOwner.boxes[0].icon, UserPrompt::Icon::Exclamation);

    zq::test::ScriptedPrompt owned;
    owned.owner = QString(150, QLatin1Char('o'));
    const TXErr longOne(1013, QString(500, QLatin1Char('d')), &table);
    longOne.Show(owned);
    ASSERT_EQ(owned.boxes.size(), 1);
    // An owner's caption of 150 characters is cut to 99.
    EXPECT_EQ(owned.boxes[0].caption, QString(99, QLatin1Char('o')));
    EXPECT_EQ(longOne.title().size(), 255);
    // The whole text is cut as well: 255 of title, 2 line breaks and 142 of the 500 detail
    // characters make 399.
    EXPECT_EQ(owned.boxes[0].text.size(), 399);
}

TEST(iToken, FieldsTable)
{
    struct Row
    {
        QByteArray text, separator;
        std::vector<QByteArray> fields;
    };
    const Row rows[] = {
        { "R7\t\tR8", "\t", { "R7", "", "R8" } },
        { "a, b, c", ", ", { "a", "b", "c" } },
        { "one", ",", { "one" } },
        { "", ",", { "" } },
        { "x,", ",", { "x", "" } },
        { "a<>b<>", "<>", { "a", "b", "" } },
    };
    for (const Row &r : rows) {
        iToken t(r.text);
        std::vector<QByteArray> got;
        // An empty field is still a value; only an empty optional ends the loop. So "x," gives "x"
        // and then "".
        while (auto f = t.Next(r.separator))
            got.push_back(*f);
        EXPECT_EQ(got, r.fields) << r.text.constData();
        EXPECT_FALSE(t.Next(r.separator).has_value());
    }
    // NextOfSet takes each character of ", " as a separator by itself, whereas Next needs the
    // whole string to match.
    iToken set("R7,R8 R9");
    std::vector<QByteArray> got;
    while (auto f = set.NextOfSet(", "))
        got.push_back(*f);
    EXPECT_EQ(got, (std::vector<QByteArray> { "R7", "R8", "R9" }));
}
