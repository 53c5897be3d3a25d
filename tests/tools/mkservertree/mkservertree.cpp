// mkservertree ROOT [--big-mb N] [--small-files N]: writes a server data
// tree for the backup tests, the benchmark and demos.
#include "server_tree.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    zq::fixture::ServerTreeOptions options;
    QString root;
    for (int i = 0; i < args.size(); ++i) {
        // An option takes the argument after it through ++i, so an option given last, with no
        // value, falls through to the usage text. A value that is no number reads as 0, the same
        // as leaving the option out. "--big-mb 5" gives 5 * 1024 * 1024 = 5242880 bytes;
        // toLongLong makes the product 64 bits wide.
        if (args[i] == QLatin1String("--big-mb") && i + 1 < args.size())
            options.bigDatabaseBytes = args[++i].toLongLong() * 1024 * 1024;
        else if (args[i] == QLatin1String("--small-files") && i + 1 < args.size())
            options.smallFiles = args[++i].toInt();
        else if (root.isEmpty() && !args[i].startsWith(QLatin1Char('-')))
            root = args[i];
        else {
            std::fprintf(stderr, "usage: mkservertree ROOT [--big-mb N] [--small-files N]\n");
            return 2;
        }
    }
    if (root.isEmpty()) {
        std::fprintf(stderr, "usage: mkservertree ROOT [--big-mb N] [--small-files N]\n");
        return 2;
    }
    zq::fixture::ServerTree tree;
    if (!zq::fixture::writeServerTree(root, options, &tree)) {
        std::fprintf(stderr, "mkservertree: cannot write %s\n", qPrintable(root));
        return 1;
    }
    // The count covers the paths a backup must take, generated ones included; backup.xml itself is
    // not among them.
    std::printf("%d files to back up below %s\n", int(tree.archived.size()), qPrintable(root));
    return 0;
}
