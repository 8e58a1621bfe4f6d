// Pop-up messages: a text written to every terminal where a user is logged in, found through a
// utmp file as write(1) finds them. Stands in for the messenger service of the original platform.
#pragma once

#include <ctime>
#include <string>

namespace platform {

// The system's utmp file.
std::string DefaultUtmpFile();

class PopupSender {
  public:
    // `utmpFile`: the utmp file to read (UTF-8 path); empty: the system's.
    explicit PopupSender(std::string utmpFile = {});

    // The sender shown to the recipient (CP932): the computer name at creation.
    std::string FromName;
    // The recipient: a user name (CP932).
    std::string ToName;

    // Writes BEL, a header line naming sender, recipient and time, then the text (CP932, shown
    // as UTF-8 with control characters other than tab and line ends removed) to each terminal of
    // ToName. 0 when at least one terminal took it; ENOENT when the user is logged in nowhere;
    // another errno value when no terminal could be written.
    int Send(const std::string& cp932Text, std::time_t now = std::time(nullptr)) const;

  private:
    std::string utmp_;
};

// The bytes written to a terminal for one message (exposed for tests).
std::string PopupBytes(const std::string& fromName, const std::string& toName,
                       const std::string& cp932Text, std::time_t now);

}  // namespace platform
