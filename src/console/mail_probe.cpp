#include "console/mail_test.h"

namespace console {

// Until the mail client is part of the build the button has no client to try with.
std::unique_ptr<MailProbe> MakeMailProbe() { return nullptr; }

}  // namespace console
