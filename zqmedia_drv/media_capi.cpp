// The driver's CAPI 2.0 application: registration and release, the receive
// thread, the connection table with its states, the connect requests of a
// B-channel data call and an X.31 packet call, the handling of every
// confirmation and indication, and the device-level connect and disconnect
// with their waits. Messages are built and read with libcapi20's conversion
// around the loaded library's put and get (libcapi20's own put and get would
// talk to libcapi20's CAPI, not the loaded one).
#include "media_driver.h"

#include "platform/capi.h"
#include "platform/library_table.h"

#include <capiutils.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace zq::media {

// The library name matters only until a library has been loaded, because RegisterCAPI keeps a
// loaded one. The prefix follows a change of flavour at once.
const Flavour kCapiFlavour { "capi", "capi: ", "capi2032.dll" };
const Flavour kUsbFlavour { "usb", "usb: ", "zq2032.dll" };

namespace {

// CAPI commands and subcommands the driver sends or reads.
enum : unsigned {
    // Commands and subcommands share values here: 0x82 is both kConnectB3 and kInd, 0x80 both
    // kFacility and kReq. The compiler does not notice a swap, so mind the order of the arguments.
    kAlert = 0x01,
    kConnect = 0x02,
    kConnectActive = 0x03,
    kDisconnect = 0x04,
    kListen = 0x05,
    kInfo = 0x08,
    kFacility = 0x80,
    kConnectB3 = 0x82,
    kConnectB3Active = 0x83,
    kDisconnectB3 = 0x84,
    kDataB3 = 0x86,
    kResetB3 = 0x87,
    kConnectB3T90Active = 0x88,
    kReq = 0x80,
    kConf = 0x81,
    kInd = 0x82,
    kResp = 0x83,
};

constexpr unsigned kInfoQueueEmpty = 0x1104;
// Also returned by connectRequest when the table is full, so the caller handles that like an error
// from CAPI.
constexpr unsigned kInfoDeviceRemoved = 0x1108;
// Disconnect_h returns this for a connection it cannot clear; being non-zero, it reads as an error
// to its caller.
constexpr unsigned kNoConnection = 0xFFFF;
constexpr unsigned kMaxMessage = 3072;

// Every received message is decoded from here: the bytes past the message
// stay zero, so that structure lengths read by the conversion never leave
// the buffer (each length is at most 0xFFFF).
constexpr std::size_t kDecodeRoom = kMaxMessage + 0x10000 + 1024;

// One call. Its index in the table is the connection number used throughout and the message number
// of its CONNECT_REQ. The entries belong to the driver lock; ncci and state are atomic because
// sendData and connectionIsConnected read them without it.
struct Connection
{
    bool inUse = false;
    // -1 until CONNECT_CONF brings the PLCI; the NCCI likewise stays -1 until the B3 connection
    // has one.
    int plci = -1;
    std::atomic<int> ncci { -1 };
    int controller = 0;
    std::atomic<int> state { Disconnected };
    // Non-zero when this side has to take the next step: CONNECT_B3_REQ after the call becomes
    // active, or DISCONNECT_REQ after the B3 connection has gone. It is cleared once Connected is
    // reached and set again by a disconnect of ours.
    int outgoing = 0;
    // The first byte is the length of what follows, as CAPI structures want it.
    unsigned char called[40] = {};
    unsigned char calling[40] = {};
    // Ours: the connection's own reason, a CONNECT_CONF still awaited, a
    // clearing owed once the PLCI is known.
    unsigned reason = 0;
    bool connectPending = false;
    bool clearOnConf = false;
};

// One receive thread with its own termination event.
struct ReceiveThread
{
    sthread_thread thread = nullptr;
    sthread_event done = nullptr;
    std::atomic<bool> leaving { false };
    // Passed to fatal_capi_error, which ignores a thread whose registration is no longer the
    // current one.
    unsigned registration = 0;
};

// report_result calls owed once the driver lock is given up; the devices
// stay pinned until then.
struct Reports
{
    capi_device *devices[kSlots] = {};
    int count = 0;
    // Log lines made under the lock, for the host once it is given up.
    static constexpr int kLines = 24;
    char lines[kLines][200];
    int lineCount = 0;
};

// A log line for later; past the room, at once.
void note(Reports &reports, const char *format, ...) __attribute__((format(printf, 2, 3)));
void note(Reports &reports, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (reports.lineCount < Reports::kLines) {
        std::vsnprintf(reports.lines[reports.lineCount++], sizeof reports.lines[0], format, args);
    } else {
        char line[200];
        std::vsnprintf(line, sizeof line, format, args);
        log_printf(logger, 1, "%s", line);
    }
    va_end(args);
}

// What handling one message leaves for after the message is given back: the
// reports, and a data block (copied) to scan for a pinned device.
struct Outcome
{
    Reports reports;
    // Set together with a pin on the device, which finish gives back after the scan. The slot and
    // connection below are those at the time of receipt, since the device may lose them before the
    // scan begins.
    capi_device *scanDevice = nullptr;
    int slot = -1;
    int connection = -1;
    int length = 0;
    unsigned handle = 0;
};

// Every call of the library with the application id passes the gate; a
// release closes it and waits for the calls in flight, so that nothing uses
// the application after its release (nor the messages it handed out).
class CapiGate
{
public:
    // Each true has to be matched by one leave, or the next release waits for ever.
    bool enter()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closed)
            return false;
        ++m_users;
        return true;
    }
    void leave()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (--m_users == 0)
            m_idle.notify_all();
    }
    // A thread that is itself inside the gate must not call this, as it would wait for its own
    // leave. The receive thread therefore leaves before it reports a fatal error.
    void closeAndWait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_closed = true;
        m_idle.wait(guard, [this] { return m_users == 0; });
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closed = false;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_idle;
    int m_users = 0;
    // Closed until the first registration, so an early put is turned away with an error.
    bool m_closed = true;
};

// The receive thread waits at most this long at a time, so that a release
// need not wait longer for it to let go of the application.
constexpr long kReceiveWaitMicroseconds = 50000;

struct Driver
{
    // Where several locks are needed, registering is taken before this one and a device's own ring
    // lock after it, as capi_module_leave does.
    std::mutex lock; // table, slots, registration, reasons
    std::condition_variable stateChanged; // device states, pins
    std::mutex registering; // enter, leave and re-registration one at a time
    std::atomic<bool> registered { false };
    std::atomic<unsigned> applId { 0 };
    // Callers remember this number before a step that can fail, so that a late error cannot bring
    // down a newer registration.
    unsigned registration = 0; // counts registrations
    unsigned fatalDone = 0; // the registration whose fatal error was handled
    std::atomic<bool> swiz { false };
    Connection table[kConnections];
    capi_device *slots[kSlots] = {};
    int controllers = 0;
    int bChannels[256] = {};
    ReceiveThread *thread = nullptr;
    zq::platform::CapiLibrary library;
    std::atomic<const Flavour *> flavour { &kCapiFlavour };
    // The decoded message keeps pointers into this buffer, so it is valid only until the next
    // message is decoded.
    unsigned char decodeBuffer[kDecodeRoom] = {};
    unsigned decodeUsed = 0;
    // A block's length is a 16-bit value, so the largest one, 65535 bytes, fits.
    unsigned char received[0x10000] = {}; // the data block being scanned
    CapiGate gate;
    // The receive thread while it handles a message inside the gate.
    std::atomic<std::thread::id> handling {};
};

