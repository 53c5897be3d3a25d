// Preloaded into the built tracescope program by its test: plays the user.
// It answers the beta note, reads the menus, runs a read with the number 201,
// reports what the windows show to the file in ZQ_DRIVER_REPORT, opens the
// about box and quits through the File menu. ZQ_DRIVER_NOTE=close closes the
// note instead of pressing OK, opens the help window and quits with it open.
// The program itself has no test hook.
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

#include <cstdlib>

namespace {

// The fetch tool the program starts must not get the driver as well.
struct DropPreload
{
    // Runs while this library is being loaded, before the program's main. The loader has read the
    // variable by then, so removing it only changes what child processes inherit.
    DropPreload() { unsetenv("LD_PRELOAD"); }
} dropPreload;

// Finds the first visible top-level window of the class or one derived from it. The match is by
// class name, so the driver needs no headers of the program. Null means not shown yet, and the
// steps in tick() then wait.
QWidget *topLevel(const char *className)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits(className))
            return w;
    return nullptr;
}

// The text must match exactly, and hidden or disabled buttons count too; the caller checks the
// state where it matters.
QPushButton *buttonWithText(QWidget *w, const QString &text)
{
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Triggers a menu entry on the next turn (its command may run modal
// dialogs); a missing entry ends the program with a failure.
void triggerLater(QMainWindow *window, const QString &text)
{
    // Looks one level deep and takes the first exact match. Each entry of the menu bar has to
    // carry a menu.
    for (QAction *menu : window->menuBar()->actions())
        for (QAction *a : menu->menu()->actions())
            if (a->text() == text) {
                QTimer::singleShot(0, a, &QAction::trigger);
                return;
            }
    QCoreApplication::exit(3);
}

// A state machine driven by polling. Each tick looks for what the current step needs; if it is not
// on screen yet, the tick returns and the next one looks again. No step has a time limit of its
// own, so a window that fails to appear leaves the driver waiting.
class Driver : public QObject
{
public:
    explicit Driver(const QString &report)
        : QObject(qApp)
        , m_report(report)
        , m_closeNote(qgetenv("ZQ_DRIVER_NOTE") == "close")
    {
        // Ticks come about every 20 ms once an event loop runs, including the nested loop of a
        // modal dialog. That is how the driver can answer dialogs that block the code which opened
        // them.
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(20);
    }

private:
    // The usual path skips Help. With ZQ_DRIVER_NOTE=close it is Note, Window, Help, Done. A read
    // that opens no child goes from Running straight to Done, and a screenshot passes through Done
    // on its way to About.
    enum Step { Note, Window, Help, Parameters, Running, Shown, About, Done };

    void say(const QString &line)
    {
        // The file is opened and closed for each line, so everything reported so far is on disk
        // even if the program ends abruptly.
        QFile f(m_report);
        if (f.open(QIODevice::Append))
            f.write(line.toUtf8() + '\n');
    }

    void tick()
    {
        // A message box is reported and answered, whatever the step.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            say(QStringLiteral("box: ") + box->windowTitle() + QStringLiteral(": ") + box->text());
            box->done(QMessageBox::Ok);
            // The step stays as it is and is tried again on the next tick, when the box is gone.
            return;
        }
        switch (m_step) {
        case Note: {
            QWidget *note = QApplication::activeModalWidget();
            if (!note || note->objectName() != QLatin1String("BetaNote")) {
                // A main window without a note before it: report, go on.
                if (!note && topLevel("QMainWindow")) {
                    say(QStringLiteral("note: none"));
                    m_step = Window;
                }
                // Also taken while another dialog is modal or nothing is shown yet; the step is
                // then simply tried again.
                return;
            }
            auto *browser = note->findChild<QTextBrowser *>();
            auto *box = note->findChild<QDialogButtonBox *>();
            say(QStringLiteral("note title: ") + note->windowTitle());
            say(QStringLiteral("note size: %1x%2").arg(note->width()).arg(note->height()));
            say(QStringLiteral("note text: ") + (browser ? browser->toPlainText().trimmed() : QStringLiteral("-")));
            say(QStringLiteral("note buttons: %1 %2")
                    .arg(box ? box->buttons().size() : 0)
                    .arg(box && box->orientation() == Qt::Horizontal ? QStringLiteral("horizontal")
                                                                     : QStringLiteral("vertical")));
            // Moved on before the note is dismissed, so that a tick during the closing cannot
            // report it twice.
            m_step = Window;
            if (m_closeNote)
                note->close();
            else if (box && box->button(QDialogButtonBox::Ok))
                box->button(QDialogButtonBox::Ok)->click();
            return;
        }
        case Window: {
            auto *window = qobject_cast<QMainWindow *>(topLevel("QMainWindow"));
            if (!window)
                return;
            // Kept for the later steps, which use it without searching again.
            m_window = window;
            say(QStringLiteral("window: ") + window->windowTitle());
            for (QAction *menu : window->menuBar()->actions()) {
                QStringList entries;
                for (QAction *a : menu->menu()->actions()) {
                    // Only hidden separators are left out; a hidden entry with a text is still
                    // reported.
                    if (a->isSeparator() && !a->isVisible())
                        continue;
                    // An entry with a shortcut reads like "text[Ctrl+O]", a separator is "-", and
                    // "|" goes between entries.
                    QString entry = a->isSeparator() ? QStringLiteral("-") : a->text();
                    if (!a->shortcut().isEmpty())
                        entry += QLatin1Char('[') + a->shortcut().toString() + QLatin1Char(']');
                    entries << entry;
                }
                say(QStringLiteral("menu ") + menu->text() + QStringLiteral(": ") + entries.join(QLatin1Char('|')));
            }
            if (m_closeNote) {
                // The help window stays open: it must not keep the program
                // running once the main window is closed.
                m_step = Help;
                triggerLater(window, QStringLiteral("menu_help"));
                return;
            }
            m_step = Parameters;
            triggerLater(window, QStringLiteral("menu_read_trace"));
            return;
        }
        case Help: {
            QWidget *help = topLevel("QTextBrowser");
            if (!help)
                return;
            // The cast holds because topLevel() accepted the window as a QTextBrowser.
            say(QStringLiteral("help: %1 %2x%3 %4")
                    .arg(help->windowTitle())
                    .arg(help->width())
                    .arg(help->height())
                    .arg(static_cast<QTextBrowser *>(help)->toPlainText().trimmed()));
            quit();
            return;
        }
        case Parameters: {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->inherits("CallFetchParameter"))
                return;
            say(QStringLiteral("server group: ")
                + (dialog->findChild<QLineEdit *>(QStringLiteral("host")) ? QStringLiteral("yes")
                                                                          : QStringLiteral("no")));
            dialog->findChild<QLineEdit *>(QStringLiteral("number"))->setText(QStringLiteral("201"));
            // Set before the click: if the command runs a nested event loop, ticks arriving there
            // must already look for the progress dialog.
            m_step = Running;
            buttonWithText(dialog, QStringLiteral("ok"))->click();
            return;
        }
        case Running: {
            QWidget *progress = topLevel("TraceReadDialog");
            // An enabled ok button is taken as the sign that the read is over.
            QPushButton *ok = progress ? buttonWithText(progress, QStringLiteral("ok")) : nullptr;
            if (!ok || !ok->isEnabled())
                return;
            // Line breaks become "|" so that the whole progress text stays on one line of the
            // report.
            say(QStringLiteral("progress: ")
                + progress->findChild<QTextEdit *>()->toPlainText().replace(QLatin1Char('\n'), QLatin1Char('|')));
            const QList<QMdiSubWindow *> children = m_window->findChild<QMdiArea *>()->subWindowList();
            say(QStringLiteral("children: %1").arg(children.size()));
            // Without a child there is nothing more to look at, so the report ends with "children:
            // 0" and "quit".
            if (children.isEmpty()) {
                quit();
                return;
            }
            QMdiSubWindow *child = children.first();
            say(QStringLiteral("child: ") + child->windowTitle());
            auto *view = child->widget()->findChild<QAbstractItemView *>();
            const QAbstractItemModel *model = view ? view->model() : nullptr;
            // A proxy may sort or filter what the view shows. The rows are read from the model
            // behind it, so they come complete and in that model's order. One proxy layer is
            // unwrapped.
            if (auto *proxy = qobject_cast<const QAbstractProxyModel *>(model))
                model = proxy->sourceModel();
            // -1 says that no view or model was found, as opposed to 0 for an empty one. The loop
            // below runs for neither.
            const int rows = model ? model->rowCount() : -1;
            say(QStringLiteral("rows: %1").arg(rows));
            for (int row = 0; row < rows; ++row)
                say(QStringLiteral("name: ") + model->index(row, 1).data().toString());
            ok->click();
            m_step = Shown;
            return;
        }
        case Shown: {
            // Shown maximised on a later turn; then the picture.
            QMdiSubWindow *child = m_window->findChild<QMdiArea *>()->subWindowList().value(0);
            // A missing child and one not yet maximised both mean waiting; value(0) gives null for
            // an empty list.
            if (!child || !child->isMaximized())
                return;
            say(QStringLiteral("maximised: yes"));
            const QString shot = qEnvironmentVariable("ZQ_TRACESCOPE_SCREENSHOT");
            if (!shot.isEmpty()) {
                m_window->resize(1000, 700);
                // The pause lets the window lay out and paint at its new size before it is
                // grabbed.
                QTimer::singleShot(300, this, [this, shot] {
                    say(QStringLiteral("screenshot: ")
                        + (m_window->grab().save(shot) ? QStringLiteral("saved") : QStringLiteral("failed")));
                    openAbout();
                });
                // Parks the driver, so that ticks during the 300 ms do not start a second
                // screenshot. openAbout() then sets the step to About and wakes it.
                m_step = Done;
                return;
            }
            openAbout();
            return;
        }
        case About: {
            QWidget *about = QApplication::activeModalWidget();
            if (!about || !about->inherits("QmrvAboutDialog"))
                return;
            say(QStringLiteral("about title: ") + about->windowTitle());
            // A label counts as a picture or as text, and one with neither is skipped. Text is cut
            // at its first "<br": "A<br>B" is reported as "A".
            for (QLabel *label : about->findChildren<QLabel *>()) {
                const QPixmap picture = label->pixmap(Qt::ReturnByValue);
                if (!picture.isNull())
                    say(QStringLiteral("about picture: %1x%2").arg(picture.width()).arg(picture.height()));
                else if (!label->text().isEmpty())
                    say(QStringLiteral("about text: ") + label->text().section(QStringLiteral("<br"), 0, 0));
            }
            // Closed first, so that the queued quit command does not meet the about box still
            // open.
            about->close();
            quit();
            return;
        }
        case Done:
            return;
        }
    }

    void openAbout()
    {
        m_step = About;
        triggerLater(m_window, QStringLiteral("menu_about"));
    }

    void quit()
    {
        // No later tick acts on a step while the program closes. A message box that appears then
        // is still answered, since tick() handles boxes before it looks at the step.
        m_step = Done;
        say(QStringLiteral("quit"));
        triggerLater(m_window, QStringLiteral("menu_quit"));
    }

    QString m_report;
    bool m_closeNote;
    Step m_step = Note;
    // Not owned, and null until the Window step finds it. openAbout() and quit() need it and are
    // called only from later steps.
    QMainWindow *m_window = nullptr;
    QTimer m_timer;
};

// Without ZQ_DRIVER_REPORT no driver is made and the program runs without being played; LD_PRELOAD
// is removed all the same.
void startDriver()
{
    const QString report = qEnvironmentVariable("ZQ_DRIVER_REPORT");
    if (!report.isEmpty())
        new Driver(report);
}

} // namespace

// Qt calls startDriver() from the constructor of the application object, so qApp is already there
// to own the Driver. No window exists at that point, which the polling allows for.
Q_COREAPP_STARTUP_FUNCTION(startDriver)
