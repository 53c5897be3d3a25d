// selection_owner READYFILE [TEXT]: another program on the X display. It
// owns CLIPBOARD with "keep me" and shows a line edit holding TEXT, which it
// selects with Shift+End (its own key press, before it is ready); without
// TEXT nothing is selected. Then it writes READYFILE and counts every key
// event that reaches it. A line "report" on standard input makes it print
// "keys N" and "clipboard <text>" and quit.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QTextStream>

#include <unistd.h>

namespace {

class KeyCounter : public QObject
{
public:
    int keys = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            ++keys;
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2 || args.size() > 3) {
        QTextStream(stderr) << "usage: selection_owner READYFILE [TEXT]\n";
        return 2;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("keep me"), QClipboard::Clipboard);

    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    if (!QTest::qWaitForWindowExposed(&edit)) {
        QTextStream(stderr) << "selection_owner: the window never showed\n";
        return 1;
    }
    if (args.size() == 3) {
        edit.setText(args.at(2));
        edit.home(false);
        QTest::keyClick(&edit, Qt::Key_End, Qt::ShiftModifier);
        if (!QTest::qWaitFor([&] { return clipboard->ownsSelection(); })) {
            QTextStream(stderr) << "selection_owner: the selection never became ours\n";
            return 1;
        }
    }
    if (!clipboard->ownsClipboard()) {
        QTextStream(stderr) << "selection_owner: CLIPBOARD is not ours\n";
        return 1;
    }

    // The display has taken the ownerships before anyone hears of them.
    QGuiApplication::sync();

    KeyCounter counter;
    app.installEventFilter(&counter);
    QFile ready(args.at(1));
    if (!ready.open(QIODevice::WriteOnly) || ready.write("ready\n") != 6)
        return 1;
    ready.close();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0 && !QByteArray(buffer, int(n)).contains("report"))
            return;
        QTextStream out(stdout);
        out << "keys " << counter.keys << "\n"
            << "clipboard " << clipboard->text(QClipboard::Clipboard) << "\n";
        out.flush();
        app.quit();
    });
    return app.exec();
}