Driver &driver()
{
    static Driver d;
    return d;
}

const char *prefix() { return driver().flavour.load()->prefix; }

// Also what put returns by itself when no library is loaded or the gate is closed, so callers need
// just one error path.
constexpr unsigned kIllegalApplication = 0x1101;

// Encodes the message and hands it to the loaded library; returns 0 or an error word. It does not
// take the driver lock, so it can be called with that lock held.
unsigned put(_cmsg &message)
{
    unsigned char buffer[kMaxMessage];
    capi_cmsg2message(&message, buffer);
    Driver &drv = driver();
    auto *putMessage = drv.library.entry().capi20_put_message;
    if (!putMessage)
        return kIllegalApplication;
    // The receive thread answers the message in hand from inside the gate: a
    // release waits for it, so the answer still goes out.
    const bool inGate = drv.handling.load() == std::this_thread::get_id();
    // Other threads enter for the length of this one call. When a release has begun they get the
    // error without touching the library.
    if (!inGate && !drv.gate.enter())
        return kIllegalApplication;
    const unsigned error = putMessage(drv.applId.load(), buffer);
    if (!inGate)
        drv.gate.leave();
    return error;
}

// Clears the whole message first, so fields that a caller does not set go out as zero or empty.
// The two defaults have to follow the clearing; connectRequest replaces them where it supplies the
// details itself.
void header(_cmsg &message, unsigned command, unsigned subcommand, unsigned number, unsigned address)
{
    std::memset(&message, 0, sizeof message);
    capi_cmsg_header(&message, static_cast<unsigned>(driver().applId.load()), static_cast<_cbyte>(command),
        static_cast<_cbyte>(subcommand), static_cast<_cword>(number), address);
    message.BProtocol = CAPI_DEFAULT;
    message.AdditionalInfo = CAPI_DEFAULT;
}

// For responses that carry nothing beyond the header and address.
unsigned answer(unsigned command, unsigned number, unsigned address)
{
    _cmsg m;
    header(m, command, kResp, number, address);
    return put(m);
}

// The driver lock is held by the callers. Entries whose CONNECT_CONF is outstanding have PLCI -1
// and so match no real address.
int entryByPlci(int plci)
{
    for (int i = 0; i < kConnections; ++i) {
        if (driver().table[i].inUse && driver().table[i].plci == plci)
            return i;
    }
    return -1;
}

int entryByNcci(int ncci)
{
    for (int i = 0; i < kConnections; ++i) {
        if (driver().table[i].inUse && driver().table[i].ncci.load() == ncci)
            return i;
    }
    return -1;
}

// Null is a normal result: after a connect or disconnect was given up, the entry lives on without
// a device until CAPI ends the call. Driver lock held.
capi_device *deviceOf(int connection)
{
    if (connection < 0)
        return nullptr;
    for (capi_device *d : driver().slots) {
        if (d && d->connectionIndex.load() == connection)
            return d;
    }
    return nullptr;
}

// Takes the driver lock itself, so it must not be called with it held. The wake-up serves
// forgetDevice and channel_connect_func, which wait for the pins to reach 0.
void unpin(capi_device *device)
{
    std::lock_guard<std::mutex> guard(driver().lock);
    --device->pins;
    driver().stateChanged.notify_all();
}

void flushLines(Reports &reports)
{
    for (int i = 0; i < reports.lineCount; ++i)
        log_printf(logger, 1, "%s", reports.lines[i]);
    // Set back so that a later deliver of the same reports does not log the lines twice.
    reports.lineCount = 0;
}

// The noted lines, then the report_result calls. No lock held.
void deliver(Reports &reports)
{
    flushLines(reports);
    // Waiters wake after the state change lines are in the log.
    driver().stateChanged.notify_all();
    for (int i = 0; i < reports.count; ++i) {
        capi_device *d = reports.devices[i];
        // The pin taken in state_change keeps forgetDevice waiting until this host call has
        // returned.
        report_result(d->host->report_handle, 'D', "unexpected disconnect", 1, 0);
        unpin(d);
    }
    reports.count = 0;
}

// Applies a new connection state to the device that holds the connection.
// Driver lock held.
void state_change(int connection, int state, Reports &reports)
{
    Driver &drv = driver();
    drv.table[connection].state.store(state);
    capi_device *d = deviceOf(connection);
    if (!d) {
        note(reports, "capi: [%i] ***** state change slot %d ID %d: %s *****", -1, -1, connection, stateName(state));
        note(reports, "capi: [%i] state change unexpected!", -1);
        return;
    }
    const int number = d->host->device_number;
    // Copied before the state is stored, because the waiting connect or disconnect reads the
    // reason once it sees the state.
    d->reason = drv.table[connection].reason;
    note(reports, "capi: [%i] ***** state change slot %d ID %d: %s info: %i *****", number, d->slot, connection,
        stateName(state), static_cast<int>(d->reason));
    // Back from Connected to D_Connected means that the B3 connection was lost while the call
    // itself still stands. A device without a B channel tells its host through the error flag.
    if (state == D_Connected && d->deviceState.load() == Connected && !d->bChannel) {
        note(reports, "capi: [%i] setting device->error = 1", number);
        __atomic_store_n(&d->host->error_flag, 1, __ATOMIC_RELAXED);
    }
    if (state == Disconnected) {
        d->connectionIndex.store(-1);
        // The exchange yields the report at most once per connection. channel_disconnect_func
        // clears ready beforehand, so a disconnect the host asked for is not reported as
        // unexpected.
        if (d->ready.exchange(0) && reports.count < kSlots) {
            ++d->pins;
            reports.devices[reports.count++] = d;
        }
        emptyRing(d);
    }
    // Ready as Connected is announced, so the first packets are not dropped.
    if (state == Connected)
        d->ready.store(1);
    // Stored last, so that whoever sees the new state also finds the reason, the index and ready
    // up to date.
    d->deviceState.store(state);
}

// Leaves the reason, the direction and the numbers alone; connectRequest sets those anew when it
// takes the entry. Driver lock held.
void freeEntry(int connection)
{
    Connection &c = driver().table[connection];
    c.inUse = false;
    c.plci = -1;
    c.ncci.store(-1);
    c.state.store(Disconnected);
    c.connectPending = false;
    c.clearOnConf = false;
}

// Closes the gate, waits for the calls in flight, releases. No lock held.
void ReleaseCAPI()
{
    Driver &drv = driver();
    // The calling thread must be outside the gate and must not hold the driver lock: the receive
    // thread may need that lock to finish its message and leave.
    drv.gate.closeAndWait();
    const unsigned error = drv.library.entry().capi20_release(drv.applId.load());
    if (error) {
        printDiagnostic("Error: deregistering the application in function ReleaseCAPI, ");
        printDiagnostic("code: 0x%04X\n", error);
    }
}

