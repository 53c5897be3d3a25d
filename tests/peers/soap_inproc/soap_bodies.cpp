// soap_bodies DIR: writes each body the SOAP peers play into DIR/<name>.xml.
#include "soap_peer_bodies.h"

#include <QDir>
#include <QFile>

#include <cstdio>

// Turns the in-memory list of named bodies into files, creating the directory first and ending
// with exit code 1 at the first failure.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: soap_bodies DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir))
        return 1;
    for (const auto &body : zq::test::soapPeerBodies()) {
        QFile file(dir + QLatin1Char('/') + QString::fromLatin1(body.first) + QStringLiteral(".xml"));
        // A partial write is a failure too; files written before it stay.
        if (!file.open(QIODevice::WriteOnly) || file.write(body.second) != body.second.size())
            return 1;
    }
    return 0;
}
