/*
 * Builds repeatable test data for the trace viewer: encoded text tables, sound and damaged, and
 * binary logs to go with them. parserInfo and tlog both start from the type list of catalogue, so
 * a table fits a log when both get the same typeCount. For each record tlog picks a type, lets
 * shapeData fill the data bytes to suit its format, pads the rest and then writes the header. The
 * random generators are seeded, so adding, removing or reordering a draw changes what is produced
 * after it.
 */
#include "trace_fixtures.h"

#include "shared/lng_table.h"

#include <random>

namespace tracefix {

namespace {

// Code names; 0007 splices a number into its name.
const struct
{
    quint16 code;
    const char *de;
    const char *en;
} kCodes[] = {
    { 0x0001, "Normales Ausloesen", "normal clearing" },
    { 0x0002, "Besetzt", "user busy" },
    { 0x0003, "Keine Antwort", "no answer" },
    { 0x0004, "Nummer unbekannt", "unknown number" },
    { 0x0005, "Kanal belegt", "channel busy" },
    { 0x0006, "Netz gestoert", "network fault" },
    { 0x0007, "%d ms", "%d ms" },
    { 0x0008, "Zeitueberschreitung", "timeout" },
};

// Exactly "de" gives the German text; any other value gives the English one.
QByteArray pick(const QByteArray &language, const char *de, const char *en)
{
    return QByteArray(language == "de" ? de : en);
}

} // namespace

// The fourteen hand-written types come back in full even when typeCount is smaller. Generated
// types then fill the list up to typeCount: 300 adds 286 of them, coded 0x1000 to 0x111d. The
// hand-written ones must stay in front, because tlog picks them by index.
QVector<EventType> catalogue(int typeCount)
{
    QVector<EventType> types = {
        { 0x0101, "Portzustand", "port_state", "Port %d state %B" },
        { 0x0102, "Wahl", "dial", "Dial %s" },
        { 0x0103, "Ausloesen", "release", "Cause %k" },
        { 0x0104, "Langer Code", "long_code", "Code %K" },
        { 0x0105, "Uhr", "clock", "Clock %T, drift %i" },
        { 0x0106, "Datum", "date_set", "Date %D at %t" },
        { 0x0107, "Dienst", "service", "Service %a2" },
        { 0x0108, "Leitung", "line", "Line %b: %o1[line]" },
        { 0x0109, "Zustand", "flags", "Flags %c1[flags]" },
        { 0x010a, "Zaehler", "counter", "%04x/%03d %z%b" },
        { 0x010b, "Breit", "wide", "%12d|" },
        { 0x010c, "Ohne Format", "no_format", "" },
        { 0x010d, "Doppelt", "twin", "A %x" },
        { 0x010e, "Doppelt", "twin", "B %x" },
    };
    // Generated types: formats of up to 8 data bytes made of number,
    // code and time conversions.
    static const char *const pieces[] = { "%d", "%x", "%b", "%B", "%i", "%k", "%T", "%a1", "%02B" };
    // Data bytes taken by the piece at the same index, so both arrays must change together. Index
    // 5 is "%k", which the loop below tests for.
    static const int widths[] = { 2, 2, 1, 1, 2, 2, 4, 1, 1 };
    // The fixed seed gives the same generated types on each call, which keeps tables and logs in
    // step.
    std::mt19937 rng(7);
    for (int k = 0; types.size() < typeCount; ++k) {
        EventType eventType;
        eventType.type = static_cast<quint16>(0x1000 + k);
        eventType.nameDe = "Typ_" + QByteArray::number(k);
        eventType.nameEn = "type_" + QByteArray::number(k);
        int used = 0;
        eventType.format = "ev" + QByteArray::number(k);
        for (;;) {
            // The modulus is the length of pieces. The largest need is 4, so the first piece fits
            // and each generated format has at least one conversion.
            const int piece = static_cast<int>(rng() % 9);
            // A code may splice "%d" and take two more bytes.
            const int need = widths[piece] + (piece == 5 ? 2 : 0);
            if (used + need > 8)
                break;
            eventType.format += ' ' + QByteArray(pieces[piece]);
            used += widths[piece];
            if (rng() % 3 == 0)
                break;
        }
        types.append(eventType);
    }
    return types;
}

QByteArray parserInfo(const QByteArray &language, int typeCount)
{
    QVector<zq::LngEntry> entries;
    for (const EventType &eventType : catalogue(typeCount)) {
        // Pads to four hex digits: type 0x0101 gives "0101", and its name is stored under
        // "t_0101".
        const QByteArray hex = QByteArray::number(eventType.type, 16).rightJustified(4, '0');
        entries.append({ "t_" + hex, language == "de" ? eventType.nameDe : eventType.nameEn });
        if (!eventType.format.isEmpty())
            entries.append({ "f_" + hex, eventType.format });
    }
    for (const auto &code : kCodes) {
        const QByteArray hex = QByteArray::number(code.code, 16).rightJustified(4, '0');
        entries.append({ "k_" + hex, pick(language, code.de, code.en) });
    }
    // These texts belong to values that shapeData writes on purpose: 0x12345678 for "%K", and the
    // byte pairs 01 ab and 02 03 for "%a2".
    entries.append({ "K_12345678", pick(language, "Langer Code", "long code") });
    entries.append({ "a_01ab", pick(language, "Sprache", "speech") });
    entries.append({ "a_0203", pick(language, "Fax", "fax") });
    entries.append({ "o_line_01", pick(language, "analog", "analogue") });
    entries.append({ QByteArray("o_line_02"), QByteArray("ISDN") });
    entries.append({ "c_flags_0_0", pick(language, "frei", "idle") });
    entries.append({ "c_flags_0_1", pick(language, "belegt", "busy") });
    entries.append({ "c_flags_1_1", pick(language, "klingelt", "ringing") });
    entries.append({ "c_flags_2_1", pick(language, "stumm", "muted") });
    // Runs of white space and line breaks, which the reader simplifies.
    entries.append({ "k_0009", pick(language, "  Dienst \n nicht\tverfuegbar ", "  service \n not\tavailable ") });
    return zq::lngEncode(entries);
}

QByteArray brokenParserInfo(Broken kind)
{
    switch (kind) {
    case Broken::OversizeFields:
        // The long key has 6 + 94 = 100 bytes. Short entries stand before and after the two long
        // ones, so a test can see whether reading goes on past them.
        return zq::lngEncode({
            { "t_0101", "before" },
            { "t_0102" + QByteArray(94, 'x'), "long key" },
            { "f_0103", QByteArray(2000, 'y') },
            { "t_0104", "after" },
        });
    case Broken::CountBeyondEntries: {
        QByteArray table = zq::lngEncode({ { "t_0101", "one" }, { "t_0102", "two" }, { "t_0103", "three" } });
        // The count is in the first two bytes, high byte first: 0 and 10 announce ten entries
        // while three follow.
        table[0] = 0;
        table[1] = 10;
        return table;
    }
    case Broken::CutOffEntry: {
        const QByteArray table = zq::lngEncode({ { "t_0101", "one" }, { "t_0102", "two" }, { "t_0103", "three" } });
        return table.left(table.size() - 3);
    }
    case Broken::SelfSplice:
        // A count of 0 takes no data, so "%a0" looks up the bare key "a_" and finds "%a0" again.
        // The data cannot run out and so end the replacement.
        return zq::lngEncode({
            { "a_", "%a0" },
            { "o_x_", "%o0[x]" },
            { "t_0101", "self_a" },
            { "f_0101", "%a0" },
            { "t_0102", "self_o" },
            { "f_0102", "%o0[x]" },
            { "t_0103", "grows" },
            { "f_0103", "%a0%a0" },
        });
    }
    return QByteArray();
}

const char *brokenFileName(Broken kind)
{
    switch (kind) {
    case Broken::OversizeFields:
        return "parserinfo_broken_oversize.lng";
    case Broken::CountBeyondEntries:
        return "parserinfo_broken_count.lng";
    case Broken::CutOffEntry:
        return "parserinfo_broken_cutoff.lng";
    case Broken::SelfSplice:
        return "parserinfo_broken_selfsplice.lng";
    }
    return "";
}

namespace {

// One 20-byte record being built: header in bytes 0 to 11, data in 12 to 19, numbers low byte
// first. The put methods touch the data alone, so tlog can fill in the header afterwards.
struct Writer
{
    uchar bytes[20] = {};
    int used = 0; // data bytes written

