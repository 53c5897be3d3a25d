// Reading a SOAP response of 1.4 MB with 20,000 members: our reader and
// xmlrpc-epi behind it, beside expat's raw parse of the same bytes (the
// limit). Target: at least a tenth of expat's speed.
#include "shared/soap_response_reader.h"
#include "soap_peer_bodies.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <xmlrpc-epi/xmlrpc.h>

#include <cstring>

namespace {

const QByteArray &response()
{
    static const QByteArray body = zq::test::soapLargeResult(20000);
    return body;
}

void ExpatRawParse(benchmark::State &state)
{
    const QByteArray &body = response();
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        const XML_Status status = XML_Parse(parser, body.constData(), body.size(), 1);
        benchmark::DoNotOptimize(status);
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}

void ReaderAndXmlrpcEpi(benchmark::State &state)
{
    const QByteArray &body = response();
    STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.xml_elem_opts.encoding = "UTF-8";
    for (auto _ : state) {
        const SoapResponse read = readSoapResponse(body);
        XMLRPC_REQUEST request = XMLRPC_REQUEST_FromXML(read.normalized.constData(), read.normalized.size(), &options);
        benchmark::DoNotOptimize(XMLRPC_RequestGetData(request));
        XMLRPC_RequestFree(request, 1);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["members"] = 20000;
    state.counters["bytes"] = body.size();
}

} // namespace

BENCHMARK(ExpatRawParse)->Unit(benchmark::kMillisecond);
BENCHMARK(ReaderAndXmlrpcEpi)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