// Kills all connections and gives the registration up, once per registration.
void fatal_capi_error(unsigned registration)
{
    Driver &drv = driver();
    Reports reports;
    bool release = false;
    {
        std::lock_guard<std::mutex> guard(drv.lock);
        // Several threads can notice the same failure; the first one handles it, and an error left
        // over from an earlier registration is ignored.
        if (registration != drv.registration || drv.fatalDone == registration)
            return;
        drv.fatalDone = registration;
        note(reports, "%sFatal CAPI error detected", prefix());
        note(reports, "%sKilling all connections", prefix());
        // The table entries stay in use here; the next capi_module_enter frees them.
        for (capi_device *d : drv.slots) {
            if (d && d->connectionIndex.load() >= 0)
                state_change(d->connectionIndex.load(), Disconnected, reports);
        }
        // Devices without a connection get the error flag too, since the registration they would
        // need is gone.
        for (capi_device *d : drv.slots) {
            if (d)
                __atomic_store_n(&d->host->error_flag, 1, __ATOMIC_RELAXED);
        }
        // Whoever turns the flag from true to false does the release, so the application is
        // released once.
        release = drv.registered.exchange(false);
        drv.stateChanged.notify_all();
    }
    // Logged now so that these lines stand before those about the release; deliver then makes just
    // the reports.
    flushLines(reports);
    if (release) {
        ReleaseCAPI();
        log_printf(logger, 1, "%sCAPI released on fatal error", prefix());
    } else {
        log_printf(logger, 1, "%sCAPI not functional", prefix());
    }
    deliver(reports);
}

// Sends the first step of the clearing and returns without waiting for it. Driver lock held. The
// result is 0, CAPI's error word or kNoConnection when there is nothing to clear.
unsigned Disconnect_h(int connection)
{
    Driver &drv = driver();
    if (connection < 0 || connection >= kConnections || !drv.table[connection].inUse) {
        printDiagnostic("Disconnect_h: ConnectionID is invalid\n");
        return kNoConnection;
    }
    Connection &c = drv.table[connection];
    const int state = c.state.load();
    if (state == Disconnected || state == D_DisconnectPending) {
        const capi_device *d = deviceOf(connection);
        printDiagnostic("Disconnect_h: slot %d ID %d is disconnected\n", d ? d->slot : -1, connection);
        return kNoConnection;
    }
    c.outgoing = 1;
    _cmsg m;
    // With a B3 connection that one is cleared first. As outgoing is set, its DISCONNECT_B3_IND
    // then makes handleIndication send the DISCONNECT_REQ for the call.
    if (state == B_ConnectPending || state == Connected) {
        header(m, kDisconnectB3, kReq, 0, static_cast<unsigned>(c.ncci.load()));
    } else {
        header(m, kDisconnect, kReq, 0, static_cast<unsigned>(c.plci));
    }
    return put(m);
}

// Does not mark the entry; the caller sets inUse under the same driver lock, or the next call
// would return the same index.
int allocateEntry()
{
    for (int i = 0; i < kConnections; ++i) {
        if (!driver().table[i].inUse)
            return i;
    }
    return -1;
}

// Takes the first controller with fewer entries in the table than B channels. With two channels
// and two entries on controller 1, the count is 2 and controller 2 is tried next.
int chooseController()
{
    Driver &drv = driver();
    for (int controller = 1; controller <= drv.controllers && controller < 256; ++controller) {
        int used = 0;
        for (const Connection &c : drv.table) {
            if (c.inUse && c.controller == controller)
                ++used;
        }
        if (used < drv.bChannels[controller])
            return controller;
    }
    // With every controller full, controller 1 is asked all the same and CAPI decides about the
    // call.
    return 1;
}

// Allocates an entry and sends its CONNECT_REQ; 0 or CAPI's error word.
// Driver lock held.
unsigned connectRequest(int *connection, bool x31, const char *called, const char *calling)
{
    Driver &drv = driver();
    *connection = allocateEntry();
    if (*connection < 0) {
        printDiagnostic("Error: no available connection identifiers\n");
        return kInfoDeviceRemoved;
    }
    Connection &c = drv.table[*connection];
    freeEntry(*connection);
    std::memset(c.called, 0, sizeof c.called);
    std::memset(c.calling, 0, sizeof c.calling);
    c.outgoing = 0;
    c.reason = 0;
    c.inUse = true;
    c.controller = chooseController();
    c.connectPending = true;
    _cmsg m;
    // The entry's index travels as the message number. CONNECT_CONF returns it, and until the PLCI
    // is known that is the one link between the confirmation and the entry.
    header(m, kConnect, kReq, static_cast<unsigned>(*connection), static_cast<unsigned>(c.controller));
    static const unsigned char kBc[] = { 0x02, 0x88, 0x90 };
    static const unsigned char kHlc[] = { 0x03, 0x91, 0x33, 0xB3 };
    static const unsigned char kHlcSwiz[] = { 0x02, 0x91, 0xB3 };
    static const unsigned char kB2X31[] = { 0x05, 0x0B, 0x00, 0x80, 0x01, 0x00 };
    static const unsigned char kB3X31[] = { 0x10, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 8, 0, 1, 0 };
    static const unsigned char kBChannelX31[] = { 0x02, 0x01, 0x00 };
    static const unsigned char kEmpty[] = { 0x00 };
    // The B protocol is built from the fields set below instead of being left at CAPI's default.
    m.BProtocol = CAPI_COMPOSE;
    if (x31) {
        m.CIPValue = 7;
        m.B1protocol = 0;
        m.B2protocol = 3;
        m.B3protocol = 2;
        m.B2configuration = const_cast<unsigned char *>(kB2X31);
        m.B3configuration = const_cast<unsigned char *>(kB3X31);
        m.AdditionalInfo = CAPI_COMPOSE;
        m.BChannelinformation = const_cast<unsigned char *>(kBChannelX31);
    } else {
        // The numbers have to fit 40 bytes with what precedes them: at most 38 characters for the
        // called one and 37 for the calling one. channel_connect_func passes at most 31.
        const std::size_t calledLength = std::strlen(called);
        const std::size_t callingLength = std::strlen(calling);
        // The length counts the type byte as well: "9997" gives 5, then 0x80, then the four
        // digits.
        c.called[0] = static_cast<unsigned char>(calledLength + 1);
        c.called[1] = 0x80;
        std::memcpy(c.called + 2, called, calledLength);
        // "59" gives length 4 for two leading bytes and two digits. An empty number leaves the
        // length at 0, which is an empty structure.
        if (callingLength) {
            c.calling[0] = static_cast<unsigned char>(callingLength + 2);
            c.calling[1] = 0x00;
            c.calling[2] = 0x80;
            std::memcpy(c.calling + 3, calling, callingLength);
        }
        m.CalledPartyNumber = c.called;
        m.CallingPartyNumber = c.calling;
        // This number goes by its CIP value alone; any other one sends CIP 0 and describes the
        // service with its own BC and HLC.
        if (std::strcmp(called, "9997") == 0) {
            m.CIPValue = 2;
        } else {
            m.CIPValue = 0;
            m.BC = const_cast<unsigned char *>(kBc);
            m.HLC = const_cast<unsigned char *>(drv.swiz.load() ? kHlcSwiz : kHlc);
        }
        m.B1protocol = 1;
        m.B2protocol = 1;
        m.B3protocol = 0;
        m.B1configuration = m.B2configuration = m.B3configuration = const_cast<unsigned char *>(kEmpty);
    }
    const unsigned error = put(m);
    // A message CAPI did not accept gets no confirmation, so nothing else would free the entry.
    if (error) {
        freeEntry(*connection);
        *connection = -1;
        printDiagnostic("Connect: error in CAPI_PUT_MESSAGE\n");
    }
    return error;
}

// A connect waits for one of these; a registration given up ends it too.
bool terminal(const capi_device *d)
{
    // -1, which a device gets before dialling, is not terminal, so a Disconnected left from an
    // earlier call cannot end the new wait.
    const int s = d->deviceState.load();
    return s == Connected || s == Disconnected || !driver().registered.load();
}