    void put(uchar b)
    {
        // Bytes after the eighth are dropped, so a format that asks for more cannot write past the
        // array.
        if (used < 8)
            bytes[12 + used++] = b;
    }
    void put16(quint32 v)
    {
        put(static_cast<uchar>(v));
        put(static_cast<uchar>(v >> 8));
    }
    void put32(quint32 v)
    {
        put16(v & 0xFFFF);
        put16(v >> 16);
    }
};

// Writes data that the format reads sensibly: numbers, existing codes,
// digits for strings, times of day.
void shapeData(const QByteArray &format, std::mt19937 &rng, Writer *w)
{
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        // Skips the width, so "%04x" is treated like "%x".
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            ++i;
        if (i >= format.size())
            break;
        const char letter = format[i];
        int count = 1;
        if ((letter == 'a' || letter == 'o' || letter == 'c') && i + 1 < format.size()) {
            // These letters have their count behind them: "%a2" takes two bytes. What follows,
            // such as "[line]", is then passed over as plain text.
            ++i;
            if (format[i] >= '0' && format[i] <= '9')
                count = format[i] - '0';
        }
        switch (letter) {
        case 'd':
            w->put16(rng() % 1000);
            break;
        case 'x':
        case 'i':
            w->put16(rng());
            break;
        case 'b':
        case 'B':
        case 'z':
            w->put(static_cast<uchar>(rng() % 64));
            break;
        case 's': {
            // With no byte used yet this gives 1 to 7 digits and leaves room for the closing zero.
            // qMax keeps the modulus at 1 or more when the data is nearly full.
            const int digits = 1 + static_cast<int>(rng() % static_cast<unsigned>(qMax(1, 7 - w->used)));
            for (int k = 0; k < digits; ++k)
                w->put(static_cast<uchar>('0' + rng() % 10));
            w->put(0);
            break;
        }
        case 't':
        case 'T':
        case 'D':
            w->put32(850000000u + rng() % 100000000u);
            break;
        case 'k': {
            // Codes 1 to 8 come from kCodes and 9 is the entry with untidy white space, so each
            // drawn code has a text.
            const quint16 code = static_cast<quint16>(1 + rng() % 9);
            w->put16(code);
            if (code == 7)
                w->put16(rng() % 5000); // the "%d" of its name
            break;
        }
        case 'K':
            w->put32(rng() % 2 ? 0x12345678u : rng());
            break;
        case 'a': {
            static const uchar known[][2] = { { 0x01, 0xab }, { 0x02, 0x03 } };
            // 0 and 1 choose a byte pair that has a text in the table; 2 gives random bytes.
            const int which = static_cast<int>(rng() % 3);
            for (int k = 0; k < count; ++k)
                w->put(which < 2 && k < 2 ? known[which][k] : static_cast<uchar>(rng()));
            break;
        }
        case 'o':
            for (int k = 0; k < count; ++k)
                w->put(static_cast<uchar>(1 + rng() % 3));
            break;
        case 'c':
            for (int k = 0; k < count; ++k)
                w->put(static_cast<uchar>(rng()));
            break;
        default:
            break;
        }
    }
}

} // namespace

