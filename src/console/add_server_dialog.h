// The add-server dialog FrmAddServer: four octet edits, OK and cancel. OK probes the typed address
// through `probe` (the directory's version probe, which reports its own failures) and closes
// with Accepted once a compatible server answered.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace console {

// The address of four octet texts, each with its blanks removed; "" when one is empty. The
// digits are not checked against a range (the probe finds out).
std::string OctetAddress(const std::array<std::string, 4>& octets);

class FrmAddServer : public QDialog {
    Q_OBJECT
  public:
    // `probe`: the index of the server added, or -1. `message`: a message box (CP932).
    FrmAddServer(std::function<int(const std::string& ip)> probe,
                 std::function<void(const std::string&)> message, QWidget* parent = nullptr);

    int added() const { return added_; }

  public slots:
    void BtnOkClick();

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void MskIpChange(int index);
    void FocusAfter(int index);

    std::array<QLineEdit*, 4> MskIp;
    QPushButton* BtnOk;
    QPushButton* BtnCancel;

    std::function<int(const std::string&)> probe_;
    std::function<void(const std::string&)> message_;
    int added_ = -1;
    int moved_into_ = -1;  // the octet the last third digit moved the focus into
};

}  // namespace console
