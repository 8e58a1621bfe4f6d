// The console's fixed texts, as the administrator sees them, in UTF-8 here; every user of them
// takes the CP932 form through Cp932().
#pragma once

namespace console::text {

inline constexpr const char* kAppTitle = "Tarvomax 3.51";

// Start-up and closing.
inline constexpr const char* kAskStopRunningService =
    "Tarvixサービスプログラムが開始されています。\r\n"
    "設定プログラムを起動するにはサービスを停止しなければなりません。\r\n"
    "サービスを停止して設定を行いますか？";
inline constexpr const char* kAskStartServiceAndClose =
    "Tarvixサービスを起動するには、設定プログラムを終了しなければなりません。\r\n"
    "「Yes」をクリックすると設定情報を保存しTarvixサービスを起動し終了します。";
inline constexpr const char* kAskSaveAndStart =
    "設定情報を保存してTarvixサービスプログラムを起動します。\r\n"
    "「No」を選択すると設定情報の保存、起動をせずに終了します。\r\n"
    "よろしいですか？";
inline constexpr const char* kAskSaveAndClose =
    "設定情報を保存してプログラムを終了します。\r\n"
    "「No」を選択すると保存せず終了します。\r\n"
    "よろしいですか？";
inline constexpr const char* kAlreadyRunning =
    "すでに設定プログラムを起動しています。\r\nプログラムを終了します。";
// Guarded handlers: this, the handler's name and kSystemErrorClose.
inline constexpr const char* kSystemErrorOpen = "システムエラーが発生いたしました。（";
inline constexpr const char* kSystemErrorClose = "）";
// FormShow's own form: this, the exception's class name, " : " and its message.
inline constexpr const char* kSystemErrorFormShow =
    "システムエラーが発生いたしました。(FormShow)\r\n";
inline constexpr const char* kExecError = "Exec Error ";

// Where the console's own judgement replaces an end of the program.
inline constexpr const char* kNoInstallationRights =
    "このコンピュータのインストールを変更する権限がありません。\r\n"
    "このコンピュータのサービスの操作と設定の保存はできません。\r\n"
    "他のサーバの設定は行えます。";
// A save of this computer's settings asked for without those rights.
inline constexpr const char* kLocalSaveNoRights =
    "このコンピュータのインストールを変更する権限がないため、\r\n"
    "このコンピュータの設定は保存できません。";
inline constexpr const char* kPortHeldByService =
    "このコンピュータのTarvixサービスが通信ポートを使用しているため、\r\n"
    "サーバ検索の応答は受け取れません。登録済みのサーバの設定は行えます。";
inline constexpr const char* kBadStoredPortHead = "設定ファイルの通信ポート「";
inline constexpr const char* kBadStoredPortTail =
    "」は1から65535までの数字ではありません。\r\n通信ポート4006を使用します。";
inline constexpr const char* kBadTypedPort = "通信ポートは1から65535までの数字で指定してください。";
inline constexpr const char* kServiceStartTimedOut =
    "Tarvixサービスの起動が120秒以内に終わりませんでした。";
inline constexpr const char* kServiceStopTimedOut =
    "Tarvixサービスの停止が120秒以内に終わりませんでした。";
// These two are followed by the service control's own reason.
inline constexpr const char* kServiceStartFailed = "Tarvixサービスを起動できませんでした。\r\n";
inline constexpr const char* kServiceStopFailed = "Tarvixサービスを停止できませんでした。\r\n";
inline constexpr const char* kServiceProgramTimedOut =
    "サービスプログラムが120秒以内に終わりませんでした。";
// The release of a write restriction ("解除") while the service holds its record.
inline constexpr const char* kReleaseServiceRunning =
    "このコンピュータのTarvixサービスが実行中のため、書込制限を解除できません。\r\n"
    "サービスを停止してから解除してください。";
// Followed by the reason.
inline constexpr const char* kReleaseFailed = "書込制限を解除できませんでした。\r\n";
inline constexpr const char* kSelvendNotStarted = "Selvendを起動できませんでした。\r\n";

// Local service control.
inline constexpr const char* kServiceNotInstalled = " Service Not Install.";
inline constexpr const char* kServiceRunning = " Service Running.";
inline constexpr const char* kServiceStopped = " Service Stop.";

// Tools.
inline constexpr const char* kAskStartSelvend =
    "設定プログラムを終了してSelvendを起動します。\r\nよろしいですか？";
inline constexpr const char* kMailNoServer = "サーバ名なし。";
inline constexpr const char* kMailOk = "接続できます";
inline constexpr const char* kMailFailed = "接続できません";
inline constexpr const char* kMailSmtpError = "SmtpError 接続できません";
inline constexpr const char* kMailPopError = "PopError 接続できません";
inline constexpr const char* kMailSmtpAuthError = "SmtpAuthError 接続できません";
inline constexpr const char* kMailLabelDesign = "接続できません。";
inline constexpr const char* kLogMissing = "ログファイルがありません。";

// Where the help button leads.
inline constexpr const char* kManualUrl = "https://www.example.com/tarvomax/manual/";

}  // namespace console::text
