// The flasher's own DDE service "zqflash": other programs of the maker hand
// it a number and ask for its state on the topic System. The table's
// callbacks reach the main window through DdeWindowHooks, which the main
// window implements; what it makes of a command text is its own affair.
#pragma once

#include "platform/dde.h"

#include <QByteArray>

namespace zq::flash {

// What the service asks of the main window.
class DdeWindowHooks
{
public:
    virtual ~DdeWindowHooks() = default;
    // An execute's command text (at most 256 bytes); true when every command
    // of it was done. The service acknowledges the execute either way.
    virtual bool executeCommand(const QByteArray &command) = 0;
    // Fills the zeroed 256-byte buffer with state text 0, 1 or 2 (the items
    // State, StateId and PBXId).
    virtual void stateText(int selector, char *buffer) = 0;
};

class zqsetDDEServer
{
public:
    static constexpr int kCommandLimit = 256;
    static constexpr int kStateSize = 256;

    explicit zqsetDDEServer(DdeWindowHooks *window);
    ~zqsetDDEServer();
    zqsetDDEServer(const zqsetDDEServer &) = delete;
    zqsetDDEServer &operator=(const zqsetDDEServer &) = delete;

    // Registers the service; when that fails the server stays off without a
    // message (errorString() says why).
    bool start();
    void stop();
    bool isServing() const { return m_server.isServing(); }
    QString errorString() const { return m_server.errorString(); }

    // Sends advise data of the item to the conversations advised on it.
    void postAdvise(const QString &item) { m_server.postAdvise(item); }

    // The service's table.
    platform::DdeService table();
    // The answer to a request of Help: the text with its terminating zero.
    static QByteArray helpText();

private:
    DdeWindowHooks *m_window;
    platform::DdeServer m_server;
};

} // namespace zq::flash