// Connect gave up: the call is cleared now or, before its PLCI is known, at
// its CONNECT_CONF; the device lets go of it. Driver lock held.
void abandonCall(capi_device *d)
{
    const int connection = d->connectionIndex.load();
    if (connection >= 0) {
        Connection &c = driver().table[connection];
        // The entry stays in use in both cases, so that the confirmation or indication still to
        // come finds it and can free it.
        if (c.plci < 0)
            c.clearOnConf = true;
        else
            Disconnect_h(connection);
    }
    d->connectionIndex.store(-1);
    d->deviceState.store(-1);
}

// Moves the connection on by CAPI's reply to one of our requests. State changes are made under the
// driver lock, while their log lines and reports wait in the outcome until the lock is released.
void handleConfirmation(const _cmsg &m, Outcome &outcome)
{
    Driver &drv = driver();
    Reports &reports = outcome.reports;
    const unsigned command = m.Command;
    const unsigned info = m.Info;
    const auto address = static_cast<int>(m.adr.adrNCCI);
    // Handled apart because releaseEntry has to run without the driver lock; the pin keeps the
    // device in existence meanwhile. Failed blocks take this way too, with their info value.
    if (command == kDataB3) {
        capi_device *d = nullptr;
        int connection = -1;
        int slot = -1;
        {
            std::lock_guard<std::mutex> guard(drv.lock);
            connection = entryByNcci(address);
            d = deviceOf(connection);
            if (d) {
                ++d->pins;
                slot = d->slot;
            }
        }
        if (d) {
            releaseEntry(d, slot, connection, m.DataHandle, info);
            unpin(d);
        }
        return;
    }
    std::lock_guard<std::mutex> guard(drv.lock);
    // CONNECT_CONF's message number is the entry only while its connect waits.
    auto connectEntry = [&]() -> int {
        // A number can belong to an older message whose entry has been reused, hence the test of
        // connectPending besides the range.
        const unsigned n = m.Messagenumber;
        if (n < static_cast<unsigned>(kConnections) && drv.table[n].inUse && drv.table[n].connectPending)
            return static_cast<int>(n);
        return -1;
    };
    // Values below 0x100 are notes on an accepted request, so 0x0003 goes on as a success and
    // 0x2001 counts as a refusal.
    if (info < 0x100) {
        switch (command) {
        case kConnect: {
            const int e = connectEntry();
            if (e < 0)
                break;
            Connection &c = drv.table[e];
            c.plci = address;
            // The low byte of a PLCI names the controller: 0x0201 is a call on controller 1. It
            // replaces the one guessed when dialling.
            c.controller = address & 0xFF;
            c.outgoing = 1;
            c.connectPending = false;
            state_change(e, D_ConnectPending, reports);
            // Comes after the state change, because Disconnect_h refuses a connection whose state
            // is still Disconnected.
            if (c.clearOnConf)
                Disconnect_h(e);
            break;
        }
        case kDisconnect: {
            const int e = entryByPlci(address);
            if (e >= 0)
                state_change(e, D_DisconnectPending, reports);
            break;
        }
        case kConnectB3: {
            // The low 16 bits of an NCCI are its PLCI: 0x00010201 belongs to the call 0x0201. The
            // NCCI is not in the table yet, so the search goes by the PLCI.
            const int e = entryByPlci(address & 0xFFFF);
            if (e >= 0) {
                drv.table[e].ncci.store(address);
                state_change(e, B_ConnectPending, reports);
            }
            break;
        }
        case kDisconnectB3: {
            const int e = entryByNcci(address);
            if (e >= 0) {
                // Makes the following DISCONNECT_B3_IND clear the call as well.
                drv.table[e].outgoing = 1;
                state_change(e, B_DisconnectPending, reports);
            }
            break;
        }
        case kAlert:
        case kListen:
        case kInfo:
            break;
        default:
            printDiagnostic("Error: Confirmation not handled in function Handle_Confirmation\n");
        }
    } else {
        printDiagnostic("Error: Info value 0x%x indicates error, function Handle_Confirmation\n", info);
        switch (command) {
        case kConnect: {
            const int e = connectEntry();
            if (e < 0)
                break;
            // The reason goes in first, since state_change copies it to the device, where the
            // waiting connect turns it into a result class. The entry is freed only after the
            // device has let go of it.
            drv.table[e].reason = info;
            drv.table[e].connectPending = false;
            state_change(e, D_ConnectPending, reports);
            state_change(e, Disconnected, reports);
            freeEntry(e);
            break;
        }
        case kConnectB3: {
            const int e = entryByPlci(address & 0xFFFF);
            if (e >= 0) {
                // The call is up but cannot carry data, so it is cleared; the device reaches
                // Disconnected with the DISCONNECT_IND.
                _cmsg r;
                header(r, kDisconnect, kReq, 0, static_cast<unsigned>(drv.table[e].plci));
                put(r);
            } else {
                printDiagnostic("Error: invalid PLCI in CONNECT_B3_CONF in function Handle_Confirmation\n");
            }
            break;
        }
        case kDisconnect:
            if (entryByPlci(address) < 0)
                printDiagnostic("Error: invalid PLCI in DISCONNECT_CONF in function Handle_Confirmation\n");
            break;
        case kDisconnectB3:
            if (entryByNcci(address) < 0)
                printDiagnostic("Error: invalid NCCI in DISCONNECT_B3_CONF in function Handle_Confirmation\n");
            break;
        case kAlert:
            printDiagnostic("Error: Info != 0 in ALERT_CONF in function Handle_Confirmation\n");
            break;
        case kListen:
            printDiagnostic("Error: Info != 0 in LISTEN_CONF in function Handle_Confirmation\n");
            break;
        case kInfo:
            printDiagnostic("Error: Info != 0 in INFO_CONF in function Handle_Confirmation\n");
            break;
        default:
            printDiagnostic("Error: Confirmation not handled in function Handle_Confirmation\n");
        }
    }
}

// A data block of the connection with this NCCI: copied, and its device
// pinned, so that it is scanned after the message is given back, with no
// lock held.
void main_data_available(int ncci, const unsigned char *bytes, int length, unsigned handle, Outcome &outcome)
{
    Driver &drv = driver();
    print_time_stamp("main_data_available", get_time_stamp());
    std::lock_guard<std::mutex> guard(drv.lock);
    const int connection = entryByNcci(ncci);
    capi_device *d = deviceOf(connection);
    // The call can have been given up while its data was still on the way; the block is then
    // dropped with a log line.
    if (!d) {
        note(outcome.reports, "capi: [??] connection broke down while processing incoming data!");
        return;
    }
    ++d->pins;
    // One buffer is enough, because finish scans the block before the next message is fetched.
    std::memcpy(drv.received, bytes, static_cast<std::size_t>(length));
    outcome.scanDevice = d;
    outcome.slot = d->slot;
    outcome.connection = connection;
    outcome.length = length;
    outcome.handle = handle;
}

