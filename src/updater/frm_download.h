// The download window: which program is coming, a gauge in units of 1000 bytes, "x of y
// retrieved" and the cancel button. It follows the core's signals and closes itself (timer,
// every 100 ms) once the download has ended, whatever the outcome.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace updater {

class Updater;
enum class Program;

// The system's file-copy picture: a sheet travelling from one folder to the other.
class CopyAnimation : public QWidget {
    Q_OBJECT
  public:
    explicit CopyAnimation(QWidget* parent = nullptr);
    void Start();
    void Stop();
    QSize sizeHint() const override { return {260, 50}; }
    // The frame shown, 0..kFrames-1 (the screenshots pick one).
    void SetFrame(int frame);
    static constexpr int kFrames = 20;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QTimer* timer_;
    int frame_ = 0;
};

class Tfrm_download : public QDialog {
    Q_OBJECT
  public:
    Tfrm_download(Updater& core, QWidget* parent = nullptr);

    // FormShow: the gauge and the texts back to their start, cancel disabled.
    void Reset();
    // One packet of the download: the first one (gauge maximum still 0) enables cancelling and
    // sets the maximum; later ones move the gauge and the byte count.
    void Packet(qint64 received, qint64 total);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;  // a close request: the cancel button
    void reject() override;                        // Escape: the cancel button, when it is enabled

  private:
    void OnStarted(Program program);
    void tim_downloadTimer();

    Updater& core_;
    CopyAnimation* anm_download;
    QProgressBar* gag_download;
    QLabel* lbl_download;
    QLabel* lbl_byte;
    QPushButton* btn_cancel;
    QTimer* tim_download;
};

}  // namespace updater
