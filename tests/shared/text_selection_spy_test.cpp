// The selection spy, offscreen (no selection: nothing comes) and, through
// tests/support/xvfb-run-test, on an X server beside selection_owner.
#include "shared/qmrv_text_selection_spy.h"

#include "message_capture.h"
#include "peer_process.h"
#include "test_env.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "qstring_print.h"

#include <gtest/gtest.h>

namespace {

bool hasSelection() { return QGuiApplication::clipboard()->supportsSelection(); }

// selection_owner on the same display; TEXT selected when not empty.
struct Owner
{
    bool start(const QString &text = QString())
    {
        QStringList args { dir.filePath(QStringLiteral("ready")) };
        if (!text.isEmpty())
            args << text;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        return zq::test::startPeer(
            process, zq::test::testsDir() + QStringLiteral("/selection_owner"), args, args.first());
    }
    // What the owner saw: "keys N\nclipboard TEXT\n".
    QString report()
    {
        process.write("report\n");
        if (!process.waitForFinished(10000))
            return QStringLiteral("no report");
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    ~Owner() { zq::test::stopPeer(process); }

    QTemporaryDir dir;
    QProcess process;
};

// Runs getSelectedText and returns once its look has run (its debug line).
void lookNow(QmrvTextSelectionSpy &spy, zq::test::MessageCapture &messages, const QString &line)
{
    spy.setLookDelay(0);
    spy.getSelectedText();
    ASSERT_TRUE(zq::test::waitFor([&] { return messages.contains(line); }, 10000));
}

} // namespace

TEST(TextSelectionSpy, WithoutSelectionSupportNothingComes)
{
    if (hasSelection())
        GTEST_SKIP() << "this platform has a selection";
    zq::test::MessageCapture messages;
    QmrvTextSelectionSpy spy;
    QSignalSpy got(&spy, &QmrvTextSelectionSpy::gotSelectedText);
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard"));
    lookNow(spy, messages, QStringLiteral("QmrvTextSelectionSpy: lookIntoClipboard: no selection"));
    EXPECT_TRUE(messages.contains(QStringLiteral("QmrvTextSelectionSpy: getSelectedText")));
    EXPECT_EQ(got.count(), 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("on the clipboard"));
}

TEST(TextSelectionSpy, ReadsAnotherProgramsSelectionAndLeavesTheClipboard)
{
    if (!hasSelection())
        GTEST_SKIP() << "needs an X server (run through xvfb-run-test)";
    // The owner answers only requests stamped after it took the selection:
    // the change notice brings this process's idea of the time up to date,
    // as the user's own action would.
    QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::selectionChanged);
    Owner owner;
    ASSERT_TRUE(owner.start(QStringLiteral("selected words")));
    ASSERT_TRUE(zq::test::waitFor([&] { return !changed.isEmpty(); }, 10000));
    zq::test::MessageCapture messages;
    QmrvTextSelectionSpy spy;
    QSignalSpy got(&spy, &QmrvTextSelectionSpy::gotSelectedText);
    lookNow(spy, messages, QStringLiteral("QmrvTextSelectionSpy: hasText"));
    ASSERT_EQ(got.count(), 1);
    EXPECT_EQ(got.first().at(0).toString(), QStringLiteral("selected words"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QStringLiteral("keep me"));
    EXPECT_EQ(owner.report(), QStringLiteral("keys 0\nclipboard keep me\n"));
}

TEST(TextSelectionSpy, WithNothingSelectedNothingComes)
{
    if (!hasSelection())
        GTEST_SKIP() << "needs an X server (run through xvfb-run-test)";
    Owner owner;
    ASSERT_TRUE(owner.start());
    zq::test::MessageCapture messages;
    QmrvTextSelectionSpy spy;
    QSignalSpy got(&spy, &QmrvTextSelectionSpy::gotSelectedText);
    lookNow(spy, messages, QStringLiteral("QmrvTextSelectionSpy: hasText"));
    EXPECT_EQ(got.count(), 0);
    EXPECT_EQ(owner.report(), QStringLiteral("keys 0\nclipboard keep me\n"));
}