// Follows what CAPI or the other side reports and sends the response each indication needs.
// Responses go out even when no entry matches, since CAPI waits for them regardless of our table.
void handleIndication(const _cmsg &m, Outcome &outcome)
{
    Driver &drv = driver();
    const unsigned command = m.Command;
    const unsigned number = m.Messagenumber;
    const auto address = static_cast<int>(m.adr.adrNCCI);
    if (command == kDataB3) {
        // A block without data (or without its pointer) is answered and dropped.
        if (m.Data && m.DataLength > 0)
            main_data_available(address, m.Data, m.DataLength, m.DataHandle, outcome);
        _cmsg r;
        header(r, kDataB3, kResp, number, static_cast<unsigned>(address));
        // The handle tells CAPI which of its blocks is free again.
        r.DataHandle = m.DataHandle;
        put(r);
        return;
    }
    Reports &reports = outcome.reports;
    std::lock_guard<std::mutex> guard(drv.lock);
    // Stays 0 for indications other than the two disconnects, so reaching a connection wipes an
    // older reason.
    unsigned reason = 0;
    if (command == kDisconnect)
        reason = m.Reason;
    else if (command == kDisconnectB3)
        reason = m.Reason_B3;
    switch (command) {
    case kConnectActive: {
        const int e = entryByPlci(address);
        answer(kConnectActive, number, static_cast<unsigned>(address));
        if (e < 0)
            break;
        drv.table[e].reason = reason;
        state_change(e, D_Connected, reports);
        // On a call we dialled, this side also opens the B3 connection.
        if (drv.table[e].outgoing) {
            _cmsg r;
            header(r, kConnectB3, kReq, 0, static_cast<unsigned>(address));
            put(r);
        }
        break;
    }
    case kConnectB3: {
        const int e = entryByPlci(address & 0xFFFF);
        _cmsg r;
        header(r, kConnectB3, kResp, number, static_cast<unsigned>(address));
        // 0 accepts the B3 connection; Connected follows with CONNECT_B3_ACTIVE_IND.
        r.Reject = 0;
        put(r);
        if (e < 0)
            break;
        drv.table[e].reason = reason;
        drv.table[e].ncci.store(address);
        state_change(e, B_ConnectPending, reports);
        break;
    }
    case kConnectB3Active: {
        const int e = entryByNcci(address);
        answer(kConnectB3Active, number, static_cast<unsigned>(address));
        if (e < 0)
            break;
        drv.table[e].reason = reason;
        // From here on a clearing that starts at the other side is left to it: without outgoing, a
        // DISCONNECT_B3_IND sends no DISCONNECT_REQ of ours.
        drv.table[e].outgoing = 0;
        state_change(e, Connected, reports);
        break;
    }
    case kDisconnectB3: {
        const int e = entryByNcci(address);
        answer(kDisconnectB3, number, static_cast<unsigned>(address));
        if (e < 0)
            break;
        Connection &c = drv.table[e];
        c.reason = reason;
        // The NCCI is void after this, so late data blocks for it no longer find the entry.
        c.ncci.store(-1);
        state_change(e, D_Connected, reports);
        if (c.outgoing) {
            _cmsg r;
            header(r, kDisconnect, kReq, 0, static_cast<unsigned>(c.plci));
            put(r);
        }
        break;
    }
    case kDisconnect: {
        answer(kDisconnect, number, static_cast<unsigned>(address));
        const int e = entryByPlci(address);
        if (e < 0)
            break;
        drv.table[e].reason = reason;
        // The device is told before the entry is freed, because freeEntry resets the index's data
        // that the change is logged for.
        state_change(e, Disconnected, reports);
        freeEntry(e);
        break;
    }
    case kInfo:
        answer(kInfo, number, static_cast<unsigned>(address));
        break;
    case kConnect: {
        // No device takes incoming calls: alerted, then rejected.
        _cmsg r;
        // No entry is made for this call, so its later DISCONNECT_IND matches nothing and is just
        // answered.
        header(r, kAlert, kReq, 0, static_cast<unsigned>(address));
        put(r);
        header(r, kConnect, kResp, number, static_cast<unsigned>(address));
        r.Reject = 2;
        put(r);
        break;
    }
    default:
        printDiagnostic("Error: Indication not handled in function Handle_Indication\n");
    }
}

// The list has to match the cases of handleConfirmation and handleIndication: a new case there is
// not reached until its pair is added here.
bool handledPair(unsigned command, unsigned subcommand)
{
    if (subcommand == kConf) {
        switch (command) {
        case kConnect:
        case kDisconnect:
        case kConnectB3:
        case kDisconnectB3:
        case kDataB3:
        case kAlert:
        case kListen:
        case kInfo:
            return true;
        }
    } else if (subcommand == kInd) {
        switch (command) {
        case kConnectActive:
        case kConnectB3:
        case kConnectB3Active:
        case kDisconnectB3:
        case kDisconnect:
        case kInfo:
        case kDataB3:
        case kConnect:
            return true;
        }
    }
    return false;
}

// An indication the driver does not handle is still answered where its
// response needs only the header: an unanswered one stalls the application.
void answerUnhandled(const unsigned char *raw, unsigned length)
{
    // The fields are read straight from the raw bytes, low byte first: command at 4, number at 6
    // and 7, address at 8 to 11. Address bytes 01 02 00 00 give 0x0201. The caller has checked
    // that 12 bytes are there.
    const unsigned command = raw[4];
    const unsigned number = raw[6] | raw[7] << 8;
    const unsigned address = raw[8] | raw[9] << 8 | raw[10] << 16 | static_cast<unsigned>(raw[11]) << 24;
    _cmsg r;
    header(r, command, kResp, number, address);
    // The facility response must repeat the selector, which takes two more bytes than the address
    // ends at, hence 14.
    if (command == kFacility && length >= 14) {
        r.FacilitySelector = static_cast<_cword>(raw[12] | raw[13] << 8);
        put(r);
    } else if (command == kResetB3 || command == kConnectB3T90Active) {
        put(r);
    }
}

// Stop ends the current round of reading, Go lets it fetch the next message.
enum class Pass { Go, Stop };

// One raw message: checked, whitelisted, decoded, dispatched.
Pass handleRaw(const unsigned char *raw, Outcome &outcome)
{
    Driver &drv = driver();
    const unsigned length = raw[0] | raw[1] << 8;
    const unsigned subcommand = raw[5];
    if (subcommand != kConf && subcommand != kInd) {
        printDiagnostic("Error: Unknown subcommand in function Handle_CAPI_Msg\n");
        return Pass::Stop;
    }
    const unsigned command = raw[4];
    // 12 bytes are the header and the address, the least that can be answered. The upper limit
    // keeps the message within the part of the decode buffer meant for it.
    const bool shortMessage = length < 12 || length > kMaxMessage;
    // libcapi20's conversion crashes on pairs it does not know: read only the
    // ones handled here.
    if (shortMessage || !handledPair(command, subcommand)) {
        if (subcommand == kInd) {
            printDiagnostic("Error: Indication not handled in function Handle_Indication\n");
            if (!shortMessage)
                answerUnhandled(raw, length);
        } else {
            printDiagnostic("Error: Confirmation not handled in function Handle_Confirmation\n");
        }
        return Pass::Go;
    }
    // Clears just what the last message occupied. After one of 200 bytes, 200 are wiped, which
    // restores the zeros behind the next, shorter one without touching the whole buffer.
    std::memset(drv.decodeBuffer, 0, drv.decodeUsed);
    std::memcpy(drv.decodeBuffer, raw, length);
    drv.decodeUsed = length;
    _cmsg m;
    std::memset(&m, 0, sizeof m);
    capi_message2cmsg(&m, drv.decodeBuffer);
    // Where pointers have 64 bits the data pointer is Data64, the last field
    // of a 30-byte DATA_B3_IND: a shorter message has none.
    if (command == kDataB3 && subcommand == kInd && sizeof(void *) == 8 && length < 30)
        m.Data = nullptr;
    if (subcommand == kConf)
        handleConfirmation(m, outcome);
    else
        handleIndication(m, outcome);
    return Pass::Go;
}

