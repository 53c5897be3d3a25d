// Response bodies the SOAP test peers play: results of every type, faults
// under every prefix, and what is not a SOAP 1.1 response. Also the seeds of
// the response reader's fuzz target.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace zq::test {

// A SOAP 1.1 envelope around the body content, with the 1999 schema
// namespaces under the prefix the caller gives ("SOAP-ENV", "soap", or
// empty for a default namespace).
QByteArray soapEnvelope(const QByteArray &content, const QByteArray &prefix = "SOAP-ENV");
// A standard fault (lower-case member names, as php-soap writes them).
QByteArray soapFault(const QByteArray &code, const QByteArray &text, const QByteArray &prefix = "SOAP-ENV");
// A response element with the given parts.
QByteArray soapResult(const QByteArray &parts);
// A response of one struct with n text members (the benchmark's).
QByteArray soapLargeResult(int members);

// Every named body of the peers.
QList<QPair<QByteArray, QByteArray>> soapPeerBodies();
QByteArray soapPeerBody(const QByteArray &name);

} // namespace zq::test
