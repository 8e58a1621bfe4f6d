// The kinds of the service's log entries. The number is what the log and its readers know an
// entry by, so it never changes; the texts are in service_log.cpp (KindText).
#pragma once

namespace service {

// Unscoped so that a kind passes where a number is expected (WriteLog, KindText).
enum LogKind : int {
    kLogNoRootDir = 0,             // RootDir missing from the machine settings (start fails)
    kLogSettingsRetry = 20,        // the saved settings could not be exchanged; retried
    kLogAccessRightsFailed = 22,   // setting a folder's access rights failed
    kLogCipherFailed = 24,         // enciphering or deciphering failed
    kLogRemoteConnectFailed = 30,  // a console or utility connection failed
    kLogServiceStarted = 50,
    kLogServiceStopped = 51,
    kLogWarningPopupSent = 55,     // a user passed the warning size: pop-up sent
    kLogOverPopupSent = 56,        // a user passed the maximum: pop-up sent
    kLogReleasePopupSent = 57,     // the write restriction was released: pop-up sent
    kLogOverMailSent = 60,         // a user passed the maximum: mail sent
    kLogWriteRestricted = 61,      // writing taken away from a user
    kLogWarningMailSent = 62,      // a user passed the warning size: mail sent
    kLogRestrictionReleased = 63,  // writing given back to a user
    kLogReleaseMailSent = 64,      // the write restriction was released: mail sent
    kLogUsageReportSent = 65,      // the usage report went to the administrator
    kLogCheckStarted = 66,
    kLogCommandRun = 67,  // a notice's command was run
    kLogCheckEnded = 68,
    kLogRemoteCommandAccepted = 70,  // its file entry ends with one more empty line
    kLogCommandFailed = 75,          // a notice's command could not be run
    kLogInformation = 98,
    kLogSystemError = 99,
};

}  // namespace service
