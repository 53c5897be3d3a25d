// Fuzz target of the header state reader. The first byte picks the number
// of sections (0 to 7), the rest is the record. A rejected record leaves
// the header as it was; an accepted one is what the header then saves,
// apart from sizes (hidden sections save 0).
#include "fuzz/fuzz_check.h"
#include "shared/qmrv_header_state.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray saved(const QHeaderView &header)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << header;
    return bytes;
}

// Everything but the sizes of a saved record: the header (8 bytes) and per
// section its visual index and hidden flag.
QByteArray withoutSizes(const QByteArray &record)
{
    QByteArray result = record.left(8);
    for (int at = 8; at + 5 <= record.size(); at += 5)
        result += record.mid(at, 2) + record.mid(at + 4, 1);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_header_state";
    static char *argv[] = { name, nullptr };
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;
    if (size < 1)
        return 0;

    const int n = data[0] % 8;
    QStandardItemModel model(1, n);
    QHeaderView header(Qt::Horizontal);
    header.setModel(&model);
    if (n > 2) {
        header.moveSection(0, n - 1);
        header.hideSection(1);
    }
    const QByteArray before = saved(header);

    const QByteArray record(reinterpret_cast<const char *>(data + 1), int(size - 1));
    QDataStream in(record);
    in >> header;
    if (in.status() != QDataStream::Ok) {
        CHECK(saved(header) == before);
        return 0;
    }
    const int used = int(in.device()->pos());
    CHECK(used == 8 + 5 * n);
    QByteArray read = record.left(used);
    // A hidden flag byte other than 0 reads as true.
    for (int at = 8 + 4; at < used; at += 5)
        read[at] = read[at] ? 1 : 0;
    CHECK(withoutSizes(saved(header)) == withoutSizes(read));
    return 0;
}
