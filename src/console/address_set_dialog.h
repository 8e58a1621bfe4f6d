// FrmAddressSet "メールアドレスの設定": edits up to three mail addresses of a field, one per line.
//
//   FrmAddressSet dialog(owner);
//   dialog.Edit(*edtMail);   // modal; on OK the field holds the first three lines, ", "-joined
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace console {

// The field's text as the memo shows it: without spaces, one address per line.
std::string AddressesToMemo(const std::string& field);
// The memo's first three lines, empty ones skipped, joined by ", ".
std::string MemoToAddresses(const std::string& memo);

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

  private:
    QPlainTextEdit* mem_mail_addr;
    QPushButton *BtnOk, *BtnCancel;
};

}  // namespace console
