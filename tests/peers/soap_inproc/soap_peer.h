// In-process HTTP peer for the SOAP client: a QTcpServer on loopback that
// records every request (headers and body) and answers each one as its
// script says: framed by Content-Length, chunked, gzip or by closing; cut
// short; dropped; never; or byte by byte.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QUrl>

namespace zq::test {

class SoapPeer : public QObject
{
    Q_OBJECT
public:
    enum class Framing { ContentLength, Chunked, Gzip, Close };
    struct Step
    {
        enum Kind { Answer, Drop, Silent };
        Kind kind = Answer;
        int status = 200;
        QByteArray body;
        QByteArray contentType = "text/xml; charset=utf-8";
        Framing framing = Framing::ContentLength;
        int cutShort = 0; // bytes of the body left out (the full length is announced)
        bool byteByByte = false;
    };
    struct Request
    {
        QByteArray requestLine;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QList<QByteArray> headerNames; // as sent, in order
        QByteArray body;
    };

    static Step answer(const QByteArray &body, int status = 200);
    static Step drop();
    static Step silent();

    explicit SoapPeer(QObject *parent = nullptr);
    bool listen();
    QUrl url() const;
    // Steps for the requests in turn; the last one repeats.
    void setScript(const QList<Step> &steps);
    QList<Request> requests() const { return m_requests; }

private:
    void onConnection();
    void serve(QTcpSocket *socket, QByteArray *buffer);
    void play(QTcpSocket *socket, const Step &step, const Request &request);

    QTcpServer m_server;
    QList<Step> m_script;
    QList<Request> m_requests;
};

} // namespace zq::test
