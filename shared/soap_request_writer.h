// Second pass over the request text xmlrpc-epi writes. The library declares
// the 1999 schema namespaces (php-soap then reads every typed value as a
// string), drops control characters, writes CR raw (it arrives as LF),
// prints doubles with "%f" and does not escape names. This pass copies its
// document with the 2001 namespaces, bytes as xsd:base64Binary, every leaf
// text taken again from the parameter values, and refuses what XML 1.0
// cannot carry.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

typedef struct _xmlrpc_value *XMLRPC_VALUE;

struct SoapRequestText
{
    QByteArray body; // what is sent
    QByteArray masked; // the same, with secret parameters as "***"
};

// False when the method name or a member name is not an XML name, a text
// holds characters XML 1.0 cannot carry, or the library's text does not
// match the parameters. isSecret tells a member name to mask.
bool amendSoapRequest(const QByteArray &libraryText, const QString &method, XMLRPC_VALUE params,
    const std::function<bool(const QString &)> &isSecret, SoapRequestText *out);

// True when name can be an element name without a prefix.
bool isSoapElementName(const QString &name);
