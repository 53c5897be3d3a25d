// The zqsock server simulator's extension interface.
//
// The core accepts line-protocol connections, checks the greeting
// "<prefix><user>:<password>" and then hands every received line, already
// split by the simulator's own small parser, to a handler chosen by the
// prefix. One handler object lives per connection. Handlers live in
// handler_<prefix>.cpp and register themselves with ZQSIM_REGISTER_HANDLER.
// The core itself answers "vital_check" and closes on "quit" for every prefix.
//
// HTTP pages (web user interface) register with ZQSIM_REGISTER_PAGE in
// http_*.cpp.
//
// Knobs of the core (ZQSIM_KNOBS="name=value;name"):
//   user, password          expected greeting credentials ("admin", empty)
//   refuse_greeting         answer every greeting with an error line
//   greeting_id, version, oem, apps, user_id   values of the "ok" answer
//   crlf                    end sent lines with CR LF
//   bytewise                deliver sent bytes one per write
//   merge                   put two sent lines into one write
//   silent                  answer nothing at all
//   ignore_vital            leave "vital_check" unanswered
//   drop_after=<s>          abort each connection s seconds after accepting it
//   push=<n>                after the greeting: n indications "ind n=.." each
//                           followed by a dispatched line "||f2_<i>|f3|disp .."
//   overlong=<bytes>        after the greeting: that many bytes without LF
//   exit_after=<s>, exit_code=<n>, ignore_stop, flood=<KiB>   (process, main.cpp)
// Handlers document their own knobs at the top of their file.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace zqsim {

// One received line: command word and attributes name="value" (escapes \\ \"
// \n \r undone), in the order received; a later duplicate replaces the value.
struct Line
{
    QByteArray raw; // as received, without the line end
    QString command;
    QList<QPair<QString, QString>> attrs;
    bool malformed = false;

    QString value(const QString &key) const; // empty when absent
};

// The simulator's own line handling (deliberately not the product's parser).
Line parseLine(const QByteArray &raw);
// Escapes a value for name="value" (backslash, quote, LF, CR).
QString quote(const QString &value);
// "command k1="v1" k2="v2"" in the given order, no line end.
QByteArray makeLine(const QString &command, const QList<QPair<QString, QString>> &attrs = {});

// Fault knobs from ZQSIM_KNOBS ("name=value;name=value").
class Knobs
{
public:
    void parse(const QString &text);
    bool has(const QString &name) const { return m_values.contains(name); }
    QString text(const QString &name, const QString &fallback = QString()) const;
    bool on(const QString &name) const; // present and not "0"/"off"/"false"
    double number(const QString &name, double fallback = 0) const;

private:
    QHash<QString, QString> m_values;
};

// State shared by all connections and the HTTP side.
struct SharedState
{
    struct Session
    {
        QHash<QString, QString> vars; // set_var key -> value
        bool checked = false; // a "check" answered valid
    };
    QHash<QString, Session> sessions; // session id -> session
    int nextSessionId = 1;
    QVariantMap extra; // free room for other handlers' state
};

// What a handler can do with its connection.
class Connection
{
public:
    virtual ~Connection() = default;
    virtual int number() const = 0; // 1, 2, ... in accept order
    virtual QString prefix() const = 0;
    virtual QString user() const = 0;
    // Sends one line (the core adds LF, or CRLF under the "crlf" knob, and
    // honours the delivery knobs).
    virtual void send(const QByteArray &line) = 0;
    // Sends bytes exactly as given (no line end added, no knobs).
    virtual void sendRaw(const QByteArray &bytes) = 0;
    // Closes after everything sent so far has been written.
    virtual void close() = 0;
    // Runs fn after ms milliseconds unless the connection is gone by then.
    virtual void after(int ms, std::function<void()> fn) = 0;
    virtual const Knobs &knobs() const = 0;
    virtual SharedState &state() = 0;
    // Appends a free-form note to the transcript ("-- " prefix).
    virtual void note(const QString &text) = 0;
};

class Handler
{
public:
    virtual ~Handler() = default;
    // Right after the greeting was accepted (the "ok" answer is already sent).
    virtual void greeted(Connection &) { }
    // Every further line but "vital_check" and "quit". Unknown commands
    // should get an answer a client can tell from "ok".
    virtual void handle(Connection &c, const Line &line) = 0;
};

using HandlerFactory = std::function<std::unique_ptr<Handler>()>;
bool registerHandler(const QString &prefix, HandlerFactory factory);
// Known prefixes, longest first (for matching the greeting).
QStringList registeredPrefixes();
std::unique_ptr<Handler> makeHandler(const QString &prefix);

#define ZQSIM_CONCAT2(a, b) a##b
#define ZQSIM_CONCAT(a, b) ZQSIM_CONCAT2(a, b)
#define ZQSIM_REGISTER_HANDLER(prefix, Class)                                                                          \
    static const bool ZQSIM_CONCAT(zqsim_registered_, __LINE__) = ::zqsim::registerHandler(                            \
        QStringLiteral(prefix), [] { return std::unique_ptr<::zqsim::Handler>(new Class); })

// HTTP side: one GET request and the page's answer.
struct HttpRequest
{
    QString path; // without the leading slash and the query
    QMap<QString, QString> query; // decoded query items
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray method; // "GET", "POST", ...
    QByteArray body; // as sent (Content-Length bytes)
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // further header lines
    qint64 cutAfter = -1; // >= 0: drop the connection after that many body bytes
};

using PageFunction = std::function<HttpResponse(const HttpRequest &, SharedState &, const Knobs &)>;
bool registerPage(const QString &path, PageFunction page);
const QHash<QString, PageFunction> &registeredPages();

#define ZQSIM_REGISTER_PAGE(path, fn)                                                                                  \
    static const bool ZQSIM_CONCAT(zqsim_page_, __LINE__) = ::zqsim::registerPage(QStringLiteral(path), fn)

} // namespace zqsim
