// FrmAddressSet "メールアドレスの設定": edits up to three mail addresses of a field, one per line.
//
//   FrmAddressSet dialog(owner);
//   dialog.tell = ...;       // shows a refusal
//   dialog.Edit(*edtMail);   // modal; on OK the field holds the addresses, ", "-joined
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace console {

// The field's text as the memo shows it: without spaces, one address per line.
QString AddressesToMemo(const QString& field);

class FrmAddressSet : public QDialog {
    Q_OBJECT
  public:
    explicit FrmAddressSet(QWidget* parent = nullptr);

    // 0: the user dialog's EdtMail, 1: the administrator address of the environment page.
    int AddressTarget = 0;

    // Shows the dialog for `field` and writes it back on OK. True when accepted.
    bool Edit(QLineEdit& field);
    // How the dialog is run (tests fill the memo and answer); the default is exec().
    std::function<int(FrmAddressSet&)> run;
    // Shows a refusal (CP932); the dialog stays open.
    std::function<void(const std::string& cp932)> tell;

    // OK: the addresses are checked; a refusal is told and the dialog stays open.
    void BtnOkClick();

  private:
    QPlainTextEdit* mem_mail_addr;
    QString accepted_;  // what OK took, for the field
    bool taken_ = false;
    // Checks the memo and takes its addresses; false (told) when it is refused.
    bool Take();
    QPushButton *BtnOk, *BtnCancel;
};

}  // namespace console
