// logger_stderr_helper MODULE TEXT: writes one warning through the
// standard-error logger backend at a fixed time, for the logger test.
#include "shared/qmrv_clock.h"
#include "shared/qmrv_logger.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 2;
    zq::setClock([] { return QDateTime(QDate(2014, 3, 12), QTime(10, 0, 5)); });
    QmrvStdErrLoggerBackend backend;
    QmrvLogger::instance()->addBackend(&backend);
    QmrvLogger::instance()->print(QmrvLogger::Warning, args.at(1), args.at(2));
    return 0;
}
