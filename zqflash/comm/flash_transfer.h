// The block download of an update: TFlashTransfer sends an area's image in
// data blocks, each answered before the next goes out, closes the area with
// its end frame and reads the verdict; before each area it switches the
// serial line's speed (or, on ISDN, sets the block sizes). The update
// procedure of the jobs builds on this class and calls these steps.
#pragma once

#include "zqflash/comm/comm_transfer.h"

#include <QFile>

namespace zq::flash {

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

    // Progress of the area being sent.
    int blockNumber() const { return m_blockNumber; }
    qint64 bytesSent() const { return m_bytesSent; }
    qint64 blockPosition() const { return m_blockPosition; }

private:
    void log(const QString &line) const;
    void checkBlockSizes() const;

    LogSink *m_log;
    const Profile *m_descriptor = nullptr;
    QFile m_image;
    qint64 m_imageSize = 0;
    int m_blockNumber = 0;
    qint64 m_bytesSent = 0;
    qint64 m_blockPosition = 0;
    int m_failedInARow = 0;
};

} // namespace zq::flash
