/*
 * Runs queued FTP commands one at a time over a control socket, with a separate passive-mode data
 * socket for each transfer. The public calls put a Pending into the queue and return its id;
 * startNext() takes the first, begin() sends it, and the replies go through FtpReplyReader to
 * handleReply(), which moves m_step forward until finish() or fail() ends the command. A download
 * or listing needs both its final reply and the end of its data, in either order. To save round
 * trips, the next download may be sent before the slots of the previous one run. Slots may delete
 * the client, hence the QPointer checks after signals.
 */
#include "zqsuite_backup/ftp_client.h"

#include <QFile>
#include <QIODevice>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {

// A reply line that grows past this without a line end is no FTP.
constexpr int MaxReplyLine = 64 * 1024;
// Upload: keep this much queued in the data socket.
constexpr qint64 UploadWindow = 1024 * 1024;
// Read from the device per step. feedUpload() reads on while less than UploadWindow is queued, so
// just under 1 MiB plus one chunk, about 1.25 MiB, can be waiting in the socket.
constexpr qint64 UploadChunk = 256 * 1024;
constexpr int DownloadBlock = 1024 * 1024;

// Start and end (exclusive) of a word in a listing line. Positions are kept instead of copies
// because the file name is cut from the original line, blanks included.
struct Token
{
    int start;
    int end;
};

// Splits at runs of blanks and tabs: "a  bc" gives 0 to 1 and 3 to 5. An empty or blank line gives
// an empty list.
QList<Token> tokens(const QByteArray &line)
{
    QList<Token> out;
    int i = 0;
    const int n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        const int start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t')
            ++i;
        out.append({ start, i });
    }
    return out;
}

bool allDigits(const QByteArray &s, int minLen, int maxLen)
{
    if (s.size() < minLen || s.size() > maxLen)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool isMonth(const QByteArray &s)
{
    static const char *const months[]
        = { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec" };
    if (s.size() != 3)
        return false;
    const QByteArray lower = s.toLower();
    for (const char *m : months)
        if (lower == m)
            return true;
    return false;
}

// Tests the shape and not the range: "2023" and "9:05" pass, and so would "99:99".
bool isTimeOrYear(const QByteArray &s)
{
    if (allDigits(s, 4, 4))
        return true;
    const int colon = s.indexOf(':');
    return colon > 0 && allDigits(s.left(colon), 1, 2) && allDigits(s.mid(colon + 1), 2, 2);
}

// "drwxr-xr-x 2 owner group 4096 Mar  7 09:05 name" (group optional).
bool parseUnixLine(const QByteArray &line, FtpListEntry *e)
{
    // Sorts out lines that are no entries. "total 12" is shorter than ten characters, and a longer
    // total still starts with a "t", which is no file kind.
    if (line.size() < 10 || !QByteArray("-dlcbps").contains(line[0]))
        return false;
    for (int i = 1; i < 10; ++i)
        if (!QByteArray("rwxsStTl-").contains(line[i]))
            return false;
    const QList<Token> t = tokens(line);
    auto tok = [&](int i) { return line.mid(t[i].start, t[i].end - t[i].start); };
    // Looks for month, day and time with a number before them, instead of counting columns,
    // because the group may be absent. In the example above the words are numbered from 0: "Mar"
    // is word 5 and the size word 4; without the group they are 4 and 3. An owner called "may" is
    // passed over, as its neighbours do not fit.
    for (int m = 2; m + 2 < t.size(); ++m) {
        if (!isMonth(tok(m)) || !allDigits(tok(m + 1), 1, 2) || !isTimeOrYear(tok(m + 2))
            || !allDigits(tok(m - 1), 1, 19))
            continue;
        // One blank separates the date from the name; further blanks belong to it.
        QByteArray name = line.mid(t[m + 2].end + 1);
        const char kind = line[0];
        // A link is listed as "cur -> v2"; the name of the entry is just "cur".
        if (kind == 'l') {
            const int arrow = name.indexOf(" -> ");
            if (arrow >= 0)
                name.truncate(arrow);
        }
        if (name.isEmpty())
            return false;
        e->name = name;
        e->size = tok(m - 1).toLongLong();
        // Devices, sockets and pipes leave all three flags false, so a caller can tell them from
        // regular files.
        e->isDir = kind == 'd';
        e->isFile = kind == '-';
        e->isSymLink = kind == 'l';
        return true;
    }
    return false;
}

// "03-07-14  09:05AM       <DIR>          name" or with a size in place of <DIR>.
bool parseDosLine(const QByteArray &line, FtpListEntry *e)
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d{2}-\\d{2}-\\d{2}(\\d{2})?)\\s+(\\d{1,2}:\\d{2}([AaPp][Mm])?)\\s+(<DIR>|\\d{1,19})\\s+"));
    // Latin-1 turns each byte into exactly one character, so positions in the match are also
    // positions in the byte line. Decoding as UTF-8 would shift them after the first non-ASCII
    // character, and the name would be cut in the wrong place.
    const QString latin = QString::fromLatin1(line);
    const QRegularExpressionMatch m = re.match(latin);
    // A match that reaches the end of the line leaves no name, so the line is refused.
    if (!m.hasMatch() || m.capturedEnd() >= line.size())
        return false;
    e->name = line.mid(m.capturedEnd());
    const bool dir = m.captured(5) == QLatin1String("<DIR>");
    e->isDir = dir;
    e->isFile = !dir;
    e->isSymLink = false;
    e->size = dir ? 0 : m.captured(5).toLongLong();
    return true;
}

