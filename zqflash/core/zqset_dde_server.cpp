/*
 * Offers the flasher as a DDE service whose "System" topic answers requests for help and state
 * texts and takes execute commands. table() builds the whole description out of callbacks, and
 * start() hands it to the server member. The callbacks reach the window through the hooks pointer,
 * which may be null: states are then empty and commands have no effect.
 */
#include "zqflash/core/zqset_dde_server.h"

namespace zq::flash {

using platform::DdeFormat;
using platform::DdeItem;
using platform::DdeService;
using platform::DdeTopic;

zqsetDDEServer::zqsetDDEServer(DdeWindowHooks *window)
    : m_window(window)
{
}

// The callbacks in the table hold this, so the server is stopped before the object goes.
zqsetDDEServer::~zqsetDDEServer() { stop(); }

QByteArray zqsetDDEServer::helpText()
{
    static const char text[] = "DDE Help for the ZQ-Set Service.\r\r\n\tPoke to 'Time!Now' to reset the clock.\r\n"
                               "\tRequest or advise on 'Time!Now' to get the time.";
    return QByteArray(text, int(sizeof text)); // with its terminating zero
}

DdeService zqsetDDEServer::table()
{
    const auto textFormat = [](platform::DdeRequestFn request) {
        return std::vector<DdeFormat> { DdeFormat { QStringLiteral("TEXT"), nullptr, std::move(request) } };
    };
    // Makes one request callback per selector; the number tells stateText which of the three texts
    // to fill in.
    const auto state = [this](int selector) -> platform::DdeRequestFn {
        return [this, selector](const QString &, const QString &) -> std::optional<QByteArray> {
            QByteArray buffer(kStateSize, '\0');
            if (m_window)
                m_window->stateText(selector, buffer.data());
            // The buffer starts as zeros and its last byte is set to zero again after the hook has
            // written, so the text is terminated. The reply has the full kStateSize bytes,
            // whatever the text's length.
            buffer[kStateSize - 1] = '\0';
            return buffer;
        };
    };
    DdeTopic system;
    system.name = QStringLiteral("System");
    system.items.push_back({ QStringLiteral("Help"), nullptr,
        textFormat([](const QString &, const QString &) -> std::optional<QByteArray> { return helpText(); }) });
    system.items.push_back({ QStringLiteral("State"), nullptr, textFormat(state(0)) });
    system.items.push_back({ QStringLiteral("StateId"), nullptr, textFormat(state(1)) });
    system.items.push_back({ QStringLiteral("PBXId"), nullptr, textFormat(state(2)) });
    // This item keeps its default name; it carries the execute handler, and its TEXT format has no
    // request callback.
    DdeItem execute;
    execute.execute = [this](const QString &, const QByteArray &command) {
        if (m_window)
            m_window->executeCommand(command.left(kCommandLimit));
        // Reports success even without a window, and whatever the window made of the command.
        return true;
    };
    execute.formats = textFormat(nullptr);
    system.items.push_back(std::move(execute));
    DdeService service;
    service.name = QStringLiteral("zqflash");
    service.topics.push_back(std::move(system));
    return service;
}

bool zqsetDDEServer::start() { return m_server.start(table()); }

void zqsetDDEServer::stop() { m_server.stop(); }

} // namespace zq::flash
