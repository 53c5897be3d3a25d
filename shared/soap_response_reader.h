// Reader of SOAP 1.1 responses, in front of xmlrpc-epi: a codec without I/O.
// It checks that the bytes are well formed, refuses a DTD, recognises the
// envelope and a fault by namespace, and gives xmlrpc-epi a UTF-8 copy in
// the one form that library reads correctly (the literal "SOAP-ENV:" prefix,
// the 2001 schema prefixes, base64 as SOAP-ENC:base64, booleans as 1/0,
// other simple types as text, the parts as members of one struct).
#pragma once

#include <QByteArray>
#include <QString>

struct SoapResponse
{
    enum Kind { Invalid, Result, Fault };
    Kind kind = Invalid;
    QByteArray normalized; // the copy for xmlrpc-epi (Result and Fault)
    QString error; // why the body is not a SOAP 1.1 response (Invalid)
    // Result: the parts of the response, the members of the one struct
    // xmlrpc-epi gives as its data.
    int parts = 0;
};

SoapResponse readSoapResponse(const QByteArray &body);
