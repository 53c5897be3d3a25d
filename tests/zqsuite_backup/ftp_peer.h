// The pyftpdlib peer of the backup tests, started as a child process.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class FtpPeer
{
public:
    struct Options
    {
        QString root;
        QString user = QStringLiteral("zqsuite");
        QString password = QStringLiteral("secret");
        int port = 0; // 0: a free one
        int rate = 0; // bytes per second per transfer, 0: unlimited
        // "CMD:ARG:ACTION[@N]" each (see ftp_server.py): refuse, drop, stall,
        // short, long, cut, stalldata, shortstore.
        QStringList faults;
    };

    explicit FtpPeer(const Options &options);
    ~FtpPeer();

    // Starts and waits until the server listens; false on failure.
    bool start();
    void stop();
    // Stops and continues the server process (SIGSTOP, SIGCONT): a server
    // that stops answering in mid-transfer.
    void pause();
    void resume();
    int port() const { return m_port; }
    // The commands received so far, one per line ("RETR dbf4/contact.db").
    QStringList commands() const;
    QString logPath() const { return m_log; }

private:
    Options m_options;
    std::unique_ptr<QProcess> m_process;
    QString m_log;
    QString m_ready;
    int m_port = 0;
};