// What a message left to do, once it is given back and no lock is held.
void finish(Outcome &outcome)
{
    // The state changes are logged and reported before the data is scanned.
    deliver(outcome.reports);
    if (capi_device *d = outcome.scanDevice) {
        scanBlock(d, outcome.slot, outcome.connection, driver().received, outcome.length, outcome.handle);
        unpin(d);
    }
    // Emptied so that a second call would neither scan nor unpin again.
    outcome = Outcome();
}

constexpr unsigned kGateClosed = 0xFFFFFFFFu;

// Up to six messages; the caller has entered the gate, which is left and
// entered again around each message's host calls. Returns 0 or the get's
// error, still in the gate; kGateClosed when it closed meanwhile.
unsigned Handle_CAPI_Msg()
{
    Driver &drv = driver();
    // The limit brings the thread back to its own loop under steady traffic, where it looks at the
    // leaving flag.
    for (int i = 0; i < 6; ++i) {
        unsigned char *raw = nullptr;
        const unsigned error = drv.library.entry().capi20_get_message(drv.applId.load(), &raw);
        if (error == kInfoQueueEmpty)
            return 0;
        if (error == kInfoDeviceRemoved) {
            printDiagnostic("Error: CAPI_GET_CMSG returns 0x1108, device removed!\n");
            return error;
        }
        if (error || !raw) {
            printDiagnostic("Error: CAPI_GET_CMSG returns Info != 0 in function Handle_CAPI_Msg\n");
            return error;
        }
        Outcome outcome;
        // Lets put recognise this thread and skip the gate, which may already be closing. The mark
        // is removed before the leave, because calls made from finish are outside the gate and
        // have to enter it themselves.
        drv.handling.store(std::this_thread::get_id());
        const Pass pass = handleRaw(raw, outcome);
        drv.handling.store(std::thread::id());
        // The raw message is not used beyond this point. The host calls in finish can take long or
        // lead to a release, which would wait for ever if the gate were still held.
        drv.gate.leave();
        finish(outcome);
        if (!drv.gate.enter())
            return kGateClosed;
        if (pass == Pass::Stop)
            return 0;
    }
    return 0;
}

// Waits for messages and handles them until its registration ends. On each way out of the loop the
// gate has been left before the termination is signalled.
void capi_get_thread(void *argument)
{
    auto *self = static_cast<ReceiveThread *>(argument);
    Driver &drv = driver();
    const char *p = prefix();
    // The gate closes with the release of this registration.
    while (drv.gate.enter()) {
        timeval timeout { 0, kReceiveWaitMicroseconds };
        const unsigned result = drv.library.entry().capi20_waitformessage(drv.applId.load(), &timeout);
        // Leaving first: the release that woke us is no error.
        if (self->leaving.load()) {
            drv.gate.leave();
            break;
        }
        if (result == kInfoQueueEmpty) { // our own time-out
            drv.gate.leave();
            continue;
        }
        // The gate is left before fatal_capi_error, whose release waits until nobody is inside.
        if (result == 0x1009) {
            drv.gate.leave();
            log_printf(logger, 1, "%scapi_get_thread: set_signal_error 0x%x -> CapiRegNotInstalled!", p, result);
            fatal_capi_error(self->registration);
            break;
        }
        if (result == 0x1101 || result == 0x1109) {
            drv.gate.leave();
            log_printf(logger, 1, "%scapi_get_thread: set_signal_error 0x%x -> device removed!", p, result);
            fatal_capi_error(self->registration);
            break;
        }
        // Other errors are just logged; the attempt to read below shows whether the application
        // still works.
        if (result)
            log_printf(logger, 1, "%scapi_get_thread: set_signal_error 0x%x -> will continue!", p, result);
        const unsigned handled = Handle_CAPI_Msg();
        if (handled == kGateClosed)
            break; // released meanwhile: the gate is already left
        drv.gate.leave();
        if (handled == kInfoDeviceRemoved) {
            log_printf(logger, 1, "%scapi_get_thread: device removed!", p);
            fatal_capi_error(self->registration);
            break;
        }
    }
    log_printf(logger, 1, "%scapi_get_thread: signalling termination", p);
    log_printf(logger, 1, "%scapi_get_thread: terminated", p);
    // The last touch of the record: the waiter frees it.
    sthread_event_signal(self->done);
}

// Waits for a receive thread that ended or is ending, and frees it.
// The registering mutex is held, the driver lock not.
void reapThread()
{
    Driver &drv = driver();
    ReceiveThread *t = drv.thread;
    // Cleared first, so that the record cannot be reached through the driver once it is freed.
    drv.thread = nullptr;
    if (!t)
        return;
    // The thread may still need the driver lock on its way out, so waiting here with that lock
    // held would block both.
    sthread_event_wait(t->done);
    sthread_event_free(t->done);
    delete t;
}

std::string libraryFile()
{
    const char *chosen = std::getenv("ZQ_CAPI_LIBRARY");
    // A variable that is set but empty counts as not set.
    if (chosen && *chosen)
        return chosen;
    return zq::platform::libraryFileName(driver().flavour.load()->libraryName);
}

// Returns the number of controllers, 0 on failure.
int RegisterCAPI()
{
    Driver &drv = driver();
    if (!drv.library.isValid())
        drv.library.load(libraryFile());
    const auto &e = drv.library.entry();
    if (!drv.library.isValid() || e.capi20_isinstalled() != 0) {
        printDiagnostic("\nError: ISDN-driver not installed\n");
        return 0;
    }
    unsigned char profile[64] = {};
    // Asked for controller 0, CAPI puts the number of controllers into the first two bytes, low
    // byte first: 02 00 means 2.
    const int controllers = e.capi20_get_profile(0, profile) == 0 ? (profile[0] | profile[1] << 8) : 0;
    if (controllers <= 0) {
        printDiagnostic("\nError: No ISDN-controller installed\n");
        return 0;
    }
    unsigned applId = 0;
    // Asks for two logical connections, each with up to kRingLimit unconfirmed blocks of at most
    // kBlockSize bytes.
    const unsigned error = e.capi20_register(2, kRingLimit, kBlockSize, &applId);
    if (applId == 0) {
        printDiagnostic("\nError: registering the application in function RegisterCAPI, ");
        printDiagnostic("code: %04X\n", error);
        return 0;
    }
    drv.applId.store(applId);
    drv.gate.open();
    return controllers;
}

} // namespace

const Flavour &flavour() { return *driver().flavour.load(); }
// Keeps the address, so the flavour passed in has to outlive its use by the driver.
void setFlavour(const Flavour &f) { driver().flavour.store(&f); }
// Takes effect with the next dial, where it selects the HLC.
void setSwiz(bool on) { driver().swiz.store(on); }

