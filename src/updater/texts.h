// The updater's own texts, as its users read them.
#pragma once

namespace updater::text {

inline constexpr const char* kMainCaption = "Tarvix Updater 3.00";
inline constexpr const char* kApplicationTitle = "Tarvix Updater 2.11";
inline constexpr const char* kSiteLabel = "DownLoad Site : ";

inline constexpr const char* kUpToDate = "ご利用のプログラムは最新バージョンです。";
inline constexpr const char* kCompleted = "Updateが完了いたしました。";
inline constexpr const char* kCancelled = "ダウンロードをキャンセルしました。";
inline constexpr const char* kSystemError = "システムエラーが発生いたしました。";
// A failure: the prefix, then (for a raised error) two spaces and its message, or one of the
// kinds below with what failed in parentheses.
inline constexpr const char* kErrorPrefix = "エラーが発生しました。";
inline constexpr const char* kGetFailed = "HTTP GET Failed";
inline constexpr const char* kVerifyFailed = "Verify Failed";
inline constexpr const char* kSwapFailed = "Update Failed";
inline constexpr const char* kServiceStillRuns =
    "実行中のTarvoServiceは再起動するまで以前のプログラムで動作します。";

inline constexpr const char* kConsoleDownload = "Tarvix Download";
inline constexpr const char* kServiceDownload = "TarvoService Download";

}  // namespace updater::text
