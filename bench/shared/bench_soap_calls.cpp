// SOAP calls per second to the in-process peer, one client per call, beside
// a plain QNetworkAccessManager POST loop with the same body and headers
// (the limit). Target: at least half the plain loop's rate.
#include "shared/qmrv_soap_client.h"
#include "soap_peer.h"
#include "soap_peer_bodies.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <benchmark/benchmark.h>

namespace {

constexpr int CallsPerRound = 50;

zq::test::SoapPeer &peer()
{
    static zq::test::SoapPeer *server = [] {
        auto *p = new zq::test::SoapPeer;
        p->listen();
        p->setScript({ zq::test::SoapPeer::answer(zq::test::soapPeerBody("int")) });
        return p;
    }();
    return *server;
}

void fill(QmrvSoapClient &client)
{
    client.param(QStringLiteral("a")) = 2;
    client.param(QStringLiteral("b")) = 3;
}

QByteArray clientBody()
{
    // The body the client sends, taken from one call.
    QmrvSoapClient probe(peer().url(), QStringLiteral("add"));
    fill(probe);
    probe.executeSync();
    return peer().requests().last().body;
}

void post(QNetworkAccessManager &manager, const QByteArray &body)
{
    QNetworkRequest request(peer().url());
    request.setRawHeader("User-Agent", "morvSoap 0.01");
    request.setRawHeader("SOAPAction", QByteArray(""));
    request.setRawHeader("Connection", "Close");
    request.setRawHeader("Content-Type", "text/xml; charset=\"UTF-8\"");
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    benchmark::DoNotOptimize(reply->readAll());
    delete reply;
}

// The limit: one manager for every call.
void PlainPostLoop(benchmark::State &state)
{
    const QByteArray body = clientBody();
    QNetworkAccessManager manager;
    for (auto _ : state)
        for (int i = 0; i < CallsPerRound; ++i)
            post(manager, body);
    state.SetItemsProcessed(state.iterations() * CallsPerRound);
}

// For comparison: a manager per call, as a client made for one call has
// (Qt starts and joins an HTTP thread per manager).
void PlainPostNewManager(benchmark::State &state)
{
    const QByteArray body = clientBody();
    for (auto _ : state) {
        for (int i = 0; i < CallsPerRound; ++i) {
            QNetworkAccessManager manager;
            post(manager, body);
        }
    }
    state.SetItemsProcessed(state.iterations() * CallsPerRound);
}

void SoapClientCalls(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < CallsPerRound; ++i) {
            QmrvSoapClient client(peer().url(), QStringLiteral("add"));
            fill(client);
            if (!client.executeSync() || client.returnData().toInt() != 5)
                state.SkipWithError("call failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * CallsPerRound);
}

} // namespace

BENCHMARK(PlainPostLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainPostNewManager)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SoapClientCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
