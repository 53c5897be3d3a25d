// gen_header_state DIR: writes header state records (0 to 7 sections,
// pairs swapped, the last one hidden, a sort indicator) into DIR, each
// file's first byte the number of sections, as the fuzz target of the
// header state reads them. The record: version, sortSection, sortOrder,
// count, then per section visual index, size (signed 16-bit, big-endian)
// and a hidden byte.
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: gen_header_state DIR\n";
        return 2;
    }
    const QDir dir(args.at(1));
    if (!QDir().mkpath(dir.path())) {
        QTextStream(stderr) << "gen_header_state: cannot create " << dir.path() << "\n";
        return 1;
    }
    for (int n = 0; n < 8; ++n) {
        QByteArray bytes(1, char(n));
        QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
        out << qint16(1) << qint16(n > 1 ? n / 2 : -1) << qint16(n % 2) << qint16(n);
        for (int i = 0; i < n; ++i) {
            const int visual = (i % 2 == 0) ? (i + 1 < n ? i + 1 : i) : i - 1;
            out << qint16(visual) << qint16(40 + 9 * i) << bool(n > 1 && i == n - 1);
        }
        QFile file(dir.filePath(QStringLiteral("sections_%1.bin").arg(n)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            QTextStream(stderr) << "gen_header_state: cannot write " << file.fileName() << "\n";
            return 1;
        }
    }
    return 0;
}
