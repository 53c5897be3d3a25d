// Preloaded into the built zqflash by its program test: plays the user.
// Once the frame is up it reports its title, its icon group, the tool bar's
// buttons and the software list; without ZQ_DRIVER_SELECT it closes the frame. Else it
// selects the line that ends with ZQ_DRIVER_SELECT, runs Update through the
// frame's command 101 and, when the job has ended, reports the log list and
// "job done". Then it waits until the number field holds ZQ_DRIVER_NUMBER (a
// DDE client of the test sets it), writes a screenshot to
// ZQ_DRIVER_SCREENSHOT when asked and closes the frame. Message boxes are
// reported and answered Yes or OK; the legal text is accepted, or left with
// Cancel when ZQ_DRIVER_LEGAL=cancel. ZQ_DRIVER_THROW: once the frame is up,
// a timer throws a runtime error with that text. Everything goes, one line
// each, to the file in ZQ_DRIVER_REPORT. The program has no test hook.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

// Programs the flasher might start must not get the driver as well.
struct DropPreload
{
    DropPreload() { unsetenv("LD_PRELOAD"); }
} dropPreload;

QWidget *frame()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String("ZQFLASH"))
            return w;
    return nullptr;
}

class Driver : public QObject
{
public:
    Driver()
        : QObject(qApp)
        , m_report(qEnvironmentVariable("ZQ_DRIVER_REPORT"))
        , m_select(qEnvironmentVariable("ZQ_DRIVER_SELECT"))
        , m_number(qEnvironmentVariable("ZQ_DRIVER_NUMBER"))
        , m_screenshot(qEnvironmentVariable("ZQ_DRIVER_SCREENSHOT"))
        , m_cancelLegal(qgetenv("ZQ_DRIVER_LEGAL") == "cancel")
        , m_throw(qEnvironmentVariable("ZQ_DRIVER_THROW"))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(20);
    }

private:
    enum Step { Window, Running, Number, Done };

    void say(const QString &line)
    {
        QFile f(m_report);
        if (f.open(QIODevice::Append))
            f.write(line.toUtf8() + '\n');
    }

    void reportList(const char *name, QListWidget *list)
    {
        for (int row = 0; row < list->count(); ++row)
            say(QLatin1String(name) + QStringLiteral(": ") + list->item(row)->text());
    }

    // The tool bar's buttons by their commands, left to right.
    static QString buttons(QWidget *frame)
    {
        QList<QWidget *> found;
        for (QWidget *w : frame->findChildren<QWidget *>())
            if (w->objectName().startsWith(QLatin1String("gadget")) && w->isVisibleTo(frame))
                found << w;
        std::sort(found.begin(), found.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
        QStringList commands;
        for (QWidget *w : found)
            commands << w->objectName().mid(6);
        return commands.join(QLatin1Char(' '));
    }

    // Which of the program's two icon groups the frame shows.
    static QString iconGroup(QWidget *frame)
    {
        const QImage shown = frame->windowIcon().pixmap(32).toImage();
        for (const char *group : { "1001", "1002" })
            if (QIcon(QStringLiteral(":/zqflash/icon%1.xpm").arg(QLatin1String(group))).pixmap(32).toImage() == shown)
                return QLatin1String(group);
        return QStringLiteral("other");
    }

    bool answerModal()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            say(QStringLiteral("box: ") + box->windowTitle() + QStringLiteral(": ") + box->text());
            QAbstractButton *yes = box->button(QMessageBox::Yes);
            box->done(yes ? QMessageBox::Yes : QMessageBox::Ok);
            return true;
        }
        auto *dialog = qobject_cast<QDialog *>(modal);
        if (dialog && dialog->findChild<QPlainTextEdit *>(QStringLiteral("legalText"))) {
            say(QStringLiteral("legal: ") + (m_cancelLegal ? QStringLiteral("cancel") : QStringLiteral("accept")));
            if (m_cancelLegal)
                dialog->reject();
            else
                dialog->accept();
            return true;
        }
        return false;
    }

    void tick()
    {
        if (answerModal())
            return;
        switch (m_step) {
        case Window: {
            QWidget *f = frame();
            auto *software = f ? f->findChild<QListWidget *>(QStringLiteral("softwareList")) : nullptr;
            auto *update = f ? f->findChild<QAction *>(QStringLiteral("command101")) : nullptr;
            if (!software || !update || QApplication::activeModalWidget())
                return;
            say(QStringLiteral("window: ") + f->windowTitle());
            say(QStringLiteral("icon: ") + iconGroup(f));
            say(QStringLiteral("buttons: ") + buttons(f));
            if (!m_throw.isEmpty()) {
                // A runtime error out of an event handler, as a fault deep
                // in a window would raise it.
                m_step = Done;
                say(QStringLiteral("throw"));
                QTimer::singleShot(0, this, [this] { throw std::runtime_error(m_throw.toStdString()); });
                return;
            }
            if (m_select.isEmpty()) {
                // Nothing to update: the window is only looked at.
                m_step = Done;
                say(QStringLiteral("close"));
                QTimer::singleShot(0, f, &QWidget::close);
                return;
            }
            // A size at which the screenshot shows both lists readably.
            if (!m_screenshot.isEmpty())
                f->resize(f->size().expandedTo(QSize(960, 600)));
            reportList("software", software);
            for (int row = 0; row < software->count(); ++row)
                if (software->item(row)->text().endsWith(m_select))
                    software->setCurrentRow(row);
            m_step = Running;
            // The command runs the job to its end; the job's waits let this
            // timer tick, so boxes on the way are answered.
            QTimer::singleShot(0, this, [this, update] {
                say(QStringLiteral("update: ")
                    + (update->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled")));
                update->trigger();
                if (QWidget *f = frame())
                    reportList("log", f->findChild<QListWidget *>(QStringLiteral("logList")));
                say(QStringLiteral("job done"));
                m_step = Number;
            });
            return;
        }
        case Running:
            return;
        case Number: {
            QWidget *f = frame();
            auto *number = f ? f->findChild<QLineEdit *>(QStringLiteral("numberField")) : nullptr;
            if (!number || number->text() != m_number)
                return;
            say(QStringLiteral("number: ") + number->text());
            if (!m_screenshot.isEmpty())
                say(QStringLiteral("screenshot: ")
                    + (f->grab().save(m_screenshot, "PNG") ? QStringLiteral("written") : QStringLiteral("failed")));
            m_step = Done;
            say(QStringLiteral("close"));
            QTimer::singleShot(0, f, &QWidget::close);
            return;
        }
        case Done:
            return;
        }
    }

    QTimer m_timer;
    QString m_report;
    QString m_select;
    QString m_number;
    QString m_screenshot;
    bool m_cancelLegal;
    QString m_throw;
    Step m_step = Window;
};

void startDriver()
{
    if (!qEnvironmentVariableIsEmpty("ZQ_DRIVER_REPORT"))
        new Driver;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
