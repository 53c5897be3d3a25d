// What the update procedure reads without touching the line: the three
// information records the exchange sends before an update (copied to their
// fixed widths) with their log lines, the layout check, and the area lines
// of a firmware descriptor turned into the items of the area-begin frames.
#pragma once

#include "zqflash/core/job_interfaces.h"
#include "zqflash/core/profile.h"
#include "zqflash/link/link_frame.h"

#include <QDate>
#include <QStringList>

#include <cstdint>

namespace zq::flash {

// Bytes kept of the three records, their length byte included.
constexpr int kFirstRecordSize = 61;
constexpr int kSecondRecordSize = 76;
constexpr int kThirdRecordSize = 49;

// Copies an item (its length byte first) into a record of size bytes; the
// bytes beyond the item read as 0.
void copyRecord(const uint8_t *item, uint8_t *record, int size);

// The low-byte-first 16-bit number at pos.
int recordWord(const uint8_t *record, int pos);

// The log lines of the first record: the heading (text 6003), the last
// result (text 7000 + its value), the versions and counts. texts may be null.
QStringList firstRecordLines(const uint8_t record[kFirstRecordSize], const TextTable *texts);
// The checksums and the slave's versions, as far as the record's layout has them.
QStringList secondRecordLines(const uint8_t record[kSecondRecordSize]);
// The hardware, the module versions and the configuration bytes by layout.
QStringList thirdRecordLines(const uint8_t record[kThirdRecordSize]);

// True when a descriptor's checklayout02 refuses this exchange an update:
// the first module's last byte is 1 and the job is an update (type 1).
bool layoutRefuses(const uint8_t third[kThirdRecordSize], int checkLayout02, int jobType);

// The area-begin frame of one area line.
struct AreaBegin
{
    QByteArray key; // "area0", "xarea0", ...
    QByteArray line; // the key's value as written
    uint8_t type = link::ToExchange::kAreaBegin; // or kAreaBeginExtended
    uint8_t item[26] = {}; // length byte first
    QByteArray file; // the image name as written

    // Puts the page count (64 KB pages) into the item.
    void setPages(int pages);
};

// Reads the area line of index (from 0) at descriptor form fv: "area%i"
// (form 0: area, two unread values, file, the flash type from FlashType or
// flashtype; form 1 and more: flash type first), or at form 2 and more,
// when that is empty, "xarea%i" for the extended item. today fills the
// item's date. False when the line names no file (missing, empty or cut
// short); key and line then say which.
bool readAreaLine(const Profile &descriptor, int index, int form, const QDate &today, AreaBegin *out);

} // namespace zq::flash
