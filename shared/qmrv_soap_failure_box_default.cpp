// Makes the message box the SOAP client's default failure prompt in every
// program that links the widget library.
#include "shared/qmrv_soap_client.h"
#include "shared/qmrv_soap_failure_box.h"

namespace {

const bool boxIsTheDefault = (QmrvSoapClient::setDefaultFailurePrompt(&qmrvSoapFailureBox), true);

} // namespace
