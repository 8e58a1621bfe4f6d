// The updater's main window: the update site, the proxy, the version check, the offer of the
// programs and the status line. A thin layer over Updater, which does the work.
#pragma once

#include <QWidget>
#include <memory>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace updater {

class Tfrm_download;
class Updater;
struct CheckResult;
struct DownloadResult;
struct Services;
struct StartupConfig;

class Tfrm_update : public QWidget {
    Q_OBJECT
  public:
    Tfrm_update(const StartupConfig& config, const QString& confPath, Services& services,
                QWidget* parent = nullptr);
    ~Tfrm_update() override;

    Updater& core() { return *core_; }
    Tfrm_download& downloadWindow() { return *frm_download; }

  protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose: the console starts again

  private:
    void chk_proxyClick();
    void btn_checkClick();
    void btn_updateClick();
    void OnCheckFinished(const CheckResult& result);
    void OnDownloadFinished(const DownloadResult& result);
    void ShowStatus(const QString& text);
    void RestoreCursor();

    Services& services_;
    std::unique_ptr<Updater> core_;
    bool busyCursor_ = false;

    QGroupBox* GroupBox1;
    QLabel* Label2;
    QPushButton* btn_check;
    QGroupBox* GroupBox2;
    QCheckBox* chk_proxy;
    QLabel* lbl_proxy;
    QLineEdit* edt_proxy;
    QLineEdit* edt_port;
    QLabel* lbl_update;
    QFrame* pnl_update;
    QCheckBox* chk_update1;
    QCheckBox* chk_update2;
    QPushButton* btn_update;
    QPushButton* btn_cancel;
    QLabel* lbl_status;
    Tfrm_download* frm_download;
};

// The program's start: reads the machine settings and makes the windows. When that fails the
// system error is shown, the program is ended through `services.end` and nullptr comes back.
std::unique_ptr<Tfrm_update> CreateUpdater(const QString& confPath, const QString& exeDir,
                                           Services& services);

}  // namespace updater
