// exchange_sim: serves the exchange model on a pty master for the tests.
//
// No arguments; settings from the environment: EXSIM_KNOBS, EXSIM_TRANSCRIPT,
// EXSIM_READY_FILE, EXSIM_AREA_DIR (see README.md). The slave is never held
// open here: while the PC has it closed, reads on the master give EIO and the
// simulator waits. Both directions are paced at the line rate; after a speed
// switch the slave's settings must match, else the bytes are noise.
#include "exchange_model.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

std::FILE *g_transcript = nullptr;
bool g_framesOnly = false;

void record(const std::string &line)
{
    if (!g_transcript || (g_framesOnly && line.compare(0, 3, "<< ") != 0 && line.compare(0, 3, ">> ") != 0))
        return;
    std::fputs(line.c_str(), g_transcript);
    std::fputc('\n', g_transcript);
    std::fflush(g_transcript);
}

speed_t speedConstant(long rate)
{
    switch (rate) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// The slave's settings as the master sees them: the announced rate, CS8,
// no parity, one stop bit.
bool lineMatches(int master, long rate, std::string *seen)
{
    termios t {};
    if (tcgetattr(master, &t) != 0) {
        *seen = std::string("tcgetattr: ") + std::strerror(errno);
        return false;
    }
    const bool ok = cfgetospeed(&t) == speedConstant(rate) && cfgetispeed(&t) == speedConstant(rate)
        && (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & PARENB) && !(t.c_cflag & CSTOPB);
    char buf[96];
    std::snprintf(buf, sizeof buf, "speed code %o, size %s, parity %s, stop bits %d", unsigned(cfgetospeed(&t)),
        (t.c_cflag & CSIZE) == CS8 ? "8" : "not 8", (t.c_cflag & PARENB) ? "on" : "off", (t.c_cflag & CSTOPB) ? 2 : 1);
    *seen = buf;
    return ok;
}

// Bytes the line may carry by now at rate baud (10 bits a byte).
class Pacer
{
public:
    explicit Pacer(bool on)
        : m_on(on)
    {
    }
    size_t allowance(long rate, long long now)
    {
        if (!m_on)
            return 65536;
        if (m_last < 0)
            m_last = now;
        m_credit += double(now - m_last) * double(rate) / 10000.0;
        m_last = now;
        // Idle time earns at most 5 ms of line: enough for a late turn of the
        // loop, too little to make a block arrive faster than the line.
        const double cap = std::max(16.0, double(rate) / 10.0 * 0.005);
        if (m_credit > cap)
            m_credit = cap;
        return m_credit < 1 ? 0 : size_t(m_credit);
    }
    void spend(size_t n) { m_credit -= double(n); }
    // Milliseconds until one more byte is allowed.
    int waitMs(long rate) const { return m_on && m_credit < 1 ? std::max(1, int(10000 / rate)) : 0; }

private:
    bool m_on;
    double m_credit = 0;
    long long m_last = -1;
};

} // namespace

