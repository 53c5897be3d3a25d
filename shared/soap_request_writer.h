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

// False when the method name or a member name is not an XML name, a text
// holds characters XML 1.0 cannot carry, or the library's text does not
// match the parameters.
bool amendSoapRequest(const QByteArray &libraryText, const QString &method, XMLRPC_VALUE params, QByteArray *out);

// A copy of a request body whose elements named as isSecret says hold
// "***" in place of their content (for the failure log).
QByteArray maskSoapRequest(const QByteArray &body, const std::function<bool(const QString &)> &isSecret);

// True when name can be an element name without a prefix.
bool isSoapElementName(const QString &name);
