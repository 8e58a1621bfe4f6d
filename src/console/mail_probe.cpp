#include <memory>

#include "console/mail_test.h"
#include "platform/machine_settings.h"
#include "platform/mail_server_check.h"

namespace console {

namespace {

// The console's test on the same clients, step time and certificate rules as the service's
// mail sending, so that what the test accepts is what the service can use.
class PlatformMailProbe final : public MailProbe {
  public:
    explicit PlatformMailProbe(platform::MailCheckOptions options) : options_(std::move(options)) {}

    bool TlsLogin(const std::string& host, std::uint16_t port, bool implicitTls,
                  const std::string& user, const std::string& password) override {
        return platform::CheckTlsLogin(host, port, implicitTls, user, password, options_) ==
               platform::MailCheck::Ok;
    }
    bool SmtpOpen(const std::string& host, std::uint16_t port) override {
        return platform::CheckSmtpOpen(host, port, options_) == platform::MailCheck::Ok;
    }
    AuthResult SmtpOpenAuth(const std::string& host, std::uint16_t port, const std::string& user,
                            const std::string& password) override {
        switch (platform::CheckSmtpOpenAuth(host, port, user, password, options_)) {
            case platform::MailCheck::Ok:
                return AuthResult::Ok;
            case platform::MailCheck::ConnectFailed:
                return AuthResult::ConnectFailed;
            case platform::MailCheck::AuthFailed:
                break;
        }
        return AuthResult::AuthFailed;
    }
    bool PopLogin(const std::string& host, std::uint16_t port, const std::string& user,
                  const std::string& password) override {
        return platform::CheckPopLogin(host, port, user, password, options_) ==
               platform::MailCheck::Ok;
    }

  private:
    platform::MailCheckOptions options_;
};

}  // namespace

std::unique_ptr<MailProbe> MakeMailProbe() { return MakeMailProbe(std::chrono::seconds(15)); }

std::unique_ptr<MailProbe> MakeMailProbe(std::chrono::milliseconds step) {
    platform::MailCheckOptions options;
    options.step = step;
    // The conf is read at every test: a CA file added meanwhile counts at once.
    options.tls = platform::ReadTlsPolicy(platform::MachineSettings(), nullptr);
    return std::make_unique<PlatformMailProbe>(std::move(options));
}

}  // namespace console
