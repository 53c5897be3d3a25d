// The update procedure of a job: the three information records and their
// log lines, the decision, the areas one after another, the loader switch
// with its relogin, and Run's error path, which tells the exchange with
// 0x03 that the PC gives up.
#include "zqflash/comm/flash_transfer.h"

#include "zqflash/comm/info_records.h"

#include "zqflash/link/link_frame.h"

#include <QDir>

#include <cstring>

namespace zq::flash {

namespace {

// Runs an update as a state machine: UpdateProcedure calls the step for the current state, and the
// step returns the next one. The records are fetched anew before each area and kept in m_rec1 to
// m_rec3, from which decide() picks the path. Each area but the last leads back to the request
// state. A switch to the loader closes the line, waits out a countdown, logs in again and starts
// over. Run opens and closes the device around this and reports an error to the exchange before
// passing it on.
const uint8_t kEmptyItem[1] = { 0 };
constexpr int kStartText = 1047;
constexpr int kImageText = 6004;
constexpr int kImageLine = 6005;
constexpr int kPagesLine = 6006;
constexpr int kAreaBeginText = 6007;
constexpr int kDownloadText = 6008;
constexpr int kCountdownText = 6009;
constexpr int kFailedText = 6010;
constexpr int kAreaNotConfirmed = 6012;
constexpr int kLoaderText = 6013;
constexpr int kJob2CloseText = 6014;
constexpr int kJob2FinishText = 6015;
constexpr int kBadDescriptorForm = 28;
// The page count is one byte of 64 KB pages.
constexpr qint64 kMaxImage = 255LL * 65536;

} // namespace

// Turns an image name from the descriptor into a path below the program folder. Backslashes become
// slashes first, so the checks and the folder test need to know one separator only. "a.bin"
// becomes "updates/a.bin", while "x/a.bin" keeps its own folder.
QString TFlashTransfer::ImagePath(const QByteArray &file) const
{
    QString name = QString::fromLocal8Bit(file);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The colon test catches drive names such as "C:/a.bin", which do not begin with a slash.
    const bool absolute = name.startsWith(QLatin1Char('/')) || (name.size() > 1 && name[1] == QLatin1Char(':'));
    if (name.isEmpty() || absolute || name.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        raise(ErrorCode::kImage, fillText(text(kImageText), { QString::fromLocal8Bit(file) }));
    if (!name.contains(QLatin1Char('/')))
        name = QStringLiteral("updates/") + name;
    return QDir(m_job.programFolder).filePath(name);
}

int TFlashTransfer::Run(bool incoming)
{
    m_device->ApplyRepeatTimes();
    try {
        Open();
        log(LogSink::separator());
        log(clock().toString());
        UpdateProcedure(incoming);
        log(clock().toString());
        log(LogSink::separator());
        Close();
        return 1;
    } catch (const TXErr &e) {
        m_image.close();
        if (e.code() == ErrorCode::kCancelled)
            showStatus(StatusText::kCancelled);
        m_transmit.Clear();
        m_receive.Clear();
        // The exchange may be gone already: what counts is the first error.
        try {
            SendAcknowledge(link::ToExchange::kEndAfterError, kEmptyItem);
            // After a cancel one more reply is read and its content ignored; after other errors
            // none is awaited.
            if (e.code() == ErrorCode::kCancelled) {
                const uint8_t *item = nullptr;
                ReceiveItem(&item);
            }
        } catch (const TXErr &) {
        }
        m_device->Close();
        // The inner handler has ended by now, so this rethrows the first error and not one from
        // the farewell.
        throw;
    }
}

bool TFlashTransfer::readDescriptor(const QString &path)
{
    m_ownDescriptor = std::make_unique<Profile>(path, kDescriptorMultiplier, kDescriptorAddend, m_job.descriptorSeed);
    // The assignment above has destroyed any earlier Profile, so the plain pointer to it must be
    // replaced before anything uses it. This also happens when Read then fails.
    setDescriptor(m_ownDescriptor.get());
    return m_ownDescriptor->Read();
}

void TFlashTransfer::UpdateProcedure(bool incoming)
{
    showStatus(kStartText);
    if (m_status)
        m_status->setRange(1, 100);
    m_fileIndex = 1;
    m_switchedThisArea = false;
    int state = kStart;
    const uint8_t *item = nullptr;
    // kDone, kFailed and the bare 1 from download() lie below kStart and end the loop; what
    // follows it tells them apart.
    while (state >= kStart) {
        switch (state) {
        case kStart:
            confirmWord = 0;
            state = kRequest;
            // An outgoing job brings its descriptor path along. For an incoming call decide()
            // chooses the file, once the first record has named the class.
            if (!incoming && !readDescriptor(m_job.descriptorPath)) {
                log(QStringLiteral("Error reading fwd file!"));
                state = kFailed;
            }
            break;
        case kRequest:
            SendAcknowledge(link::ToExchange::kInfoRequest, kEmptyItem);
            state = kFirstRecord;
            break;
        case kFirstRecord:
            // An empty first record is a failure here, whereas the second and third are judged by
            // their frame type alone.
            state = ReceiveItem(&item) == link::FromExchange::kInfoRecord && item[0] ? firstRecord(item) : kFailed;
            break;
        case kSecondRecord:
            state = ReceiveItem(&item) == link::FromExchange::kInfoRecord ? secondRecord(item) : kFailed;
            if (state == kFailed)
                log(QStringLiteral("*** Fatal Error!"));
            break;
        case kThirdRecord:
            if (ReceiveItem(&item) == link::FromExchange::kInfoRecord) {
                state = thirdRecord(item);
            } else {
                log(QStringLiteral("*** Fatal Error!"));
                state = kFailed;
            }
            break;
        case kDecide:
            state = decide(incoming);
            break;
        case kBeginArea:
            state = beginArea();
            // The incomplete text is entered before the download starts, so it already stands
            // there if the transfer breaks off.
            if (m_job.record && state == kDownload)
                m_job.record->error = QString::fromUtf8(LogfileEntry::kIncomplete);
            else if (m_job.record)
                m_job.record->ok = true; // skipped
            break;
        case kDownload:
            state = download();
            if (m_job.record && state != 1)
                m_job.record->ok = true;
            break;
        case kSoftwareList:
            state = softwareList();
            break;
        case kClose:
            PutItem(link::ToExchange::kProcedureClose, kEmptyItem, 0);
            if (m_job.record) {
                m_job.record->error.clear();
                m_job.record->ok = true;
            }
            state = kDone;
            break;
        case kToLoader:
            state = toLoader();
            break;
        case kJob2Close:
            showStatus(kLoaderText);
            PutItem(link::ToExchange::kJob2Close, kEmptyItem, 0);
            m_device->Close();
            m_image.close();
            state = kDone;
            break;
        case kCountdown:
            state = countdown();
            break;
        default:
            state = kFailed;
        }
    }
    // The pointer is cleared before its owner frees the Profile, so it does not outlive the
    // object.
    setDescriptor(nullptr);
    m_ownDescriptor.reset();
    m_ended = true;
    if (incoming && m_job.record) {
        LogfileEntry &r = *m_job.record;
        r.classNumber = m_rec1[29];
        // The module bytes are record bytes 3 to 22. Without a third record the entry keeps the
        // modules it had.
        if (m_haveRec3)
            std::memcpy(r.modules, m_rec3 + 3, sizeof r.modules);
        if (state == 1) {
            // Areas taken before do not make an unfinished update a success.
            r.ok = false;
            r.error = QString::fromUtf8(LogfileEntry::kIncomplete);
        }
        // The entry is handed over before the raises below, so an incoming call that ends in
        // either of them is logged too.
        if (m_job.writeRecord)
            m_job.writeRecord(r);
    }
    if (state == kFailed)
        raise(ErrorCode::kImage, text(kFailedText));
    // An area the exchange did not take must not pass as a finished job.
    if (state == 1)
        raise(ErrorCode::kImage, text(kAreaNotConfirmed));
}

int TFlashTransfer::firstRecord(const uint8_t *item)
{
    // The copy is filled up with zeros, so the fixed positions 10, 29 and 31 read later are
    // defined even for a short item.
    copyRecord(item, m_rec1, sizeof m_rec1);
    for (const QString &line : firstRecordLines(m_rec1, texts()))
        log(line);
    SendAcknowledge(link::ToExchange::kInfoRequest, kEmptyItem);
    return kSecondRecord;
}

int TFlashTransfer::secondRecord(const uint8_t *item)
{
    copyRecord(item, m_rec2, sizeof m_rec2);
    // The flag belongs to this round only: an older third record must not pass for a current one
    // when this round brings none.
    m_haveRec3 = false;
    for (const QString &line : secondRecordLines(m_rec2))
        log(line);
    // With byte 1 below 3 no third record is requested; waiting for one would stall the procedure.
    if (m_rec2[1] < 3)
        return kDecide;
    SendAcknowledge(link::ToExchange::kInfoRequest, kEmptyItem);
    return kThirdRecord;
}

int TFlashTransfer::thirdRecord(const uint8_t *item)
{
    copyRecord(item, m_rec3, sizeof m_rec3);
    m_haveRec3 = true;
    for (const QString &line : thirdRecordLines(m_rec3))
        log(line);
    // On an incoming call decide() loads the descriptor after this record, so the pointer may
    // still be null here.
    if (m_descriptor && layoutRefuses(m_rec3, m_descriptor->GetInt("INFO", "checklayout02", 0), m_job.type)) {
        if (m_job.prompt)
            m_job.prompt->message(QStringLiteral("ZQ-Flash"),
                QStringLiteral("This PBX cannot be updated using this flash file"), UserPrompt::Icon::Information,
                UserPrompt::Buttons::Ok);
        log(QStringLiteral("*** Abort!"));
        return kFailed;
    }
    return kDecide;
}

// Keeps a candidate in next that later tests may override or cut short, so the order of the tests
// matters. Example: an outgoing job of type 3 with byte 10 equal to 1 and class 0 first gets
// kToLoader, but leaves with kClose.
int TFlashTransfer::decide(bool incoming)
{
    const int requested = m_rec1[29];
    const bool mainActive = m_rec1[10] == 1;
    int next = kBeginArea;
    if (requested == 1) {
        log(QStringLiteral("*** Requests available software! ***"));
        next = kSoftwareList;
    } else if (incoming) {
        // For type "X" and class 5 the key is "X_CLASS_5". A key the table lacks yields an empty
        // text, which then goes through descriptorName like any other.
        const QByteArray key = m_job.pbxType + "_CLASS_" + QByteArray::number(requested);
        const QString file = m_job.software ? QString::fromLocal8Bit(m_job.software->Get(key)) : QString();
        m_job.descriptorPath = descriptorPath(m_job.programFolder, descriptorName(file));
        log(QStringLiteral("*** Selected fwd file: %1").arg(descriptorName(file)));
        if (!readDescriptor(m_job.descriptorPath)) {
            log(QStringLiteral("Error reading fwd file!"));
            return kFailed;
        }
        if (m_descriptor->GetString("INFO", "valid").isEmpty()
            && m_descriptor->GetString("INFO", "valid_ext").isEmpty()) {
            log(QStringLiteral("Invalid fwd file!"));
            return kFailed;
        }
        m_job.descriptorForm = descriptorForm(*m_descriptor);
        if (m_job.descriptorForm > 2)
            raise(kBadDescriptorForm, QString());
    }
    if (mainActive && next == kBeginArea) {
        // A loader that still reports the main program would be switched
        // and counted down for ever.
        if (m_switchedThisArea) {
            log(QStringLiteral("*** Main program still active after the switch to the loader!"));
            return kFailed;
        }
        next = kToLoader;
    }
    if (requested != 1 && m_descriptor) {
        // Without a checksum on both sides nothing is known to be current.
        const QByteArray ours = m_descriptor->GetString("INFO", "checksum").trimmed();
        bool ok = false;
        const int sum = ours.toInt(&ok, 16);
        // The descriptor holds the sum as hexadecimal text, the record as two bytes, low one
        // first: "1A2B" matches 2B at byte 52 and 1A at byte 53. Only an incoming call with class
        // 0 stops here; other jobs go on even when the sums are equal.
        if (ok && m_rec2[1] >= 1 && sum == recordWord(m_rec2, 52) && requested == 0 && incoming) {
            const uint8_t item[] = { 1, 1 };
            if (m_haveRec3 && m_rec3[1] >= 3)
                PutItem(link::ToExchange::kUpToDate, item, 0);
            else
                SendAcknowledge(link::ToExchange::kUpToDate, item);
            log(QStringLiteral("Main Checksum == FWD Checksum. Abort!"));
            if (m_job.record)
                m_job.record->error = QString::fromUtf8(LogfileEntry::kCurrent);
            return kDone;
        }
    }
    // A job of type 2 leaves here whatever next holds, so it never reaches the area steps.
    if (m_job.type == 2) {
        if (m_rec1[10] == 0 && (m_rec1[31] == 2 || m_rec1[31] == 3)) {
            log(text(kJob2FinishText));
            return kClose;
        }
        log(text(kJob2CloseText));
        return kJob2Close;
    }
    if (m_job.type == 3 && next != kSoftwareList)
        return kClose;
    return next;
}

// Opens the image of the current area, announces it with its page count and lets the reply choose
// between download and skip. m_fileIndex counts from 1 but the descriptor's keys from 0, so the
// first area reads "area0".
int TFlashTransfer::beginArea()
{
    const int count = m_descriptor->GetInt("INFO", "binfiles", 0);
    if (count < 1)
        raise(ErrorCode::kImage, QStringLiteral("binfiles %1").arg(count));
    const Profile *ini = m_device->profile();
    SetSpeed(ini ? ini->text("Port", "speed", QStringLiteral("9600")) : QStringLiteral("9600"),
        ini ? ini->GetInt("Port", "speedV", 1) : 1);

    AreaBegin area;
    if (!readAreaLine(*m_descriptor, m_fileIndex - 1, m_job.descriptorForm, clock().date(), &area)) {
        // Named by its key: an empty name would read as an unnamed file.
        raise(ErrorCode::kImage,
            fillText(text(kImageText), { QString::fromLocal8Bit(area.key + '=' + area.line).trimmed() }));
    }
    const QString file = QString::fromLocal8Bit(area.file);
    OpenImage(ImagePath(area.file));
    // Checked before the pages are counted, so that the count fits its byte: 255 pages are
    // 16711680 bytes.
    if (m_imageSize > kMaxImage) {
        m_image.close();
        raise(ErrorCode::kImage, fillText(text(kImageText), { file }));
    }
    // Rounds up to whole pages: 65536 bytes make 1 page, 65537 make 2.
    const int pages = static_cast<int>((m_imageSize + 65535) / 65536);
    area.setPages(pages);
    m_areaFile = file;

    log(fillText(text(kImageLine), { m_areaFile }));
    log(fillText(text(kPagesLine), { QString::number(pages) }));
    // Cancelling is locked only while the begin frame goes out and is possible again during the
    // wait for the reply.
    if (m_status)
        m_status->enableCancel(false);
    showStatus(kAreaBeginText);
    SendAcknowledge(area.type, area.item);
    if (m_status)
        m_status->enableCancel(true);

    const uint8_t *reply = nullptr;
    // Only kSkipArea skips; any other reply type leads to the download.
    if (ReceiveItem(&reply) != link::FromExchange::kSkipArea)
        return kDownload;
    // Compared before the index moves on: with 3 areas, index 3 is the last and then becomes 4.
    const bool last = m_fileIndex == count;
    PutItem(last ? link::ToExchange::kLastAreaEnd : link::ToExchange::kAreaEnd, kEmptyItem, 0);
    m_image.close();
    ++m_fileIndex;
    // The next area may need its own switch to the loader, so the guard in decide() is released.
    m_switchedThisArea = false;
    log(QStringLiteral("Skipped!"));
    return last ? kDone : kRequest;
}

// Sends the image that beginArea() left open. The result 1 means the exchange did not confirm it,
// which ends the loop and raises an error.
int TFlashTransfer::download()
{
    const int count = m_descriptor->GetInt("INFO", "binfiles", 0);
    // The copies of a large block would not fit the link's copy buffer.
    const Profile *ini = m_device->profile();
    // A missing block size counts as 4096, so on ISDN the repeat mode is set to 0 unless a smaller
    // size is configured.
    if (m_device->Type() == TCommDevice::kIsdn && (ini ? ini->GetInt("Port", "blocksize", 4096) : 4096) >= 4096)
        m_device->SetRepeatMode(0);
    if (m_status)
        m_status->setText(fillText(text(kDownloadText), { m_areaFile }));
    const bool last = m_fileIndex == count;
    const bool confirmed = Download(last);
    m_image.close();
    ++m_fileIndex;
    m_switchedThisArea = false;
    if (!confirmed)
        return 1;
    return last ? kDone : kRequest;
}

// Answers a request for class 1 with the list for this exchange type, then closes the procedure. A
// missing table gives an empty list with count 0.
int TFlashTransfer::softwareList()
{
    QByteArray list = m_job.software ? m_job.software->Get(m_job.pbxType + "_LIST") : QByteArray();
    int count = m_job.software ? m_job.software->GetInt(m_job.pbxType + "_COUNT") : 0;
    // The length byte also covers the count byte, so 254 bytes of text bring it to its maximum of
    // 255.
    if (list.size() > 254) {
        // Cut after the last whole entry that fits the one length byte.
        int cut = list.lastIndexOf('\t', 253);
        // Without a tab in the first 254 bytes cut is -1: the whole list is dropped and its
        // entries are taken off the count.
        int dropped = 0;
        // Empty pieces do not count: "a\tb\t" splits into three, the last one empty, and counts as
        // 2.
        for (const QByteArray &entry : list.mid(cut + 1).split('\t'))
            dropped += entry.isEmpty() ? 0 : 1;
        list.truncate(cut + 1);
        count = std::max(0, count - dropped);
        log(QStringLiteral("Software list cut to %1 entries").arg(count));
    }
    uint8_t item[256] = {};
    // A list of 10 bytes gives 11 here. The longest, 254 bytes after the two leading ones, fills
    // the 256-byte buffer exactly.
    item[0] = static_cast<uint8_t>(list.size() + 1);
    item[1] = static_cast<uint8_t>(count);
    std::memcpy(item + 2, list.constData(), static_cast<std::size_t>(list.size()));
    PutItem(link::ToExchange::kSoftwareList, item, 0);
    return kClose;
}

// Sends the switch command and closes the line at once; countdown() opens it again when the
// deadline has passed.
int TFlashTransfer::toLoader()
{
    log(QStringLiteral("Main->Loader..."));
    showStatus(kLoaderText);
    PutItem(link::ToExchange::kToLoader, kEmptyItem, 0);
    m_device->Close();
    m_image.close();
    m_switchedThisArea = true;
    const int seconds = m_descriptor ? m_descriptor->GetInt("INFO", "countdown", 20) : 20;
    // Widened before the multiplication, so a large countdown value cannot overflow int.
    m_deadline = m_device->waitContext()->now() + qint64(seconds) * 1000;
    // No remaining time is ever -1, so the first pass always shows its number.
    m_shownSeconds = -1;
    return kCountdown;
}

// Does one short step per pass of the state loop and returns its own state until the deadline,
// which keeps cancelling possible. Then it logs in again and goes to kStart, so an outgoing job
// also reads its descriptor anew.
int TFlashTransfer::countdown()
{
    checkCancel();
    WaitContext *wait = m_device->waitContext();
    const qint64 now = wait->now();
    if (now >= m_deadline) {
        reloginFlag = 1;
        Open();
        ExchangeInfo scratch; // the job keeps the main program's values
        Login(kLoginCommand, &scratch, m_job.accessCode);
        return kStart;
    }
    // Rounds up, so 19001 ms show as 20 and the last millisecond still as 1, not 0.
    const int left = static_cast<int>((m_deadline - now + 999) / 1000);
    if (left != m_shownSeconds) {
        m_shownSeconds = left;
        if (m_status)
            m_status->setText(fillText(text(kCountdownText), { QString::number(left) }));
    }
    Wait(countdownStep);
    return kCountdown;
}

} // namespace zq::flash
