// FTP client of the backup jobs: a command queue over one control
// connection, passive data connections, binary or ASCII transfers.
//
// Contract the jobs rely on: command ids start at 1; commands run one at a
// time in queue order; a failed command clears the pending queue before
// commandFinished(id, true); the next command starts only after every slot
// of commandFinished has returned; commands queued on an idle client start
// on the next event-loop turn; Closing is signalled when the close command
// starts. Names travel as raw bytes, as the server sends them.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QIODevice;
class QTcpSocket;
class QTimer;

// One entry of a directory listing.
struct FtpListEntry
{
    QByteArray name; // raw bytes; a symbolic link without its " -> target"
    qint64 size = 0;
    bool isDir = false;
    bool isFile = false;
    bool isSymLink = false;
};

// Parses one LIST line in Unix ("ls -l") or DOS form. False for lines that
// describe no entry ("total 12", blank or garbled lines).
bool parseFtpListLine(const QByteArray &line, FtpListEntry *entry);

// The data port of a passive-mode reply: "227 ... (h1,h2,h3,h4,p1,p2)" or
// "229 ... (|||port|)"; -1 when the text names no port from 1 to 65535. The
// address of a 227 reply is not returned: data goes only to the control
// connection's peer.
int passiveReplyPort(int code, const QByteArray &text);

// Splits the control connection's bytes into replies: "123 text" lines and
// "123-" ... "123 " multi-line replies (their lines joined by LF). Lines
// outside any reply are dropped.
class FtpReplyReader
{
public:
    struct Reply
    {
        int code = 0;
        QByteArray text;
    };
    // Appends bytes and takes the replies they complete. False when a line
    // or a multi-line reply grows past a sane size: no FTP server talks so.
    bool feed(const QByteArray &bytes, QList<Reply> *replies);
    void reset();

private:
    QByteArray m_buffer; // bytes not yet forming a line
    int m_searched = 0; // of which this many hold no line end
    QByteArray m_multiCode; // "123" while inside a multi-line reply
    QByteArray m_multiText;
};

class FtpClient : public QObject
{
    Q_OBJECT
public:
    enum State { Unconnected, HostLookup, Connecting, Connected, LoggedIn, Closing };
    Q_ENUM(State)
    enum Command { None, ConnectToHost, Login, Close, List, Get, Put, Remove, RawCommand };
    Q_ENUM(Command)
    enum Error { NoError, UnknownError, HostNotFound, ConnectionRefused, NotConnected, Aborted, TimedOut };
    Q_ENUM(Error)
    enum TransferType { Binary, Ascii };

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    // Each returns the id of the queued command.
    int connectToHost(const QString &host, quint16 port = 21);
    int login(const QString &user, const QString &password);
    int close();
    int list(const QByteArray &dir = QByteArray());
    // The device must be open; it belongs to the caller.
    int get(const QByteArray &file, QIODevice *device, TransferType type = Binary);
    int put(QIODevice *device, const QByteArray &file, TransferType type = Binary);
    int remove(const QByteArray &file);
    int rawCommand(const QByteArray &command);

    // A running command fails with TimedOut, and the connection is dropped,
    // when the server stays silent this long: connectMs while connecting,
    // idleMs afterwards (no reply, no data moving). Default 30 s and 60 s.
    void setTimeouts(int connectMs, int idleMs);

    // Drops the queued commands; the running one goes on.
    void clearPendingCommands();
    // Drops the queued commands and ends the running one at once with the
    // error Aborted. A connection whose transfer was cut is only fit for
    // close() afterwards.
    void abort();

    Command currentCommand() const;
    bool hasPendingCommands() const { return !m_pending.isEmpty(); }
    State state() const { return m_state; }
    // The error of the last command that failed (NoError once the next one
    // starts) and its text. Not called error(): the jobs' error signal
    // would hide it.
    Error lastError() const { return m_error; }
    QString errorString() const { return m_errorString; }

signals:
    void stateChanged(int state);
    void listInfo(const FtpListEntry &entry);
    void rawCommandReply(int replyCode, const QString &detail);
    void commandStarted(int id);
    void commandFinished(int id, bool error);
    void done(bool error);
    // A command failed; commandFinished(id, true) follows.
    void errorOccurred(FtpClient::Error error);

private slots:
    void startNext();
    void controlConnected();
    void controlReadyRead();
    void controlClosed();
    void controlError();
    void dataConnected();
    void dataReadyRead();
    void dataClosed();
    void dataBytesWritten();
    void timedOut();

private:
    struct Pending
    {
        int id = 0;
        Command command = None;
        QByteArray arg;
        QString host;
        QString secret; // the password of a login
        quint16 port = 0;
        QPointer<QIODevice> device;
        TransferType type = Binary;
    };

    // Where the running command is in its dialogue with the server.
    enum Step {
        CommandSent, // its first line is out (USER, TYPE, DELE, ...)
        PasswordSent, // login: PASS is out
        PassiveSent, // transfers: PASV or EPSV and the transfer command are out
        DataConnecting, // the passive reply named the data port
        TransferRunning, // the server answered 1xx: the data flows
    };

    int enqueue(Pending p);
    void scheduleNext();
    // Sends the running command's first line; the three below are its parts.
    void begin();
    void beginConnect();
    void beginClose();
    void beginTransfer();
    void sendLine(const QByteArray &line);
    QByteArray passiveCommand() const;
    void resetTransfer();
    // Sends the next download's PASV and RETR while the last one's slots run.
    void presendNext();
    void dropPresent();
    void handleReply(int code, const QByteArray &text);
    void transferReply(int code, const QByteArray &text);
    void openDataConnection(int code, const QByteArray &text);
    void sendPassive();
    void sendTransferCommand();
    void feedUpload();
    void checkTransferDone();
    void flushListing();
    bool writeToDevice(const char *data, qint64 size);
    void finish(bool failed);
    void fail(Error error, const QString &text);
    void dropData();
    void setState(State s);
    // The server showed a sign of life: the silence timer starts again.
    void progressed();

    QTimer *m_silence = nullptr;
    int m_connectTimeout = 30000;
    int m_idleTimeout = 60000;
    QTcpSocket *m_control = nullptr;
    QTcpSocket *m_data = nullptr;
    QList<Pending> m_pending;
    Pending m_current;
    bool m_running = false;
    bool m_finishing = false; // commandFinished is being emitted
    bool m_nextScheduled = false;
    int m_nextId = 1;
    Step m_step = CommandSent;
    State m_state = Unconnected;
    Error m_error = NoError;
    QString m_errorString;
    FtpReplyReader m_replies;
    QByteArray m_listBuffer; // listing bytes not yet forming a line
    QByteArray m_block; // download bytes on their way to the device
    bool m_typeKnown = false;
    TransferType m_type = Binary;
    bool m_transferReplied = false; // final reply of RETR/STOR/LIST arrived
    bool m_dataEnded = false; // data connection closed
    bool m_dataUsed = false; // a data connection was opened for it
    bool m_uploadDone = false;
    bool m_broken = false; // a transfer was cut: only close is sound
    int m_strayReplies = 0; // answers still due to commands that failed early
    int m_presentId = 0; // the queued download whose PASV and RETR are out
};

Q_DECLARE_METATYPE(FtpListEntry)