QByteArray tlog(int count, quint32 seed, int typeCount, int tailBytes)
{
    const QVector<EventType> types = catalogue(typeCount);
    std::mt19937 rng(seed);
    static const quint32 edgeTimes[] = { 0u, 3600u, 86399u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu };
    static const quint16 categories[]
        = { 0x1000, 0x1001, 0x10FF, 0x2000, 0x2042, 0x4000, 0x40FF, 0x8000, 0x0100, 0x1100 };
    static const int categoryWeights[] = { 20, 8, 2, 15, 10, 10, 5, 5, 15, 10 };
    // The C++ standard fixes the numbers of mt19937 but not how this distribution uses them, so
    // logs may differ between standard libraries.
    std::discrete_distribution<int> categoryPick(std::begin(categoryWeights), std::end(categoryWeights));

    QByteArray out;
    out.reserve(count * 20 + tailBytes);
    quint32 now = 850000000u + rng() % 10000000u; // some time in 2022-2023
    for (int k = 0; k < count; ++k) {
        Writer w;
        quint16 type;
        const unsigned roll = rng() % 100;
        QByteArray format;
        // About three records in 100 get a code that isUnknownType accepts. Their format stays
        // empty, so the data is filler alone.
        if (roll < 3) {
            type = static_cast<quint16>(0x0f00 + rng() % 16);
        } else {
            // The hand-written types often, the generated ones evenly.
            const int handWritten = 14;
            const int index = roll < 50 ? static_cast<int>(rng() % handWritten)
                                        : static_cast<int>(rng() % static_cast<unsigned>(types.size()));
            type = types[index].type;
            format = types[index].format;
        }
        const quint16 category = categories[categoryPick(rng)];
        const quint32 word = rng();
        now += rng() % 5;
        // The clock also advances under the six edge times. Its steps of 0 to 4 seconds let
        // neighbouring records share a time.
        const quint32 time = k < 6 ? edgeTimes[k] : now;
        shapeData(format, rng, &w);
        while (w.used < 8)
            w.put(static_cast<uchar>(rng() % 4 ? 0 : rng()));
        w.bytes[0] = static_cast<uchar>(type);
        w.bytes[1] = static_cast<uchar>(type >> 8);
        w.bytes[2] = static_cast<uchar>(category);
        w.bytes[3] = static_cast<uchar>(category >> 8);
        for (int b = 0; b < 4; ++b) {
            w.bytes[4 + b] = static_cast<uchar>(word >> (8 * b));
            w.bytes[8 + b] = static_cast<uchar>(time >> (8 * b));
        }
        out.append(reinterpret_cast<const char *>(w.bytes), 20);
    }
    // Fewer than 20 bytes leave the file ending inside a record.
    for (int k = 0; k < tailBytes; ++k)
        out.append(static_cast<char>(rng()));
    return out;
}

} // namespace tracefix
