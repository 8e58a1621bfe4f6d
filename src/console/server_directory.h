// The console's servers as the window works with them: the search that rebuilds the list, the
// add and delete of hand-added servers, the port, and the requests to one server. Owns the list,
// server.csv and the discovery listener; the window only draws what it is told.
//
//   console::ServerDirectory dir(options, hooks);
//   dir.OpenListener();                       // false + AddressInUse(): a second console
//   dir.Search([&] { tree.clear(); }, [&](int i) { AddNode(i); });
//   dir.RemoteLoad(i);  dir.RemoteSave(i);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/console_client.h"
#include "console/discovery.h"
#include "console/server_list.h"
#include "platform/machine_settings.h"
#include "foundation/protocol_defaults.h"

namespace console {

struct DirectoryOptions {
    std::string root_dir;                  // server.csv lives here
    std::string local_name = "localhost";  // LocalName
    std::string version_text = "Tarvomax 3.51";
    std::uint16_t port = tarvix::kDefaultPort;  // Port
    DiscoverySettings discovery;
    std::chrono::milliseconds discovery_wait{3000};
    std::chrono::milliseconds reply_wait{10000};
    platform::MachineSettings* machine_settings = nullptr;  // where a new port is written
};

struct DirectoryHooks {
    // Hourglass and the main window disabled while a search or a request runs.
    std::function<void(bool busy)> set_busy;
    // A message box (CP932 text).
    MessageSink message;
};

class ServerDirectory {
  public:
    ServerDirectory(DirectoryOptions options, DirectoryHooks hooks);

    ServerList& servers() { return servers_; }
    const ServerList& servers() const { return servers_; }
    ServerFile& file() { return file_; }
    DiscoveryListener& listener() { return listener_; }
    const DirectoryOptions& options() const { return options_; }
    ClientOptions client_options() const;

    std::uint16_t port() const { return options_.port; }
    std::string PortText() const { return std::to_string(options_.port); }
    // The listener on the current port; false (see listener()) when it cannot bind.
    bool OpenListener();
    // The same on another port, which becomes the port of every request.
    bool OpenListener(std::uint16_t port);
    void CloseListener() { listener_.Close(); }
    // The port field left: a different valid port is taken, written to the machine settings and
    // the listener opened on it again. False for text that is no port (1 to 65535), which leaves
    // everything as it was. A listener that cannot bind is reported through the message hook.
    bool ApplyPort(std::string_view text);

    // The search. `cleared` runs once the list holds only this computer, `added` for every
    // server appended (this computer first), in order.
    void Search(const std::function<void()>& cleared, const std::function<void(int)>& added);
    bool searching() const { return searching_; }

    // The add dialog's probe of `ip`: the index of the new server, or -1 with the message shown.
    int ProbeAndAdd(const std::string& ip);
    // Removes a hand-added server from server.csv (its first row with that address) and from the
    // list. False for any other server.
    bool Delete(int index);

    bool RemoteLoad(int index);
    SaveResult RemoteSave(int index);

  private:
    class Busy;

    DirectoryOptions options_;
    DirectoryHooks hooks_;
    ServerList servers_;
    ServerFile file_;
    DiscoveryListener listener_;
    bool searching_ = false;
};

}  // namespace console
