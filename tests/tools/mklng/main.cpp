// mklng: writes a .lng table from its text form (see lng_text.h).
// usage: mklng <input.txt|-> <output.lng>
#include "lng_text.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name counts as an argument, so 3 means one input and one output. Wrong usage
    // exits with 2, a failed run with 1.
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: mklng <input.txt|-> <output.lng>\n");
        return 2;
    }
    QFile in;
    const bool fromStdin = args.at(1) == QLatin1String("-");
    // The comma operator sets the file name before the open in the same condition; standard input
    // needs no name, and its errors are reported under "-".
    if (fromStdin ? !in.open(stdin, QIODevice::ReadOnly)
                  : (in.setFileName(args.at(1)), !in.open(QIODevice::ReadOnly))) {
        std::fprintf(stderr, "mklng: cannot read %s: %s\n", qPrintable(args.at(1)), qPrintable(in.errorString()));
        return 1;
    }
    QVector<zq::LngEntry> entries;
    QString error;
    if (!zq::test::parseLngText(in.readAll(), &entries, &error)) {
        std::fprintf(stderr, "mklng: %s: %s\n", qPrintable(args.at(1)), qPrintable(error));
        return 1;
    }
    // QSaveFile: a failed run leaves no half-written table behind.
    QSaveFile out(args.at(2));
    // The order matters: commit() puts the finished file in place and is reached only when open
    // and write have both succeeded.
    if (!out.open(QIODevice::WriteOnly) || out.write(zq::lngEncode(entries)) < 0 || !out.commit()) {
        std::fprintf(stderr, "mklng: cannot write %s: %s\n", qPrintable(args.at(2)), qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