void printDiagnostic(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

const char *stateName(int state)
{
    static const char *const names[] = { "Disconnected", "D_ConnectPending", "D_Connected", "B_ConnectPending",
        "Connected", "B_DisconnectPending", "D_DisconnectPending" };
    // The names stand in the order of the state values. A device's -1, which means no known state,
    // gives "?".
    return state >= 0 && state <= D_DisconnectPending ? names[state] : "?";
}

// Maps a CAPI reason to the host's result class. The single values are looked up first, then the
// ranges: 0x3490 gives 6, 0x3302 gives 3, and 0x3482, which is in neither, gives 1. A reason of 0
// and refusals such as 0x2001 fall under the first range and give 2.
int reason_to_result(unsigned reason)
{
    switch (reason) {
    case 0x3400:
    case 0x3480:
        return 0;
    case 0x3489:
    case 0x348A:
    case 0x34A2:
    case 0x34A3:
    case 0x34D9:
        return 5;
    case 0x3481:
    case 0x3490:
    case 0x3491:
    case 0x34A1:
    case 0x34BB:
        return 6;
    case 0x34A5:
    case 0x34B5:
    case 0x34B8:
        return 7;
    case 0x34BA:
        return 8;
    }
    if (reason <= 0x320D)
        return 2;
    if (reason >= 0x3301 && reason <= 0x3304)
        return 3;
    if (reason >= 0x3305 && reason <= 0x330A)
        return 4;
    return 1;
}

bool isRegistered() { return driver().registered.load(); }

bool connectionIsConnected(int connection)
{
    // The range test comes first, so the index -1 of a device without a connection gives false.
    return connection >= 0 && connection < kConnections && driver().table[connection].state.load() == Connected;
}

// The connection has to be a valid index, as it is not checked here. The message carries the
// address of the bytes, not a copy, so they have to stay unchanged until the DATA_B3_CONF with
// this handle arrives. The length has to fit 16 bits.
unsigned sendData(int connection, const unsigned char *bytes, int length, unsigned handle)
{
    _cmsg m;
    header(m, kDataB3, kReq, handle, static_cast<unsigned>(driver().table[connection].ncci.load()));
    m.Data = const_cast<unsigned char *>(bytes);
    m.DataLength = static_cast<_cword>(length);
    m.DataHandle = static_cast<_cword>(handle);
    return put(m);
}

// Registers with CAPI, resets the table and starts the receive thread; returns 1 when registered,
// also if that was so before, and 0 on failure. The registering mutex is held throughout, so enter
// and leave cannot overlap.
int capi_module_enter()
{
    Driver &drv = driver();
    std::lock_guard<std::mutex> registering(drv.registering);
    if (drv.registered.load())
        return 1;
    // A thread of an earlier registration ends before the next one starts.
    reapThread();
    const int controllers = RegisterCAPI();
    if (controllers == 0) {
        log_printf(logger, 1, "%scould not register with capi", prefix());
        return 0;
    }
    int channels = 0;
    auto *t = new ReceiveThread;
    {
        std::lock_guard<std::mutex> guard(drv.lock);
        // Only the table: open devices keep their slots, but no longer hold
        // entries of the table.
        for (int i = 0; i < kConnections; ++i)
            freeEntry(i);
        for (capi_device *d : drv.slots) {
            if (d) {
                // The indices refer to the table just emptied; left in place, they would tie the
                // devices to calls of others.
                d->connectionIndex.store(-1);
                d->deviceState.store(-1);
                d->ready.store(0);
            }
        }
        drv.controllers = controllers;
        for (int c = 1; c <= controllers && c < 256; ++c) {
            unsigned char profile[64] = {};
            // A controller's profile has its number of B channels in the third and fourth byte. A
            // controller that gives no profile counts as having none and is passed over when
            // dialling.
            drv.bChannels[c] = drv.library.entry().capi20_get_profile(static_cast<unsigned>(c), profile) == 0
                ? (profile[2] | profile[3] << 8)
                : 0;
            channels += drv.bChannels[c];
        }
        // From here on fatal errors that carry the earlier number are ignored.
        ++drv.registration;
        t->registration = drv.registration;
    }
    log_printf(logger, 1, "%sdetected %i controllers with %i B-channels overall.", prefix(), controllers, channels);
    log_printf(logger, 1, "%smodule entered", prefix());
    // Set before the thread starts: if the thread fails at once, fatal_capi_error needs the flag
    // to see that there is something to release.
    drv.registered.store(true);
    if (sthread_event_init(&t->done) != 0 || sthread_create(&t->thread, &capi_get_thread, t) != 0) {
        if (t->done)
            sthread_event_free(t->done);
        delete t;
        drv.registered.store(false);
        ReleaseCAPI();
        log_printf(logger, 1, "%scould not register with capi", prefix());
        return 0;
    }
    drv.thread = t;
    return 1;
}

// Ends the registration and waits for the receive thread. The order is flag, release, wake the
// writers, reap; the thread ends because the closed gate no longer lets it in.
void capi_module_leave()
{
    Driver &drv = driver();
    std::lock_guard<std::mutex> registering(drv.registering);
    bool wasRegistered = false;
    {
        std::lock_guard<std::mutex> guard(drv.lock);
        if (drv.registered.load()) {
            wasRegistered = true;
            // Set before the release, so that a wait it interrupts is not taken for a fatal error.
            if (drv.thread)
                drv.thread->leaving.store(true);
            // No fatal error of this registration after its release.
            drv.fatalDone = drv.registration;
            drv.registered.store(false);
            drv.stateChanged.notify_all();
        }
    }
    if (wasRegistered) {
        // The driver lock is free here, because the receive thread may need it before it can leave
        // the gate.
        ReleaseCAPI();
        // Writers waiting for a confirmation that will not come.
        std::lock_guard<std::mutex> guard(drv.lock);
        for (capi_device *d : drv.slots) {
            if (d) {
                // Notified under the ring's lock, so that a writer between its check and its wait
                // does not miss the wake-up.
                std::lock_guard<HostLock> ring(d->lock);
                d->ringChanged.notify_all();
            }
        }
    }
    if (wasRegistered) {
        log_printf(logger, 1, "%sCAPI released in unregister function", prefix());
        log_printf(logger, 1, "%sstopping capi_get thread ", prefix());
        reapThread();
        log_printf(logger, 1, "%smodule left", prefix());
    } else {
        // After a fatal error the registration is already gone, but the record of its thread still
        // has to be freed.
        reapThread();
        log_printf(logger, 1, "%smodule left, capi not functional", prefix());
    }
}

// Returns true also for a device that already has a slot, and false when the slots are full.
bool takeSlot(capi_device *device)
{
    Driver &drv = driver();
    std::lock_guard<std::mutex> guard(drv.lock);
    if (device->slot >= 0)
        return true;
    for (int i = 0; i < kSlots; ++i) {
        if (!drv.slots[i]) {
            drv.slots[i] = device;
            device->slot = i;
            return true;
        }
    }
    return false;
}

bool freeSlot(capi_device *device)
{
    Driver &drv = driver();
    std::lock_guard<std::mutex> guard(drv.lock);
    if (device->slot < 0)
        return false;
    drv.slots[device->slot] = nullptr;
    device->slot = -1;
    return true;
}

// Cuts the device off from the driver; once this returns, no thread holds it through a pin. It
// must not be called from inside report_result for the same device, whose pin is held during that
// call.
void forgetDevice(capi_device *device)
{
    Driver &drv = driver();
    std::unique_lock<std::mutex> guard(drv.lock);
    if (device->connectionIndex.load() >= 0)
        abandonCall(device);
    if (device->slot >= 0) {
        drv.slots[device->slot] = nullptr;
        device->slot = -1;
    }
    // Already out of the slots, the device can get no new pin, so the count can only fall. The
    // wait gives up the lock that unpin needs.
    drv.stateChanged.wait(guard, [device] { return device->pins == 0; });
}

// Dials and waits for the result; returns 1 when connected and 0 otherwise. The result class is
// set when the call was ended with a reason, but not after a time-out or a shutdown.
int channel_connect_func(capi_device *device, const char *number)
{
    Driver &drv = driver();
    const char *p = prefix();
    const int id = device->host->device_number;
    unsigned registration;
    {
        std::unique_lock<std::mutex> guard(drv.lock);
        // Remembered so that a failed request brings down this registration and not one made in
        // the meantime.
        registration = drv.registration;
        if (device->connectionIndex.load() >= 0) {
            log_printf(logger, 1, "%s[%i] Connection is already in use", p, id);
            return 0;
        }
        // The scanner is the receive thread's while it holds the device.
        drv.stateChanged.wait(guard, [device] { return device->pins == 0; });
    }
    // Clears what the last call left behind. The device has no connection at this point, so no
    // data is scanned into it meanwhile.
    device->scanner.state = 0;
    device->scanner.count = 0;
    device->deviceState.store(-1);
    emptyRing(device);

    unsigned error;
    // Held from the request until the index is stored below. CONNECT_CONF can arrive at once, and
    // its handler then has to wait until the device can be found by its connection.
    std::unique_lock<std::mutex> guard(drv.lock);
    int connection = -1;
    if (device->bChannel) {
        char called[33] = "9997";
        char calling[33] = "59";
        // "1234:56" calls 1234 from 56, and "1234" calls it from "59". A number of 32 characters
        // or more would not fit and is ignored, so the default is dialled.
        if (number && std::strlen(number) < 32) {
            const char *colon = std::strchr(number, ':');
            if (colon) {
                std::memcpy(called, number, static_cast<std::size_t>(colon - number));
                called[colon - number] = 0;
                std::strcpy(calling, colon + 1);
            } else {
                std::strcpy(called, number);
            }
        }
        log_printf(logger, 1, "%s[%i] connection on b-channel calledpn: %s callingpn: %s", p, id, called, calling);
        error = connectRequest(&connection, false, called, calling);
    } else {
        log_printf(logger, 1, "%s[%i] connection on d-channel", p, id);
        error = connectRequest(&connection, true, "", "");
    }
    if (error) {
        log_printf(logger, 1,
            device->bChannel ? "%s[%i] channel_connect_func capi error" : "%s[%i] channel_connect_func x31 capi error",
            p, id);
        // fatal_capi_error takes the driver lock itself.
        guard.unlock();
        fatal_capi_error(registration);
        return 0;
    }
    device->connectionIndex.store(connection);
    device->reason = 0;

    int waits = 0;
    bool shutdown = false;
    while (!terminal(device)) {
        if (waits >= kWaitSteps)
            break;
        // The host is asked without the lock, so the state can change meanwhile; that is why it is
        // tested again before the wait.
        guard.unlock();
        shutdown = query_shutdown() != 0;
        guard.lock();
        if (shutdown || terminal(device))
            break;
        log_printf(logger, 1, "%s[%i] connect pending...", p, id);
        ++waits;
        // Ends early on a state change; otherwise one step passes. kWaitSteps such steps without a
        // result are the time-out.
        drv.stateChanged.wait_for(guard, clock().waitStep, [device] { return terminal(device); });
    }
    const int state = device->deviceState.load();
    if (state == Connected) {
        log_printf(logger, 1, "%s[%i] connected [cid %i]!", p, id, connection);
        device->ready.store(1);
        return 1;
    }
    if (state == Disconnected) {
        device->host->result_class = reason_to_result(device->reason);
        log_printf(logger, 1, "%s[%i] connect failed %i!", p, id, static_cast<int>(device->reason));
        return 0;
    }
    // Reached on a time-out, a shutdown or a registration given up. The call may still be under
    // way, so it is cleared without waiting for the end.
    abandonCall(device);
    if (waits >= kWaitSteps)
        log_printf(logger, 1, "%s[%i] connection timeout!", p, id);
    return 0;
}

// Clears the device's call and waits for its end. Returns 1 when it is cleared or there was none,
// and 0 after an error, a time-out or a shutdown.
int channel_disconnect_func(capi_device *device)
{
    Driver &drv = driver();
    const char *p = prefix();
    const int id = device->host->device_number;
    // Lowered before the clearing starts, so that state_change does not report it as unexpected.
    device->ready.store(0);
    std::unique_lock<std::mutex> guard(drv.lock);
    const unsigned registration = drv.registration;
    const int connection = device->connectionIndex.load();
    log_printf(logger, 1, "%s[%i] disconnecting [id %i]", p, id, connection);
    if (connection < 0 || device->deviceState.load() == Disconnected) {
        log_printf(logger, 1, "%s[%i] is not connected", p, id);
        return 1;
    }
    if (Disconnect_h(connection) != 0) {
        log_printf(logger, 1, "%s[%i] channel_disconnect_func capi error", p, id);
        guard.unlock();
        fatal_capi_error(registration);
        return 0;
    }
    auto done = [device] { return device->deviceState.load() == Disconnected; };
    for (int waits = 0; !done() && waits < kWaitSteps; ++waits) {
        guard.unlock();
        const bool shutdown = query_shutdown() != 0;
        guard.lock();
        if (shutdown || done())
            break;
        log_printf(logger, 1, "%s[%i] disconnect pending...", p, id);
        drv.stateChanged.wait_for(guard, clock().waitStep, done);
    }
    // The device lets go, but the table entry stays in use until a late DISCONNECT_IND frees it;
    // until then it also counts as a used channel.
    if (!done()) {
        device->deviceState.store(-1);
        log_printf(logger, 1, "%s[%i] disconnect timeout!", p, id);
        device->connectionIndex.store(-1);
        log_printf(logger, 1, "%s[%i] free slot %i!", p, id, connection);
        return 0;
    }
    // Back to the idle value, so that the next connect does not start from this call's end.
    device->deviceState.store(-1);
    device->host->result_class = reason_to_result(device->reason);
    log_printf(logger, 1, "%s[%i] disconnected!", p, id);
    return 1;
}

// Takes one raw message through the same handling as the receive thread, but from outside the
// gate; the responses therefore enter it one by one.
void dispatchMessage(const unsigned char *message)
{
    Outcome outcome;
    handleRaw(message, outcome);
    finish(outcome);
}

// Puts an entry and, if given, its device straight into a state without any CAPI message. The
// connection has to be a valid index.
void placeConnection(int connection, int plci, int ncci, int state, capi_device *device)
{
    Driver &drv = driver();
    std::lock_guard<std::mutex> guard(drv.lock);
    Connection &c = drv.table[connection];
    c.inUse = true;
    c.plci = plci;
    c.ncci.store(ncci);
    c.controller = plci & 0xFF;
    c.state.store(state);
    // Without a PLCI the entry counts as waiting, so a CONNECT_CONF with its index as message
    // number will find it.
    c.connectPending = plci < 0;
    if (device) {
        if (device->slot < 0) {
            for (int i = 0; i < kSlots; ++i) {
                if (!drv.slots[i]) {
                    drv.slots[i] = device;
                    device->slot = i;
                    break;
                }
            }
        }
        device->connectionIndex.store(connection);
        device->deviceState.store(state);
    }
}

// Empties table and slots without sending anything to CAPI. The devices are not freed; they just
// lose their slot and connection.
void clearConnections()
{
    Driver &drv = driver();
    std::lock_guard<std::mutex> guard(drv.lock);
    for (int i = 0; i < kConnections; ++i)
        freeEntry(i);
    for (capi_device *&d : drv.slots) {
        if (d) {
            d->slot = -1;
            d->connectionIndex.store(-1);
        }
        d = nullptr;
    }
}

} // namespace zq::media
