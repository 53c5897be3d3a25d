// The flasher's DDE service "zqflash" as a client of ours sees it: the
// System items, the state requests and executes reaching the main window's
// hooks.
#include "zqflash/core/zqset_dde_server.h"

#include <gtest/gtest.h>

#include <cstring>

using zq::flash::DdeWindowHooks;
using zq::flash::zqsetDDEServer;
using zq::platform::dde_conversation;

namespace {

// Keeps what the server passes to the hooks, so a test can check both the reply the client gets
// and the call the window got.
class FakeWindow : public DdeWindowHooks
{
public:
    bool executeCommand(const QByteArray &command) override
    {
        commands << command;
        return answer;
    }
    void stateText(int selector, char *buffer) override
    {
        selectors << selector;
        // Copies the bytes without adding a zero and leaves the buffer alone when state is empty,
        // so the zeros the tests expect come from the server. state must not exceed the 256 bytes
        // the server answers with.
        if (!state.isEmpty())
            std::memcpy(buffer, state.constData(), size_t(state.size()));
    }
    QList<QByteArray> commands;
    QList<int> selectors;
    QByteArray state; // the main window leaves the buffer empty
    bool answer = true;
};

class ZqflashDde : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << qPrintable(server.errorString());
        ASSERT_TRUE(client.connect(QStringLiteral("zqflash"), QStringLiteral("System"))) << qPrintable(client.detail());
    }
    QByteArray request(const char *item)
    {
        const auto data = client.requestData(QLatin1String(item));
        EXPECT_TRUE(data) << item << ": " << qPrintable(client.detail());
        // A failed request is reported and then read as empty, so the comparisons after it still
        // run instead of touching a missing value.
        return data.value_or(QByteArray());
    }
    // Declared before the server that holds its address: members are destroyed in reverse order,
    // so the window outlives the server.
    FakeWindow window;
    zqsetDDEServer server { &window };
    dde_conversation client;
};

} // namespace

TEST_F(ZqflashDde, HelpIsItsTextWithTheZero)
{
    const QByteArray help = request("Help");
    EXPECT_EQ(help.size(), 126);
    EXPECT_TRUE(help.startsWith("DDE Help for the ZQ-Set Service.\r\r\n\tPoke to 'Time!Now'"));
    EXPECT_TRUE(help.endsWith(QByteArray("to get the time.") + '\0'));
    // Larger than the 126 bytes of the reply, so the count is the text's own length and not the
    // buffer's. The lower-case item shows that its case does not matter.
    char buffer[300];
    EXPECT_EQ(client.request(QStringLiteral("help"), buffer, int(sizeof buffer)), 126);
}

TEST_F(ZqflashDde, StateItemsAskTheWindowAndAnswerTheWholeBuffer)
{
    EXPECT_EQ(request("State"), QByteArray(256, '\0'));
    EXPECT_EQ(request("StateId"), QByteArray(256, '\0'));
    EXPECT_EQ(request("PBXId"), QByteArray(256, '\0'));
    EXPECT_EQ(window.selectors, (QList<int> { 0, 1, 2 }));
    window.state = QByteArray(256, 'x'); // a window that fills every byte
    const QByteArray full = request("State");
    // All 256 bytes came from the window as 'x', yet the last must read back as zero: 255
    // characters of the text survive.
    EXPECT_EQ(full.size(), 256);
    EXPECT_EQ(full.back(), '\0') << "the text keeps its terminating zero";
}

TEST_F(ZqflashDde, SystemListsItsItemsTopicsAndFormats)
{
    const QByteArray items = QByteArray("Help\tState\tStateId\tPBXId\tTopics\tSysItems\tFormats\tTopicItemList") + '\0';
    EXPECT_EQ(request("Topics"), QByteArray("System") + '\0');
    EXPECT_EQ(request("SysItems"), items);
    EXPECT_EQ(request("TopicItemList"), items);
    EXPECT_EQ(request("Formats"), QByteArray("TEXT") + '\0');
    EXPECT_FALSE(client.requestData(QStringLiteral("Time!Now"))) << "the help text's items are not served";
    EXPECT_EQ(client.errorString(), QStringLiteral("DDE Error"));
}

TEST_F(ZqflashDde, ExecuteReachesTheWindowAndIsAlwaysAcknowledged)
{
    EXPECT_TRUE(client.execute("[setnumber \"0815\"]"));
    window.answer = false;
    EXPECT_TRUE(client.execute("[dial \"1\"]")) << "acknowledged whatever the window makes of it";
    // 12 bytes before the digits, 300 digits and 2 bytes after them make 314, so the cut at 256
    // keeps 244 digits and loses the closing quote and bracket.
    const QByteArray longCommand = "[setnumber \"" + QByteArray(300, '1') + "\"]";
    EXPECT_TRUE(client.execute(longCommand));
    ASSERT_EQ(window.commands.size(), 3);
    EXPECT_EQ(window.commands.at(0), QByteArray("[setnumber \"0815\"]"));
    EXPECT_EQ(window.commands.at(1), QByteArray("[dial \"1\"]"));
    EXPECT_EQ(window.commands.at(2), longCommand.left(256)) << "at most 256 bytes are taken";
}

TEST_F(ZqflashDde, ASecondFlasherStaysOffAndTheServiceEndsWithTheServer)
{
    FakeWindow other;
    zqsetDDEServer second(&other);
    EXPECT_FALSE(second.start());
    EXPECT_FALSE(second.isServing());
    server.stop();
    EXPECT_FALSE(client.execute("[setnumber \"1\"]"));
    EXPECT_EQ(client.errorString(), QStringLiteral("DDE Error"));
    // The same spelling connects below once the second server runs, so this refusal comes from the
    // stopped service and not from the upper case.
    EXPECT_FALSE(client.connect(QStringLiteral("ZQFLASH"), QStringLiteral("System")));
    EXPECT_TRUE(second.start());
    EXPECT_TRUE(client.connect(QStringLiteral("ZQFLASH"), QStringLiteral("System")));
    EXPECT_TRUE(client.execute("[setnumber \"2\"]"));
    EXPECT_EQ(other.commands.size(), 1);
    EXPECT_TRUE(window.commands.isEmpty());
}