// A line end inside an argument would end the command early, and the server would read the rest as
// a command of its own. A NUL is refused as well.
bool holdsLineBreak(const QByteArray &arg) { return arg.contains('\r') || arg.contains('\n') || arg.contains('\0'); }

} // namespace

// Needed for each new connection: half a line or an open multi-line reply from the old session
// would otherwise run into the new greeting.
void FtpReplyReader::reset()
{
    m_buffer.clear();
    m_searched = 0;
    m_multiCode.clear();
    m_multiText.clear();
}

// Gives the data port from a 227 or 229 reply, or -1 when there is none to use.
int passiveReplyPort(int code, const QByteArray &text)
{
    int port = -1;
    if (code == 227) {
        static const QRegularExpression re(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
        const QRegularExpressionMatch m = re.match(QString::fromLatin1(text));
        if (m.hasMatch()) {
            const int hi = m.captured(5).toInt();
            const int lo = m.captured(6).toInt();
            // The last two of the six numbers are the high and low byte of the port: 195,80 gives
            // 195 * 256 + 80 = 50000. The four address numbers are matched but not used.
            if (hi < 256 && lo < 256)
                port = hi * 256 + lo;
        }
    } else if (code == 229) {
        static const QRegularExpression re(QStringLiteral("\\|\\|\\|(\\d+)\\|"));
        const QRegularExpressionMatch m = re.match(QString::fromLatin1(text));
        if (m.hasMatch())
            port = m.captured(1).toInt();
    }
    // Also catches a number too large for toInt(), which gives 0.
    return port > 0 && port <= 65535 ? port : -1;
}

// Takes bytes in whatever pieces the socket delivers and appends each completed reply to the list.
// Returns false once the unfinished line or the text of an open multi-line reply exceeds
// MaxReplyLine; replies completed before that are still delivered.
bool FtpReplyReader::feed(const QByteArray &bytes, QList<Reply> *replies)
{
    m_buffer += bytes;
    int start = 0;
    int nl;
    // Bytes already searched hold no line end: a long line that trickles in
    // byte by byte is not searched over and over.
    int from = m_searched;
    while ((nl = m_buffer.indexOf('\n', from)) >= 0) {
        from = nl + 1;
        QByteArray line = m_buffer.mid(start, nl - start);
        start = nl + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        const bool coded = line.size() >= 3 && allDigits(line.left(3), 3, 3);
        if (!m_multiCode.isEmpty()) {
            // A multi-line reply ends at its own code followed by a blank or by nothing. "230-Hi",
            // "  text", "230 Done" become one reply 230 with the text "Hi", "  text" and "Done"
            // joined by line feeds; a "220 x" in between would be plain text.
            if (coded && line.startsWith(m_multiCode) && (line.size() == 3 || line[3] == ' ')) {
                replies->append({ m_multiCode.toInt(), m_multiText + '\n' + line.mid(4) });
                m_multiCode.clear();
                m_multiText.clear();
            } else {
                // "123-text" and plain text lines both carry text.
                const bool continued = line.startsWith(m_multiCode) && line.size() > 3 && line[3] == '-';
                m_multiText += '\n' + (continued ? line.mid(4) : line);
            }
        } else if (coded && line.size() > 3 && line[3] == '-') {
            m_multiCode = line.left(3);
            m_multiText = line.mid(4);
        } else if (coded) {
            replies->append({ line.left(3).toInt(), line.mid(4) });
        }
    }
    // Drops the complete lines and keeps the rest. After "220 ok" with its line end and "33", the
    // two bytes "33" stay, and the next search starts behind them.
    m_buffer.remove(0, start);
    m_searched = m_buffer.size();
    return m_buffer.size() <= MaxReplyLine && m_multiText.size() <= MaxReplyLine;
}

// Tries the Unix form first, then the DOS form. Returns false and leaves the entry untouched when
// neither fits, as for a "total" line.
bool parseFtpListLine(const QByteArray &rawLine, FtpListEntry *entry)
{
    QByteArray line = rawLine;
    // A carriage return left at the end would become part of the file name.
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    FtpListEntry e;
    if (!parseUnixLine(line, &e) && !parseDosLine(line, &e))
        return false;
    *entry = e;
    return true;
}

FtpClient::FtpClient(QObject *parent)
    : QObject(parent)
    , m_silence(new QTimer(this))
{
    // Lets these types travel through queued connections, which need registered types.
    qRegisterMetaType<FtpListEntry>();
    qRegisterMetaType<FtpClient::Error>();
    m_silence->setSingleShot(true);
    connect(m_silence, &QTimer::timeout, this, &FtpClient::timedOut);
}

void FtpClient::setTimeouts(int connectMs, int idleMs)
{
    m_connectTimeout = connectMs;
    m_idleTimeout = idleMs;
}

// Called at signs of life on either socket, and restarts the one silence timer. The limit is
// therefore on the gap and not on the whole command: a transfer may take hours as long as
// something moves within m_idleTimeout.
void FtpClient::progressed()
{
    if (m_running)
        m_silence->start(m_current.command == ConnectToHost ? m_connectTimeout : m_idleTimeout);
}

void FtpClient::timedOut()
{
    if (!m_running)
        return;
    const int ms = m_current.command == ConnectToHost ? m_connectTimeout : m_idleTimeout;
    // A silent server is a lost session: nothing later could be trusted on it.
    dropData();
    // Signals are cut before abort(), or controlClosed() would end the command first and report a
    // closed connection instead of a timeout.
    if (m_control) {
        m_control->disconnect(this);
        m_control->abort();
        m_control->deleteLater();
        m_control = nullptr;
    }
    m_typeKnown = false;
    QPointer<FtpClient> self(this);
    const bool closing = m_current.command == Close;
    setState(Unconnected);
    if (!self || !m_running)
        return;
    // A close that gets no answer still counts as done, since the connection is gone either way.
    if (closing)
        finish(false);
    else
        fail(TimedOut, tr("No answer from the server for %1 ms").arg(ms));
}

FtpClient::~FtpClient()
{
    // The sockets are children; drop their signals first so that nothing
    // reaches a half-destroyed client.
    if (m_data)
        m_data->disconnect(this);
    if (m_control)
        m_control->disconnect(this);
}

int FtpClient::enqueue(Pending p)
{
    p.id = m_nextId++;
    m_pending.append(p);
    // While a command runs, finish() looks after the queue. A slot of commandFinished() finds
    // m_running false and schedules here; startNext() does nothing if an early download has
    // started by then.
    if (!m_running)
        scheduleNext();
    return p.id;
}

int FtpClient::connectToHost(const QString &host, quint16 port)
{
    Pending p;
    p.command = ConnectToHost;
    p.host = host;
    p.port = port;
    return enqueue(p);
}

int FtpClient::login(const QString &user, const QString &password)
{
    Pending p;
    p.command = Login;
    p.arg = user.toUtf8();
    // Kept apart from the user name, as it goes out in a line of its own and only if the server
    // asks for it.
    p.secret = password;
    return enqueue(p);
}

int FtpClient::close()
{
    Pending p;
    p.command = Close;
    return enqueue(p);
}

int FtpClient::list(const QByteArray &dir)
{
    Pending p;
    p.command = List;
    p.arg = dir;
    p.type = Ascii;
    return enqueue(p);
}

// The device stays the caller's and must be open for writing until commandFinished() reports this
// id; what arrived before a failure has already been written to it.
int FtpClient::get(const QByteArray &file, QIODevice *device, TransferType type)
{
    Pending p;
    p.command = Get;
    p.arg = file;
    p.device = device;
    p.type = type;
    return enqueue(p);
}

int FtpClient::put(QIODevice *device, const QByteArray &file, TransferType type)
{
    Pending p;
    p.command = Put;
    p.arg = file;
    p.device = device;
    p.type = type;
    return enqueue(p);
}

int FtpClient::remove(const QByteArray &file)
{
    Pending p;
    p.command = Remove;
    p.arg = file;
    return enqueue(p);
}

// Any final reply ends the command without an error, even a 5xx: the caller has to judge the code
// passed with rawCommandReply().
int FtpClient::rawCommand(const QByteArray &command)
{
    Pending p;
    p.command = RawCommand;
    p.arg = command;
    return enqueue(p);
}

// The running command goes on. If the first queued download had already been sent, dropping it
// makes the connection unusable for anything but a close.
void FtpClient::clearPendingCommands()
{
    m_pending.clear();
    dropPresent();
}

void FtpClient::dropPresent()
{
    if (m_presentId == 0)
        return;
    // The server still answers the download that went out early: only
    // close() is sound on this connection now.
    m_presentId = 0;
    m_broken = true;
}

void FtpClient::abort()
{
    m_pending.clear();
    dropPresent();
    // A running close is left to finish, and without a running command there is none to report as
    // aborted.
    if (!m_running || m_current.command == Close)
        return;
    // No session exists yet, so the socket is thrown away and the next connect starts with a new
    // one. In the other case the socket stays, marked as broken, so that close() can still end it.
    if (m_current.command == ConnectToHost) {
        if (m_control) {
            m_control->disconnect(this);
            m_control->abort();
            m_control->deleteLater();
            m_control = nullptr;
        }
        QPointer<FtpClient> self(this);
        setState(Unconnected);
        if (!self || !m_running)
            return;
    } else {
        // Replies of the cut command may still arrive.
        m_broken = true;
    }
    fail(Aborted, tr("Aborted"));
}

FtpClient::Command FtpClient::currentCommand() const { return m_running || m_finishing ? m_current.command : None; }

// Always goes through the event loop, so the caller has the id in hand before commandStarted()
// names it, and several commands queued in a row lead to one startNext().
void FtpClient::scheduleNext()
{
    if (m_nextScheduled)
        return;
    m_nextScheduled = true;
    QMetaObject::invokeMethod(this, "startNext", Qt::QueuedConnection);
}

void FtpClient::startNext()
{
    m_nextScheduled = false;
    if (m_running || m_pending.isEmpty())
        return;
    m_current = m_pending.takeFirst();
    // Compared before m_presentId is cleared. True when the PASV and RETR of this download are
    // already with the server, so begin() must not send them again.
    const bool presented = m_presentId == m_current.id && m_control && m_state == LoggedIn;
    m_presentId = 0;
    m_running = true;
    m_step = CommandSent;
    m_error = NoError;
    m_errorString.clear();
    progressed();
    QPointer<FtpClient> self(this);
    emit commandStarted(m_current.id);
    if (!self || !m_running)
        return;
    if (!presented) {
        begin();
        return;
    }
    // Brings the transfer to the point where sendPassive() would have left it; the next reply is
    // the one to the early PASV.
    resetTransfer();
    m_step = PassiveSent;
    // Replies that came while the previous download's slots ran; read
    // after the replies already being handled.
    if (m_control->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &FtpClient::controlReadyRead, Qt::QueuedConnection);
}

void FtpClient::setState(State s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

void FtpClient::sendLine(const QByteArray &line) { m_control->write(line + "\r\n"); }

// A PASV reply has room for an IPv4 address only, so IPv6 connections use EPSV, which returns just
// a port.
QByteArray FtpClient::passiveCommand() const
{
    return m_control->peerAddress().protocol() == QAbstractSocket::IPv6Protocol ? "EPSV" : "PASV";
}

void FtpClient::resetTransfer()
{
    m_transferReplied = false;
    m_dataEnded = false;
    m_dataUsed = false;
    m_uploadDone = false;
    m_listBuffer.clear();
}

// Sends PASV and RETR for the first queued command while the finished one is still being reported.
// That works only for a download that needs no TYPE first, on a healthy session with no replies
// left to skip. The argument is tested here because begin(), which normally does it, is passed
// over for an early download.
void FtpClient::presendNext()
{
    if (m_pending.isEmpty() || !m_control || m_broken || m_state != LoggedIn || m_strayReplies > 0)
        return;
    const Pending &next = m_pending.first();
    if (next.command != Get || !next.device || !m_typeKnown || m_type != next.type || holdsLineBreak(next.arg))
        return;
    m_presentId = next.id;
    sendLine(passiveCommand());
    sendLine("RETR " + next.arg);
    // The slots that run next may keep the event loop busy for a while; without the flush the
    // lines could wait until they return.
    m_control->flush();
}

void FtpClient::begin()
{
    const Command c = m_current.command;
    if (holdsLineBreak(m_current.arg) || holdsLineBreak(m_current.host.toUtf8())
        || holdsLineBreak(m_current.secret.toUtf8())) {
        fail(UnknownError, tr("Refused an argument that holds a line break or NUL"));
        return;
    }
    if (c == ConnectToHost) {
        beginConnect();
        return;
    }
    // Handled before the tests for a session and for m_broken, because a close must work on a
    // connection that can do nothing else.
    if (c == Close) {
        beginClose();
        return;
    }
    if (!m_control || (m_state != Connected && m_state != LoggedIn)) {
        fail(NotConnected, tr("Not connected"));
        return;
    }
    if (m_broken) {
        fail(UnknownError, tr("The connection is unusable after an aborted transfer"));
        return;
    }
    switch (c) {
    case Login:
        sendLine("USER " + m_current.arg);
        break;
    case Remove:
        sendLine("DELE " + m_current.arg);
        break;
    case RawCommand:
        // A TYPE sent by hand changes the server's mode without m_type knowing, so the next get or
        // put has to set it again.
        if (m_current.arg.toUpper().startsWith("TYPE"))
            m_typeKnown = false;
        sendLine(m_current.arg);
        break;
    case List:
    case Get:
    case Put:
        beginTransfer();
        break;
    default:
        fail(UnknownError, tr("Unknown command"));
        break;
    }
}

void FtpClient::beginConnect()
{
    if (m_control && m_control->state() != QAbstractSocket::UnconnectedState) {
        fail(UnknownError, tr("Already connected"));
        return;
    }
    if (!m_control) {
        m_control = new QTcpSocket(this);
        connect(m_control, &QTcpSocket::connected, this, &FtpClient::controlConnected);
        connect(m_control, &QTcpSocket::readyRead, this, &FtpClient::controlReadyRead);
        connect(m_control, &QTcpSocket::disconnected, this, &FtpClient::controlClosed);
        connect(m_control, &QAbstractSocket::errorOccurred, this, &FtpClient::controlError);
        connect(m_control, &QTcpSocket::hostFound, this, [this] {
            if (m_state == HostLookup)
                setState(Connecting);
        });
    }
    // Everything remembered about the last session is void: half replies, replies to skip, the
    // transfer type and the broken mark.
    m_replies.reset();
    m_strayReplies = 0;
    m_typeKnown = false;
    m_broken = false;
    QPointer<FtpClient> self(this);
    // Set before the socket starts, because the hostFound handler moves on only from HostLookup.
    setState(HostLookup);
    if (!self)
        return;
    m_control->connectToHost(m_current.host, m_current.port);
}

void FtpClient::beginClose()
{
    if (!m_control || m_control->state() == QAbstractSocket::UnconnectedState) {
        setState(Unconnected);
        finish(false);
        return;
    }
    dropData();
    QPointer<FtpClient> self(this);
    setState(Closing);
    if (!self || !m_running)
        return;
    sendLine("QUIT");
}

void FtpClient::beginTransfer()
{
    const Command c = m_current.command;
    if ((c == Get || c == Put) && !m_current.device) {
        fail(UnknownError, tr("No device for the transfer"));
        return;
    }
    resetTransfer();
    // TYPE goes out only when the mode is unknown or differs, so a thousand binary downloads in a
    // row send it once. In that case m_step stays at CommandSent, and transferReply() sends the
    // passive command after the answer. A listing is taken in whatever mode is set.
    if (c != List && (!m_typeKnown || m_type != m_current.type)) {
        sendLine(m_current.type == Binary ? "TYPE I" : "TYPE A");
    } else {
        sendPassive();
    }
}

// An open socket is not yet Connected: that state waits for the server's greeting in
// handleReply().
void FtpClient::controlConnected()
{
    if (m_state == HostLookup)
        setState(Connecting);
}

void FtpClient::controlReadyRead()
{
    // Between two downloads the early one's replies wait for its start.
    if (!m_control || (!m_running && m_presentId != 0))
        return;
    progressed();
    QList<FtpReplyReader::Reply> replies;
    const bool sane = m_replies.feed(m_control->readAll(), &replies);
    QPointer<FtpClient> self(this);
    // One read can hold the end of one download and the passive reply of the next. finish() starts
    // an early download directly, so the later replies in this loop already belong to the new
    // command.
    for (const FtpReplyReader::Reply &r : qAsConst(replies)) {
        handleReply(r.code, r.text);
        if (!self)
            return;
    }
    if (!sane && m_control) {
        m_replies.reset();
        // Makes the socket report disconnected(), and controlClosed() then fails the running
        // command.
        m_control->abort();
    }
}

void FtpClient::handleReply(int code, const QByteArray &text)
{
    // Skips the answers to transfer commands that were sent along with a refused passive command.
    // Preliminary replies below 200 do not count, as a final one still follows them. A close skips
    // nothing, because any reply will do for it.
    if (m_strayReplies > 0 && m_current.command != Close) {
        if (code >= 200)
            --m_strayReplies;
        return;
    }
    if (!m_running) {
        // 421: the server is going away; the disconnect follows.
        return;
    }
    const QString detail = QString::number(code) + QLatin1Char(' ') + QString::fromUtf8(text);
    switch (m_current.command) {
    case ConnectToHost:
        if (code < 200)
            return;
        if (code < 300) {
            setState(Connected);
            if (m_running)
                finish(false);
        } else {
            fail(ConnectionRefused, detail);
        }
        return;
    case Login:
        // Accepted once, after USER. If the server asks again after PASS, the reply falls through
        // to the failure below. A 230 straight after USER means that no password is needed.
        if (m_step == CommandSent && (code == 331 || code == 332)) {
            m_step = PasswordSent;
            sendLine("PASS " + m_current.secret.toUtf8());
            return;
        }
        if (code < 200)
            return;
        if (code == 230 || code == 202) {
            m_current.secret.clear();
            setState(LoggedIn);
            if (m_running)
                finish(false);
        } else {
            fail(UnknownError, detail);
        }
        return;
    case Close:
        // Whatever arrives now (221, or a late reply of a cut transfer): the
        // connection ends.
        if (m_control)
            m_control->disconnectFromHost();
        return;
    case Remove:
        if (code < 200)
            return;
        if (code < 300)
            finish(false);
        else
            fail(UnknownError, detail);
        return;
    case RawCommand: {
        if (code < 200)
            return;
        QPointer<FtpClient> self(this);
        emit rawCommandReply(code, QString::fromUtf8(text));
        if (self && m_running)
            finish(false);
        return;
    }
    case List:
    case Get:
    case Put:
        if (code >= 400) {
            // A refused PASV: the transfer command sent with it is answered too.
            if (m_step == PassiveSent)
                ++m_strayReplies;
            fail(UnknownError, detail);
            return;
        }
        transferReply(code, text);
        return;
    default:
        return;
    }
}

void FtpClient::transferReply(int code, const QByteArray &text)
{
    switch (m_step) {
    case CommandSent: // TYPE
        if (code < 200)
            return;
        m_type = m_current.type;
        m_typeKnown = true;
        sendPassive();
        return;
    case PassiveSent:
        if (code == 227 || code == 229) {
            openDataConnection(code, text);
        } else if (code >= 200) {
            // The transfer command behind it still gets its own answer.
            ++m_strayReplies;
            fail(UnknownError, QString::number(code) + QLatin1Char(' ') + QString::fromUtf8(text));
        }
        return;
    case PasswordSent: // not a step of transfers
        return;
    case DataConnecting:
    case TransferRunning: // the reply of RETR / STOR / LIST
        if (code < 200) {
            m_step = TransferRunning;
            // An upload starts when the server has announced the transfer and the data socket is
            // connected. Whichever comes second starts it: this line or dataConnected().
            if (m_current.command == Put && m_data && m_data->state() == QAbstractSocket::ConnectedState)
                feedUpload();
            return;
        }
        // The final reply can overtake the last data on the other socket, so it is noted and the
        // end is decided in checkTransferDone().
        m_transferReplied = true;
        checkTransferDone();
        return;
    }
}

void FtpClient::openDataConnection(int code, const QByteArray &text)
{
    const int port = passiveReplyPort(code, text);
    if (port < 0) {
        ++m_strayReplies;
        fail(UnknownError, tr("Unusable passive-mode reply: %1").arg(QString::fromUtf8(text)));
        return;
    }
    dropData();
    m_data = new QTcpSocket(this);
    connect(m_data, &QTcpSocket::connected, this, &FtpClient::dataConnected);
    connect(m_data, &QTcpSocket::readyRead, this, &FtpClient::dataReadyRead);
    connect(m_data, &QTcpSocket::disconnected, this, &FtpClient::dataClosed);
    // A failed connection attempt gives an error without disconnected(), while a lost connection
    // may give both; m_dataEnded makes the second call harmless.
    connect(m_data, &QAbstractSocket::errorOccurred, this, &FtpClient::dataClosed);
    connect(m_data, &QTcpSocket::bytesWritten, this, &FtpClient::dataBytesWritten);
    m_dataUsed = true;
    // The address in the reply is ignored: data goes only to the host we
    // are talking to, never where a server (or a meddler) points us.
    m_data->connectToHost(m_control->peerAddress(), quint16(port));
    m_step = DataConnecting;
}

void FtpClient::sendPassive()
{
    // The transfer command goes out with PASV: servers take commands in
    // order, and the round trip saved counts when thousands of small files
    // follow one another.
    m_step = PassiveSent;
    sendLine(passiveCommand());
    sendTransferCommand();
    m_control->flush();
}

void FtpClient::sendTransferCommand()
{
    switch (m_current.command) {
    case List:
        sendLine(m_current.arg.isEmpty() ? QByteArray("LIST") : "LIST " + m_current.arg);
        break;
    case Get:
        sendLine("RETR " + m_current.arg);
        break;
    case Put:
        sendLine("STOR " + m_current.arg);
        break;
    default:
        break;
    }
}

void FtpClient::dataConnected()
{
    progressed();
    if (m_running && m_current.command == Put && m_step == TransferRunning)
        feedUpload();
}

void FtpClient::dataBytesWritten()
{
    progressed();
    if (m_running && m_current.command == Put && !m_uploadDone)
        feedUpload();
}

// Tops up the data socket until UploadWindow is queued; bytesWritten() calls it again as the queue
// drains, so a large file is never held in memory as a whole. For an empty file the first read
// finds the end, and the connection closes with nothing sent.
void FtpClient::feedUpload()
{
    QIODevice *dev = m_current.device;
    if (!dev) {
        fail(UnknownError, tr("The upload device is gone"));
        return;
    }
    while (m_data && !m_uploadDone && m_data->bytesToWrite() < UploadWindow) {
        const QByteArray chunk = dev->read(UploadChunk);
        if (chunk.isEmpty()) {
            if (!dev->atEnd() && dev->isSequential())
                return; // more later
            if (!dev->atEnd()) {
                fail(UnknownError, tr("Cannot read the upload: %1").arg(dev->errorString()));
                return;
            }
            // Set before the disconnect, since dataClosed() takes a close without it for a broken
            // upload. Closing the data connection is how the server learns that the file is
            // complete; disconnectFromHost() sends the queued bytes first.
            m_uploadDone = true;
            m_data->disconnectFromHost();
            return;
        }
        if (m_data->write(chunk) != chunk.size()) {
            fail(UnknownError, tr("Data connection: %1").arg(m_data->errorString()));
            return;
        }
    }
}

// Returns false after it has called fail(). The transfer is over then and the client may even be
// deleted, so callers must return at once without touching a member.
bool FtpClient::writeToDevice(const char *data, qint64 size)
{
    QIODevice *dev = m_current.device;
    if (!dev) {
        fail(UnknownError, tr("Cannot store the download: the device is gone"));
        return false;
    }
    // A short write is followed by another: the second one says why (a full
    // disk) instead of leaving the reason unknown.
    qint64 done = 0;
    while (done < size) {
        // Cleared so that an old error is not blamed for this write, and copied right after it,
        // before another call can change it.
        errno = 0;
        const qint64 n = dev->write(data + done, size - done);
        if (n <= 0) {
            const int why = errno;
            QString reason = dev->errorString();
            if (why != 0 && (reason.isEmpty() || reason == QLatin1String("Unknown error")))
                reason = QString::fromLocal8Bit(std::strerror(why));
            auto *file = qobject_cast<QFile *>(dev);
            const QString where = file ? file->fileName() + QStringLiteral(": ") : QString();
            fail(UnknownError, tr("Cannot store the download: %1%2").arg(where, reason));
            return false;
        }
        done += n;
    }
    return true;
}

void FtpClient::dataReadyRead()
{
    if (!m_running || !m_data)
        return;
    progressed();
    if (m_current.command == Get) {
        // Straight from the socket's buffer into the device, through one
        // reused block: a backup moves gigabytes this way.
        if (m_block.size() < DownloadBlock)
            m_block.resize(DownloadBlock);
        qint64 n;
        // Tests m_running and m_data again in every round, as both can change while a block is
        // being stored.
        while (m_running && m_data && (n = m_data->read(m_block.data(), m_block.size())) > 0) {
            if (!writeToDevice(m_block.constData(), n))
                return;
        }
    } else if (m_current.command == List) {
        m_listBuffer += m_data->readAll();
        flushListing();
    }
}

// Reports the complete lines and keeps the unfinished rest for the next data. Lines that do not
// parse, such as a total, are passed over without an error.
void FtpClient::flushListing()
{
    QPointer<FtpClient> self(this);
    int start = 0;
    int nl;
    while ((nl = m_listBuffer.indexOf('\n', start)) >= 0) {
        const QByteArray line = m_listBuffer.mid(start, nl - start);
        start = nl + 1;
        FtpListEntry e;
        if (parseFtpListLine(line, &e)) {
            emit listInfo(e);
            if (!self || !m_running)
                return;
        }
    }
    m_listBuffer.remove(0, start);
    if (m_listBuffer.size() > MaxReplyLine)
        fail(UnknownError, tr("The listing holds an endless line"));
}

void FtpClient::dataClosed()
{
    if (!m_running || !m_data || m_dataEnded)
        return;
    const bool put = m_current.command == Put;
    // The client itself closes the data connection after the last byte, so a close before that is
    // a failure whatever the server replies.
    if (put && !m_uploadDone) {
        fail(UnknownError, tr("The data connection closed during the upload"));
        return;
    }
    if (!put) {
        // The socket may close with bytes still in its buffer; they are read before the data
        // counts as ended, or the file would lose its tail.
        if (m_data->bytesAvailable() > 0) {
            QPointer<FtpClient> self(this);
            dataReadyRead();
            if (!self || !m_running)
                return;
        }
        // Some servers leave out the last line end. Adding it lets flushListing() take the final
        // entry instead of leaving it in the buffer.
        if (m_current.command == List && !m_listBuffer.isEmpty()) {
            m_listBuffer += '\n';
            QPointer<FtpClient> self(this);
            flushListing();
            if (!self || !m_running)
                return;
        }
    }
    m_dataEnded = true;
    checkTransferDone();
}

// Called from both sides, after the final reply and after the end of the data, and finishes when
// neither is outstanding. If the reply came first and the data socket is still open, it returns,
// and dataClosed() calls it again. For an upload the server's reply alone decides.
void FtpClient::checkTransferDone()
{
    if (!m_transferReplied)
        return;
    if (m_current.command != Put && !m_dataEnded && m_dataUsed && m_data
        && m_data->state() != QAbstractSocket::UnconnectedState)
        return;
    if (m_current.command == Get && m_data && m_data->bytesAvailable() > 0) {
        const QByteArray rest = m_data->readAll();
        if (!writeToDevice(rest.constData(), rest.size()))
            return;
    }
    dropData();
    finish(false);
}

void FtpClient::dropData()
{
    if (!m_data)
        return;
    // Signals go first, so that abort() does not call dataClosed() for a transfer that is over.
    // The socket is deleted later because the call may come from one of its own signals.
    m_data->disconnect(this);
    m_data->abort();
    m_data->deleteLater();
    m_data = nullptr;
}

void FtpClient::controlClosed()
{
    // controlError() and the disconnected() signal can both report the same loss; the second call
    // ends here.
    if (m_state == Unconnected && !m_running)
        return;
    m_typeKnown = false;
    dropData();
    const bool closing = m_running && m_current.command == Close;
    const bool connecting = m_running && m_current.command == ConnectToHost;
    QPointer<FtpClient> self(this);
    setState(Unconnected);
    if (!self || !m_running)
        return;
    if (closing)
        finish(false);
    else
        fail(connecting ? ConnectionRefused : UnknownError, tr("Connection closed by the server"));
}

void FtpClient::controlError()
{
    if (!m_control)
        return;
    if (m_running && m_current.command == ConnectToHost && m_state != Connected) {
        const QAbstractSocket::SocketError e = m_control->error();
        const QString text = m_control->errorString();
        m_control->abort();
        QPointer<FtpClient> self(this);
        setState(Unconnected);
        if (!self || !m_running)
            return;
        // During a connect the socket's own error is reported, so a wrong host name can be told
        // from a host that refuses.
        fail(e == QAbstractSocket::HostNotFoundError ? HostNotFound : ConnectionRefused, text);
        return;
    }
    // Other errors matter here only if the socket is really down.
    if (m_control->state() == QAbstractSocket::UnconnectedState)
        controlClosed();
}

// Ends the running command and drops all that was queued behind it, so a failed connect is not
// followed by its login. The queue is cleared before the signal, so that commands a slot adds in
// response are kept. errorOccurred() comes before commandFinished(), with the error and its text
// already set.
void FtpClient::fail(Error error, const QString &text)
{
    m_error = error;
    m_errorString = text;
    m_pending.clear();
    dropData();
    QPointer<FtpClient> self(this);
    emit errorOccurred(error);
    if (self)
        finish(true);
}

void FtpClient::finish(bool failed)
{
    // Only the first end of a command counts; later calls for it return here.
    if (!m_running)
        return;
    m_silence->stop();
    m_running = false;
    m_finishing = true;
    const int id = m_current.id;
    // The next download goes out before this one's slots store its file:
    // the server gets it ready meanwhile, which counts over thousands of
    // small files.
    if (!failed && m_current.command == Get)
        presendNext();
    QPointer<FtpClient> self(this);
    // The command stays reachable through currentCommand() while the slots
    // run.
    emit commandFinished(id, failed);
    if (!self)
        return;
    m_finishing = false;
    m_current = Pending();
    // The early download starts without a round through the event loop. If a slot changed the
    // queue and another command stands first, the answers on their way no longer fit, and
    // dropPresent() marks the connection as broken.
    if (m_presentId != 0) {
        if (!m_pending.isEmpty() && m_pending.first().id == m_presentId) {
            startNext();
            return;
        }
        dropPresent();
    }
    if (m_pending.isEmpty()) {
        // Sent when the queue has run empty, with the result of the last command. As a failure
        // clears the queue, done(true) follows it unless a slot has queued something new.
        emit done(failed);
        return;
    }
    scheduleNext();
}
