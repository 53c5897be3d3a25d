// The event log dialog, filled by four worker threads with entries of every
// kind: pictures, "today hh:mm" times, newest first.
#include "gallery_page.h"

#include "shared/event_log.h"

#include <QPointer>

#include <thread>
#include <vector>

namespace {

constexpr int kWorkers = 4;
constexpr int kPerWorker = 3;

const char *const kJobs[kWorkers] = { "backup", "call data fetch", "flasher", "service control" };

// Joins the workers when the page goes.
class Workers : public QObject
{
public:
    explicit Workers(QObject *parent)
        : QObject(parent)
    {
    }
    ~Workers() override
    {
        // Destroying a std::thread that is still joinable ends the program, so this must run
        // before the vector goes.
        for (std::thread &t : threads)
            t.join();
    }
    std::vector<std::thread> threads;
};

QWidget *buildEventLogPage(const zq::gallery::PageContext &)
{
    EventLogManager *manager = EventLogManager::instance();
    // The manager is shared, and eventLogReady compares the exact row count, so entries left from
    // before would keep the page from ever being ready.
    manager->model()->clear();
    auto *dialog = new EventLogDialog;
    dialog->setMinimumSize(620, 380);
    // A child of the dialog, so deleting the page waits for its threads.
    auto *workers = new Workers(dialog);
    for (int w = 0; w < kWorkers; ++w)
        workers->threads.emplace_back([manager, w] {
            const QString job = QString::fromLatin1(kJobs[w]);
            manager->addInfo(30000 + w, QStringLiteral("%1: started").arg(job));
            manager->addWarning(20000 + w, QStringLiteral("%1: slow answer, trying again").arg(job));
            // Jobs 0 and 2 end in an error, 1 and 3 in an info: six infos, four warnings and two
            // errors in all.
            if (w % 2 == 0)
                manager->addError(w, QStringLiteral("%1: connection lost").arg(job));
            else
                manager->addInfo(30100 + w, QStringLiteral("%1: done").arg(job));
        });
    return dialog;
}

// True at exactly 4 * 3 = 12 rows; a change in the entries per worker must be matched in
// kPerWorker, or the shot times out.
bool eventLogReady(QWidget *) { return EventLogManager::instance()->model()->rowCount() == kWorkers * kPerWorker; }

const zq::gallery::PageRegistration eventLogPage(
    { QStringLiteral("event_log"), QStringLiteral("Event log"), buildEventLogPage, eventLogReady });

} // namespace