int main()
{
    // A test that dies must not leave its simulator behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    exsim::Knobs knobs;
    knobs.parse(env("EXSIM_KNOBS"));
    g_framesOnly = knobs.text("transcript") == "frames";
    if (const std::string t = env("EXSIM_TRANSCRIPT"); !t.empty())
        g_transcript = std::fopen(t.c_str(), "a");
    std::string areaDir = env("EXSIM_AREA_DIR");
    if (areaDir.empty())
        areaDir = ".";

    int master = -1;
    int slave = -1;
    char slaveName[256] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "exchange_sim: openpty: %s\n", std::strerror(errno));
        return 3;
    }
    // Raw 8N1 at the start rate until the PC sets its own; then let go of
    // the slave so that the PC's close shows as EIO on the master.
    termios t {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, speedConstant(knobs.number("rate", 9600)) ?: B9600);
    tcsetattr(slave, TCSANOW, &t);
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    exsim::ExchangeModel model(knobs, exsim::ExchangeModel::Line::Serial, areaDir, record);
    record("-- start");

    if (const std::string path = env("EXSIM_READY_FILE"); !path.empty()) {
        const std::string tmp = path + ".tmp";
        if (std::FILE *f = std::fopen(tmp.c_str(), "w")) {
            std::fprintf(f, "slave=%s\npid=%ld\nareas=%s\n", slaveName, long(getpid()), areaDir.c_str());
            std::fclose(f);
            std::rename(tmp.c_str(), path.c_str());
        }
    }

    const long long start = nowMs();
    const long exitAfter = knobs.number("exit_after", -1);
    const bool pace = knobs.number("pace", 1) != 0;
    Pacer readPacer(pace);
    Pacer writePacer(pace);
    std::vector<exsim::ExchangeModel::Output> outgoing;
    size_t outPos = 0; // into outgoing.front()
    bool slaveOpen = false;
    bool noisy = false;
    uint8_t buf[65536];
    int rc = 0;

    // A switched line must show the announced settings, else it is noise.
    // Looked at after each read: the PC sets its port before it writes.
    auto checkLine = [&] {
        if (model.announcedRate() == 0)
            return;
        std::string seen;
        const bool ok = lineMatches(master, model.announcedRate(), &seen);
        if (!ok && !noisy)
            record("-- line does not match " + std::to_string(model.announcedRate()) + " 8N1: " + seen);
        if (ok && noisy)
            record("-- line matches " + std::to_string(model.announcedRate()) + " 8N1");
        noisy = !ok;
    };

    while (!g_stop) {
        const long long now = nowMs();
        if (exitAfter >= 0 && now - start >= exitAfter) {
            rc = int(knobs.number("exit_code", 0));
            break;
        }
        for (auto &o : model.takeDue(now))
            outgoing.push_back(std::move(o));
        const long rate = model.paceRate();

        pollfd p { master, 0, 0 };
        const size_t readAllowed = readPacer.allowance(rate, now);
        if (readAllowed > 0)
            p.events |= POLLIN;
        const size_t writeAllowed = outgoing.empty() ? 0 : writePacer.allowance(rate, now);
        if (writeAllowed > 0)
            p.events |= POLLOUT;
        int timeout = 50;
        if (readAllowed == 0)
            timeout = std::min(timeout, readPacer.waitMs(rate));
        if (!outgoing.empty() && writeAllowed == 0)
            timeout = std::min(timeout, writePacer.waitMs(rate));
        if (const long long due = model.nextDueMs(); due >= 0)
            timeout = std::min<long long>(timeout, std::max<long long>(0, due - now));
        if (exitAfter >= 0)
            timeout = std::min<long long>(timeout, std::max<long long>(0, start + exitAfter - now));
        const int n = poll(&p, 1, timeout);
        if (n < 0 && errno != EINTR) {
            record(std::string("-- poll: ") + std::strerror(errno));
            rc = 4;
            break;
        }
        if (n <= 0)
            continue;

        if (p.revents & POLLHUP) {
            // Nobody has the slave open. What the PC wrote before its close
            // still counts; what the model sends now is lost.
            if (p.revents & POLLIN) {
                const ssize_t got = read(master, buf, sizeof buf);
                if (got > 0 && !noisy)
                    model.receive(buf, size_t(got), nowMs());
                if (got > 0)
                    continue;
            }
            if (slaveOpen) {
                record("-- slave closed");
                slaveOpen = false;
                noisy = false;
                model.lineDropped();
            }
            if (!outgoing.empty()) {
                record("-- " + std::to_string(outgoing.size()) + " writes lost on the closed line");
                outgoing.clear();
                outPos = 0;
            }
            usleep(5000);
            continue;
        }
        if (!slaveOpen) {
            record("-- slave open");
            slaveOpen = true;
        }
        if (p.revents & POLLIN) {
            const ssize_t got = read(master, buf, std::min(readAllowed, sizeof buf));
            if (got < 0 && errno == EIO && slaveOpen) {
                record("-- slave closed");
                slaveOpen = false;
                noisy = false;
                model.lineDropped();
            }
            if (got > 0) {
                readPacer.spend(size_t(got));
                checkLine();
                if (noisy)
                    record("-- noise " + std::to_string(got) + " bytes");
                else
                    model.receive(buf, size_t(got), nowMs());
            }
        }
        if ((p.revents & POLLOUT) && !outgoing.empty()) {
            checkLine();
            auto &o = outgoing.front();
            size_t chunk = std::min(writeAllowed, o.bytes.size() - outPos);
            if (o.bytewise)
                chunk = std::min<size_t>(chunk, 1);
            if (noisy) {
                record("-- noise " + std::to_string(chunk) + " bytes sent");
                for (size_t i = 0; i < chunk; ++i)
                    o.bytes[outPos + i] ^= 0xA5;
            }
            const ssize_t put = write(master, o.bytes.data() + outPos, chunk);
            if (put > 0) {
                writePacer.spend(size_t(put));
                outPos += size_t(put);
                if (outPos >= o.bytes.size()) {
                    outgoing.erase(outgoing.begin());
                    outPos = 0;
                }
            }
        }
    }
    record("-- exit " + std::to_string(rc));
    close(master);
    return rc;
}
