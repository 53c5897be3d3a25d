// Fuzz target of the SOAP response reader and xmlrpc-epi behind it: every
// input ends as a result, a fault or a refusal; what the reader accepts the
// library reads without an error and without a word on standard error, with
// every part reachable and a fault's members found.
#include "fuzz/fuzz_check.h"
#include "shared/soap_response_reader.h"

#include <xmlrpc-epi/xmlrpc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Standard error goes to a scratch file while the library reads, so that
// any word it prints is seen.
int scratchErrors()
{
    static int fd = [] {
        char path[] = "/tmp/fuzz_soap_XXXXXX";
        const int f = mkstemp(path);
        unlink(path);
        return f;
    }();
    return fd;
}

off_t errorBytes()
{
    struct stat info
    {
    };
    fstat(scratchErrors(), &info);
    return info.st_size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    const SoapResponse read = readSoapResponse(body);
    if (read.kind == SoapResponse::Invalid) {
        CHECK(!read.error.isEmpty() && read.normalized.isEmpty());
        return 0;
    }
    CHECK(read.error.isEmpty());

    STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.xml_elem_opts.encoding = "UTF-8";
    const off_t before = errorBytes();
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(scratchErrors(), 2);
    XMLRPC_REQUEST response = XMLRPC_REQUEST_FromXML(read.normalized.constData(), read.normalized.size(), &options);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    CHECK(errorBytes() == before);
    CHECK(response);
    CHECK(!XMLRPC_RequestGetError(response));
    XMLRPC_VALUE value = XMLRPC_RequestGetData(response);
    CHECK(value && XMLRPC_GetValueType(value) == xmlrpc_vector);
    if (read.kind == SoapResponse::Fault) {
        CHECK(XMLRPC_VectorGetValueWithID_Case(value, "faultCode", xmlrpc_case_insensitive));
        CHECK(XMLRPC_VectorGetValueWithID_Case(value, "faultString", xmlrpc_case_insensitive));
    } else {
        CHECK(XMLRPC_VectorSize(value) == read.parts);
    }
    XMLRPC_RequestFree(response, 1);
    return 0;
}
