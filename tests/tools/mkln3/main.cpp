// mkln3: writes the flasher's language module from its text form (mklng's,
// see lng_text.h) and adds a glyph drawn here for each tool-bar command.
// usage: mkln3 [--without KEY]... [--cut BYTES] <texts.txt> <output.ln3>
// --without drops an entry (a module lacking a text), --cut keeps only the
// first bytes of the module (one cut short): both for the failing roads.
#include "lng_text.h"
#include "zqflash/core/language_module.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

#include <cstdio>
#include <functional>
#include <map>

namespace {

constexpr int kSize = 20;

// One small picture per command, so that the buttons tell apart.
void drawGlyph(QPainter &p, int command)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 1.5);
    p.setPen(pen);
    QPainterPath path;
    switch (command) {
    case 101: // update: an arrow into the exchange
        p.setBrush(QColor(0x2e, 0x8b, 0x57));
        path.moveTo(7, 2);
        path.lineTo(13, 2);
        path.lineTo(13, 9);
        path.lineTo(17, 9);
        path.lineTo(10, 16);
        path.lineTo(3, 9);
        path.lineTo(7, 9);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(3, 18, 17, 18);
        break;
    case 103: // clear the log: a cross
        p.setPen(QPen(QColor(0xc0, 0x20, 0x20), 3));
        p.drawLine(4, 4, 16, 16);
        p.drawLine(16, 4, 4, 16);
        break;
    case 106: // the exchange's data: a sheet with lines
        p.setBrush(Qt::white);
        p.drawRect(4, 2, 12, 16);
        for (int y = 6; y <= 14; y += 4)
            p.drawLine(7, y, 13, y);
        break;
    case 107: // serial: a plug with pins
        p.setBrush(QColor(0x80, 0x80, 0x80));
        p.drawRoundedRect(3, 6, 14, 8, 2, 2);
        for (int x = 6; x <= 14; x += 4)
            p.drawPoint(x, 10);
        break;
    case 108: // ISDN: a handset
        p.setBrush(QColor(0x20, 0x40, 0xa0));
        p.drawEllipse(2, 10, 6, 6);
        p.drawEllipse(12, 10, 6, 6);
        p.drawLine(5, 10, 10, 4);
        p.drawLine(10, 4, 15, 10);
        break;
    case 109: // finish the update: a tick
        p.setPen(QPen(QColor(0x20, 0x90, 0x20), 3));
        p.drawLine(3, 10, 8, 15);
        p.drawLine(8, 15, 17, 4);
        break;
    case 110: // help: a ring with a dot
        p.setBrush(QColor(0xf0, 0xd0, 0x30));
        p.drawEllipse(2, 2, 16, 16);
        p.setBrush(Qt::black);
        p.drawEllipse(9, 13, 2, 2);
        p.drawLine(10, 6, 10, 11);
        break;
    case 111: // reset: a broken ring with an arrow head
        p.setPen(QPen(QColor(0xe0, 0x80, 0x10), 2.5));
        p.drawArc(3, 3, 14, 14, 60 * 16, 300 * 16);
        p.drawLine(14, 2, 15, 6);
        p.drawLine(15, 6, 11, 7);
        break;
    case 112: // configuration: a box with notches
        p.setBrush(QColor(0x80, 0x40, 0xa0));
        p.drawRect(5, 5, 10, 10);
        p.drawLine(10, 1, 10, 5);
        p.drawLine(10, 15, 10, 19);
        p.drawLine(1, 10, 5, 10);
        p.drawLine(15, 10, 19, 10);
        break;
    case 113: // LCR server: a triangle
        p.setBrush(QColor(0x10, 0x90, 0x90));
        path.moveTo(10, 2);
        path.lineTo(18, 17);
        path.lineTo(2, 17);
        path.closeSubpath();
        p.drawPath(path);
        break;
    case 166: // USB: a fork of three lines
        p.setPen(QPen(QColor(0x10, 0x50, 0xc0), 2));
        p.drawLine(10, 18, 10, 3);
        p.drawLine(10, 12, 4, 7);
        p.drawLine(10, 10, 16, 6);
        p.drawEllipse(8, 16, 4, 3);
        break;
    default: // a command the tool bar gained later: a plain square
        p.setBrush(Qt::lightGray);
        p.drawRect(3, 3, 14, 14);
        break;
    }
}

QByteArray glyphPng(int command)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        drawGlyph(p, command);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int usage()
{
    std::fprintf(stderr, "usage: mkln3 [--without KEY]... [--cut BYTES] <texts.txt> <output.ln3>\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QList<QByteArray> without;
    int cut = -1;
    while (args.size() > 2) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--without") && args.size() > 2) {
            without.append(args.takeFirst().toUtf8());
        } else if (option == QLatin1String("--cut") && args.size() > 2) {
            bool ok = false;
            cut = args.takeFirst().toInt(&ok);
            if (!ok || cut < 0)
                return usage();
        } else {
            return usage();
        }
    }
    if (args.size() != 2)
        return usage();

    QFile in(args.at(0));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "mkln3: cannot read %s: %s\n", qPrintable(args.at(0)), qPrintable(in.errorString()));
        return 1;
    }
    QVector<zq::LngEntry> entries;
    QString error;
    if (!zq::test::parseLngText(in.readAll(), &entries, &error)) {
        std::fprintf(stderr, "mkln3: %s: %s\n", qPrintable(args.at(0)), qPrintable(error));
        return 1;
    }
    for (int command : zq::flash::toolBarCommands())
        entries.append(zq::LngEntry { zq::flash::LanguageKey::glyphKey(command), glyphPng(command) });
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&](const zq::LngEntry &e) { return without.contains(e.key); }),
        entries.end());

    QByteArray module = zq::lngEncode(entries);
    if (module.isNull()) {
        std::fprintf(stderr, "mkln3: the module cannot be encoded\n");
        return 1;
    }
    if (cut >= 0)
        module.truncate(cut);
    // QSaveFile: a failed run leaves no half-written module behind.
    QSaveFile out(args.at(1));
    if (!out.open(QIODevice::WriteOnly) || out.write(module) < 0 || !out.commit()) {
        std::fprintf(stderr, "mkln3: cannot write %s: %s\n", qPrintable(args.at(1)), qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
