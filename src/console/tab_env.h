// The environment page "環境設定 " (TabEnv): the mail-server group that the connection test
// reads, the service group with the local service's state and buttons, and the result label of
// the test. The schedule groups and the options join it with the settings pages.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "console/local_service.h"
#include "console/mail_test.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace console {

class TabEnvPage : public QWidget {
    Q_OBJECT
  public:
    explicit TabEnvPage(QWidget* parent = nullptr);

    // The mail-server controls the environment settings edit.
    struct MailServerControls {
        QLineEdit *server, *port;
        QCheckBox* ssl;
        QGroupBox* sslGroup;
        QLineEdit *sslUser, *sslPasswd;
        QComboBox* sslKind;
        QCheckBox* pop;
        QGroupBox* popGroup;
        QLineEdit *popServer, *popPort, *popUser, *popPasswd;
    };
    MailServerControls mailServerControls() const;
    // The two groups the environment settings extend below their own rows.
    QGroupBox& mailGroup() const { return *GrpMail; }
    QGroupBox& serviceGroup() const { return *GrpService; }
    // Places a group in the right column at `index` (0: the top).
    void InsertRight(int index, QWidget* group);

    // The fields the connection test reads, as they stand (CP932); `unconvertible` gets the
    // captions of fields holding a character without a CP932 form.
    MailTestInput MailInput(std::vector<std::string>& unconvertible) const;

    // The connection test's result label: empty while the test runs (nullopt), then its text
    // (CP932), red unless it is the success.
    void ShowMailTestResult(const std::optional<std::string>& label);

    // The state display of one code; `allowed` false (a remote server, or no rights to change
    // this computer's installation) disables the four buttons whatever the code says.
    void ShowServiceState(const ServiceDisplay& display, bool allowed);

  signals:
    // The service buttons and the connection test button were clicked.
    void serviceCreateClicked();
    void serviceDeleteClicked();
    void serviceStartClicked();
    void serviceStopClicked();
    void mailTestClicked();

  private:
    // "メール環境設定"
    QGroupBox* GrpMail;
    QLineEdit *EdtSmtpServer, *EdtSmtpPort;
    QPushButton* BtnSmtpCheck;
    QLabel* LblSmtpError;
    QCheckBox* ChkSSLSmtp;
    QGroupBox* GrpSSL;
    QLineEdit *EdtSSLUser, *EdtSSLPasswd;
    QComboBox* CmbSSL;
    QCheckBox* ChkPopSmtp;
    QGroupBox* GrpPop;
    QLineEdit *EdtPopServer, *EdtPopPort, *EdtPopUser, *EdtPopPasswd;

    // "サービス設定"
    QGroupBox* GrpService;
    QLineEdit* EdtServiceStatus;
    QPushButton *BtnServiceCre, *BtnServiceDel, *BtnServiceStart, *BtnServiceStop;

    // The two columns of groups.
    QVBoxLayout* left;
    QVBoxLayout* right;
};

}  // namespace console
