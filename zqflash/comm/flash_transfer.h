// The block download of an update: TFlashTransfer sends an area's image in
// data blocks, each answered before the next goes out, closes the area with
// its end frame and reads the verdict; before each area it switches the
// serial line's speed (or, on ISDN, sets the block sizes). The update
// procedure of the jobs builds on this class and calls these steps.
#pragma once

#include "zqflash/comm/comm_transfer.h"
#include "zqflash/comm/logfile_entry.h"

#include "zqflash/core/cvariables.h"

#include <QFile>

#include <functional>

namespace zq::flash {

// What a job hands the update procedure.
struct UpdateJob
{
    int type = 1; // 1 update, 2, 3
    QString programFolder; // image names are relative to it
    QString descriptorPath; // the descriptor chosen in the window
    quint32 descriptorSeed = 0; // 0: a plain descriptor
    int descriptorForm = 0; // fv of [INFO]
    QByteArray pbxType; // names the software table's keys
    const SharedCfg *software = nullptr; // may be null
    UserPrompt *prompt = nullptr; // may be null
    int accessCode = TCommTransfer::kNoCode; // of the relogin after the loader switch
    // An incoming call's record (null otherwise), filled while the procedure
    // runs and handed to writeRecord when it reaches its end.
    LogfileEntry *record = nullptr;
    std::function<void(const LogfileEntry &)> writeRecord;
};

// A descriptor file cut at its last "." with ".fwd" appended; empty
// without a ".".
QString descriptorName(const QString &file);
// Where a descriptor file lies: "\" read as "/", a relative name below the
// program folder.
QString descriptorPath(const QString &programFolder, const QString &file);
// The form of a descriptor's area lines: [INFO] fv with a valid_ext list,
// 0 with a valid list. Above 2 the descriptor is unusable (error 28).
int descriptorForm(const Profile &descriptor);

class TFlashTransfer : public TCommTransfer
{
public:
    static constexpr int kCapacity = 8242;
    static constexpr int kMaxBlock = 8334; // a frame of n + 8 bytes fits the wire buffer
    static constexpr int kSerialBlock = 4096;
    static constexpr int kTimeoutBlock = 64;
    static constexpr int kMaxRepeats = 4; // of a block or the end step, in a row

    // log: the main window's log list (may be null); descriptor: the area's
    // firmware descriptor, read for [INFO] blocksize (may be null).
    TFlashTransfer(std::unique_ptr<TCommDevice> device, StatusSink *status, const TextTable *texts, LogSink *log);

    void setDescriptor(const Profile *descriptor) { m_descriptor = descriptor; }
    void setJob(const UpdateJob &job) { m_job = job; }
    const UpdateJob &job() const { return m_job; }

    // Runs one job on the logged-in exchange; returns 1. On an error it
    // sends 0x03 and passes the error on; the device is closed either way.
    int Run(bool incoming);
    void UpdateProcedure(bool incoming);
    // The path of an area line's image name, relative to the program
    // folder; 1004 (text 6004 and the name) for absolute names and "..".
    QString ImagePath(const QByteArray &file) const;
    // The wait of one countdown step, in ms (tests shorten it).
    int countdownStep = 1000;
    // Opens the area's image; 1004 (text 6004 and the file) when it cannot.
    void OpenImage(const QString &path);
    qint64 imageSize() const { return m_imageSize; }

    // Sends the open image and closes the area; true when the exchange
    // confirms it.
    bool Download(bool lastArea);
    // True when the block of n bytes was taken, false when it goes again.
    bool SendBuffer(int n);
    // Fills the data-block frame of the next n image bytes in the wire
    // buffer; returns its length.
    int BuildBlock(int n);
    static uint16_t BlockSum(const uint8_t *data, std::size_t size);
    // Prepares line and block sizes for an area.
    void SetSpeed(const QString &speedText, int speedIndex);
    // Waits while the device polls.
    void Wait(int ms);

    int currentBlockSize = kSerialBlock;
    int maxBlockSize = kSerialBlock;
    quint16 confirmWord = 0;
    // The pause between closing and reopening at the new speed.
    int switchPause = 1000;

    // True once the procedure reached its end (done, an area not confirmed
    // or its error state), whatever it raised then.
    bool procedureEnded() const { return m_ended; }

    // Progress of the area being sent.
    int blockNumber() const { return m_blockNumber; }
    qint64 bytesSent() const { return m_bytesSent; }
    qint64 blockPosition() const { return m_blockPosition; }

private:
    enum State {
        kDone = 0,
        kFailed = 4,
        kStart = 5,
        kRequest = 6,
        kBeginArea = 7,
        kSoftwareList = 8,
        kFirstRecord = 9,
        kSecondRecord = 10,
        kThirdRecord = 11,
        kDecide = 12,
        kClose = 13,
        kToLoader = 14,
        kJob2Close = 15,
        kCountdown = 16,
        kDownload = 17,
    };
    void log(const QString &line) const;
    int firstRecord(const uint8_t *item);
    int secondRecord(const uint8_t *item);
    int thirdRecord(const uint8_t *item);
    int decide(bool incoming);
    int beginArea();
    int download();
    int softwareList();
    int toLoader();
    int countdown();
    bool readDescriptor(const QString &path);
    void checkBlockSizes() const;

    LogSink *m_log;
    const Profile *m_descriptor = nullptr;
    QFile m_image;
    qint64 m_imageSize = 0;
    int m_blockNumber = 0;
    qint64 m_bytesSent = 0;
    qint64 m_blockPosition = 0;
    int m_failedInARow = 0;

    UpdateJob m_job;
    std::unique_ptr<Profile> m_ownDescriptor;
    uint8_t m_rec1[61] = {};
    uint8_t m_rec2[76] = {};
    uint8_t m_rec3[49] = {};
    bool m_haveRec3 = false;
    int m_fileIndex = 1;
    int m_areaCount = 0;
    bool m_switchedThisArea = false;
    qint64 m_deadline = 0;
    int m_shownSeconds = -1;
    QString m_areaFile;
    bool m_ended = false;
};

} // namespace zq::flash
