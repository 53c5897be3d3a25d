// The flasher's error codes and the numbers of the texts its errors and its
// transfer layer show. The wording lies in the language module.
#pragma once

namespace zq::flash {

namespace ErrorCode {
inline constexpr int kPortSettings = 1001; // settings text without ":", or the port cannot be opened
inline constexpr int kImage = 1004; // an area image is missing or unusable
inline constexpr int kCommunication = 1008; // write failed, no reply in time, retries exhausted, no connection
inline constexpr int kProtocol = 1011; // unexpected frame type, frame without items, pending items
inline constexpr int kCancelled = 1013; // the user cancelled in the progress dialog
inline constexpr int kIsdnEnded = 1015; // the ISDN connection ended with a reason
inline constexpr int kIsdnDataGone = 1016; // the ISDN data connection is gone
inline constexpr int kLoginRefused = 1018; // reply 0x16
inline constexpr int kCodeMismatch = 1019; // an entered code does not match
inline constexpr int kProtocolVersion = 1026; // the exchange's protocol version is not 21
inline constexpr int kProtocolFieldMissing = 1027; // the version text lacks the protocol field
inline constexpr int kLoginRefusedText = 1029; // replies 0x17, 0x18
inline constexpr int kCapiInvalid = 1031; // the CAPI access is not valid after its set-up
} // namespace ErrorCode

// Detail texts: an operation name ("SendFrame: ") followed by one of these.
namespace DetailText {
inline constexpr int kInterrupted = 2;
inline constexpr int kTooManyRepetitions = 3;
inline constexpr int kWriteFailed = 4;
inline constexpr int kUnexpectedReply = 5;
inline constexpr int kNoReplyInTime = 6;
inline constexpr int kItemsPending = 7;
inline constexpr int kItemsPendingToo = 8;
inline constexpr int kFrameWithoutItems = 11;
inline constexpr int kVersionWithoutProtocol = 13;
inline constexpr int kProtocolVersionFormat = 15; // expected and received number
inline constexpr int kLoginRefusedBase = 17; // + reason
inline constexpr int kLoginRefusedReasons = 6; // reasons 1 to 6 have texts of their own
inline constexpr int kCapiAccess = 24;
inline constexpr int kNoIsdnConnection = 30;
inline constexpr int kLoginRefusedTextBase = 35; // + reason
inline constexpr int kLoginRefusedTextReasons = 84; // reasons 1 to 84 likewise
} // namespace DetailText

// Status texts of the transfer layer in the progress dialog.
namespace StatusText {
inline constexpr int kCancelled = 1053;
inline constexpr int kOpeningLine = 1054;
inline constexpr int kLoggingIn = 1057;
inline constexpr int kClosingLine = 1062;
} // namespace StatusText

} // namespace zq::flash
