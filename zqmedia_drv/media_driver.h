// The media comm driver's core: the device record, the data path (receive
// scanner, send ring, keep-alive), the CAPI application (registration,
// receive thread, call control) and the entry points with the device
// callbacks. One driver per process image: the plug-ins zqmedia_capi and
// zqmedia_usb each carry one, and the tests link the core directly.
//
// Locks: the driver lock (table, slots, registration, reasons) is taken
// before a device's lock (its send ring). The receive thread calls
// report_data and report_result with no lock held, the device pinned so that
// destroy waits for it.
#pragma once

#include "zqmedia_host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>

namespace zq::media {

// What tells the two plug-ins apart.
struct Flavour
{
    const char *driverName; // returned by comm_driver_enter
    const char *prefix; // of the lines of registration, connect, write...
    const char *libraryName; // the Windows name of the CAPI library
};
extern const Flavour kCapiFlavour;
extern const Flavour kUsbFlavour;

// Time as the driver sees it; the tests replace both.
struct Clock
{
    // Seconds for the keep-alive interval.
    int64_t (*nowSeconds)() = nullptr;
    // One step of the connect, disconnect and write waits (a second).
    std::chrono::milliseconds waitStep { 1000 };
};
void setClock(const Clock &clock);
const Clock &clock();

inline constexpr int kBlockSize = 512;
inline constexpr int kRingEntries = 8;
inline constexpr int kRingLimit = 7; // entries queued at most (the CAPI registration's data blocks)
inline constexpr int kConnections = 8;
inline constexpr int kSlots = 2;
inline constexpr int kWaitSteps = 29;
inline constexpr int kKeepAliveSeconds = 60;

// The 24-byte keep-alive link packet.
extern const unsigned char kKeepAlivePacket[24];

// Connection states.
enum ConnectionState {
    Disconnected = 0,
    D_ConnectPending = 1,
    D_Connected = 2,
    B_ConnectPending = 3,
    Connected = 4,
    B_DisconnectPending = 5,
    D_DisconnectPending = 6,
};
const char *stateName(int state);

// Reason word -> result class for the host.
int reason_to_result(unsigned reason);

// The receive scanner of one device; kept across data blocks.
struct Scanner
{
    int state = 0; // 0 idle, 1 after 03, 2 after 03 02, 3 inside a packet, 4 complete
    int count = 0;
    unsigned char packet[kBlockSize];
    unsigned char leading = 0; // the byte after 03 02
    unsigned char lastByte = 0; // the last byte before the closing 0D
};

struct SendEntry
{
    unsigned char data[kBlockSize];
    uint16_t length = 0;
    bool submitted = false;
};

// The host mutex as a lockable, so that a condition can wait on it.
struct HostLock
{
    sthread_mutex mutex = nullptr;
    void lock() { sthread_mutex_lock(mutex); }
    void unlock() { sthread_mutex_unlock(mutex); }
};

// The driver's record per device.
struct capi_device
{
    HostLock lock; // guards the ring
    SendEntry ring[kRingEntries];
    int writeIndex = 0;
    int readIndex = 0;
    int count = 0;
    std::atomic<int> connectionIndex { -1 };
    std::atomic<int> deviceState { -1 };
    cdev *host = nullptr;
    Scanner scanner;
    std::atomic<int> ready { 0 };
    int bChannel = 0;
    std::atomic<int64_t> lastWriteTime { 0 };

    // Under the driver lock: the slot held from open to close (-1: none),
    // the receive thread's pins, the reason of the last connection.
    int slot = -1;
    int pins = 0;
    unsigned reason = 0;
    std::condition_variable_any ringChanged; // with lock
};

// Driver lifetime: the three exports' work.
const char *driverEnter(const Flavour &flavour);
int driverLeave();
cdev *cdev_capi_new(void *hostA, const char *channel, void *hostB, void *hostC);

// The device callbacks.
void cdev_capi_destroy(cdev *device);
int cdev_capi_open(cdev *device);
int cdev_capi_close(cdev *device);
int cdev_capi_connect(cdev *device, const char *number);
int cdev_capi_disconnect(cdev *device);
int cdev_capi_write(cdev *device, int length, const unsigned char *bytes);
int keep_alive_func(cdev *device);

// Data path pieces that the CAPI layer calls (receive thread).
// Scans one received data block of the device's connection.
void scanBlock(capi_device *device, int slot, int connection, const unsigned char *bytes, int length, unsigned handle);
// Releases the oldest submitted entry on a data confirmation with info 0.
void releaseEntry(capi_device *device, int slot, int connection, unsigned handle, unsigned info);
// The block of one packet (length 1 to 512): on a B-channel as many whole
// copies as fit, then zeros up to 512 bytes; else the packet once. Returns
// the block's length.
int buildBlock(bool bChannel, const unsigned char *bytes, int length, unsigned char *block);
// Empties the ring under its lock and wakes a waiting writer.
void emptyRing(capi_device *device);
// Submits every queued entry not yet submitted; the device's lock is held.
int send_pending(capi_device *device);

// The CAPI layer (media_capi.cpp).
int capi_module_enter();
void capi_module_leave();
int channel_connect_func(capi_device *device, const char *number);
int channel_disconnect_func(capi_device *device);
bool connectionIsConnected(int connection);
// Sends one DATA_B3_REQ; 0 or CAPI's error word.
unsigned sendData(int connection, const unsigned char *bytes, int length, unsigned handle);
bool isRegistered();
// Slots: take the first free one / give it up (driver lock inside).
bool takeSlot(capi_device *device);
bool freeSlot(capi_device *device);
// Waits until the receive thread holds no pin on the device and detaches it.
void forgetDevice(capi_device *device);
// Handles one raw CAPI message as the receive thread does.
void dispatchMessage(const unsigned char *message);

// For tests and fuzzing: puts a connection entry in place as its
// confirmations would (device may be null), or clears the table.
void placeConnection(int connection, int plci, int ncci, int state, capi_device *device);
void clearConnections();

// Logging: the flavour's prefix for its groups of lines, "capi: " for the
// scanner, state changes and sent blocks.
const Flavour &flavour();
void setFlavour(const Flavour &flavour);
// The marker of the swiz remote mode: a shorter high layer code on B-channel calls.
void setSwiz(bool on);
// Lines of the CAPI message layer go to standard output.
void printDiagnostic(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace zq::media
