/*
 * Runs the console's server list. Search drops the remote servers, collects discovery answers and
 * then probes each row of server.csv, while ProbeAndAdd, Delete, RemoteLoad and RemoteSave each
 * act on one server. Every network wait runs inside a Busy scope, so the set_busy hook gets true
 * before and false after, also when an exception leaves. For loads and saves the messages are
 * gathered during the request and passed to the message hook only once Busy has ended.
 */
#include "console/server_directory.h"

#include <vector>

#include "foundation/mlb2.h"
#include "foundation/whole_number.h"

namespace console {

// Busy for as long as it lives, also when an exception leaves the scope.
class ServerDirectory::Busy {
  public:
    explicit Busy(const DirectoryHooks& hooks) : hooks_(hooks) {
        if (hooks_.set_busy) hooks_.set_busy(true);
    }
    ~Busy() {
        if (hooks_.set_busy) hooks_.set_busy(false);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    const DirectoryHooks& hooks_;
};

// servers_ and file_ read options_, which is declared, and so initialised, before them; reading
// the parameter `options` here would find it moved from.
ServerDirectory::ServerDirectory(DirectoryOptions options, DirectoryHooks hooks)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      servers_(ServerInfo{options_.local_name, FirstLocalAddress(options_.discovery),
                          options_.version_text}),
      file_(options_.root_dir),
      listener_(options_.discovery) {}

ClientOptions ServerDirectory::client_options() const {
    ClientOptions o;
    o.port = options_.port;
    o.local_name = options_.local_name;
    o.pass_phrase = options_.discovery.pass_phrase;
    o.timeout = options_.reply_wait;
    return o;
}

bool ServerDirectory::OpenListener() { return listener_.Open(options_.port); }

bool ServerDirectory::OpenListener(std::uint16_t port) {
    options_.port = port;
    return listener_.Open(port);
}

bool ServerDirectory::ApplyPort(std::string_view text) {
    const auto port = tarvix::ReadPort(text);
    // Blanks around the number make the text invalid even when the port reads, and nothing
    // changes.
    if (!port || tarvix::TrimSpaces(text) != std::string_view(text)) return false;
    // The same port written the same way changes nothing; a spelling such as "080" for port 80
    // differs from the plain one, so it is written to the settings and the listener is opened
    // again.
    if (*port == options_.port && std::to_string(*port) == text) return true;
    options_.port = *port;
    if (options_.machine_settings) options_.machine_settings->SetValue(platform::conf::kPort.name, std::string(text));
    // A bind failure still returns true: the port is taken and the failure is only reported.
    if (!listener_.Open(*port) && hooks_.message) {
        hooks_.message(listener_.errorString().toStdString());
    }
    return true;
}

void ServerDirectory::Search(const std::function<void()>& cleared,
                             const std::function<void(int)>& added) {
    // A nested call returns at once; Done clears the flag on every way out, exceptions included.
    if (searching_) return;
    searching_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{searching_};
    Busy busy(hooks_);

    const std::string localIp = FirstLocalAddress(options_.discovery);
    servers_.ResetRemote();
    servers_.SetLocalInfo({options_.local_name, localIp, options_.version_text});
    if (cleared) cleared();
    if (added) added(0);

    // When this computer has only the loopback address, discovery is skipped and only the
    // server.csv rows are probed.
    if (localIp != kLoopbackAddress) {
        CollectAnswers(listener_, options_.port, options_.local_name, options_.discovery_wait,
                       [&](const DiscoveryAnswer& a) {
                           if (a.ip.empty() || a.ip == localIp || servers_.Full()) return;
                           // A service that answers again (or on a second path) is shown once.
                           for (int i = 1; i < servers_.Count(); ++i) {
                               const ServerSlot& s = servers_.at(i);
                               if (s.kind == ServerKind::Broadcast && s.info.ip == a.ip) return;
                           }
                           if (!IsAcceptedVersion(a.version)) return;
                           const int index = servers_.Add({a.server_name, a.ip, a.version},
                                                          ServerKind::Broadcast);
                           if (index > 0 && added) added(index);
                       });
    }

    file_.Load();
    const ClientOptions client = client_options();
    int row = 1;
    // row advances only past kept rows. A server that did not answer is deleted from server.csv
    // and the file saved at once, so the next row slides into the same number: with rows 1 to 3
    // and row 2 silent, 1 is probed, 2 removed, and the old row 3 is probed as row 2. A row
    // answering with a refused version stays in the file but not in the list.
    while (row <= file_.RowCount() && !servers_.Full()) {
        const ServerInfo listed = file_.Row(row);
        const VersionReply reply = ReadVersion(client, listed.ip);
        if (!reply.answered) {
            if (hooks_.message) hooks_.message(NoAnswerText(listed));
            file_.RemoveRow(row);
            file_.Save();
            continue;
        }
        if (reply.accepted) {
            const int index = servers_.Add(reply.info, ServerKind::Listed);
            if (index > 0 && added) added(index);
        }
        ++row;
    }
}

int ServerDirectory::ProbeAndAdd(const std::string& ip) {
    if (servers_.Full()) return -1;
    VersionReply reply;
    {
        Busy busy(hooks_);
        reply = ReadVersion(client_options(), ip);
    }
    if (!reply.answered) {
        if (hooks_.message) hooks_.message(AddUnreachableText());
        return -1;
    }
    if (!reply.accepted) {
        if (hooks_.message) hooks_.message(AddIncompatibleText());
        return -1;
    }
    // Only a server that answered with an accepted version reaches server.csv, and the file is
    // saved before the list grows.
    file_.Append(reply.info);
    file_.Save();
    return servers_.Add(reply.info, ServerKind::Listed);
}

bool ServerDirectory::Delete(int index) {
    // Only Listed servers pass; this computer (index 0) and discovered servers are refused. The
    // file loses only the first row with that address.
    if (index <= 0 || index >= servers_.Count() || !servers_.IsDeletable(index)) return false;
    file_.RemoveAddress(servers_.at(index).info.ip);
    file_.Save();
    servers_.Remove(index);
    return true;
}

// The messages of a request are shown once the window is usable again.
bool ServerDirectory::RemoteLoad(int index) {
    ServerSlot& slot = servers_.at(index);
    // This computer's settings are the console's own, so there is nothing to fetch.
    if (slot.kind == ServerKind::Local) return true;
    std::vector<std::string> messages;
    bool ok = false;
    {
        Busy busy(hooks_);
        ok = console::RemoteLoad(client_options(), slot,
                                 [&](const std::string& m) { messages.push_back(m); });
    }
    for (const auto& m : messages)
        if (hooks_.message) hooks_.message(m);
    return ok;
}

SaveResult ServerDirectory::RemoteSave(int index) {
    const ServerSlot& slot = servers_.at(index);
    // A remote server never read has nothing in its tables to send, so NotRead comes back without
    // a request, as it does for this computer.
    if (slot.kind == ServerKind::Local || !slot.read) return SaveResult::NotRead;
    std::vector<std::string> messages;
    SaveResult result;
    {
        Busy busy(hooks_);
        result = console::RemoteSave(client_options(), slot,
                                     [&](const std::string& m) { messages.push_back(m); });
    }
    for (const auto& m : messages)
        if (hooks_.message) hooks_.message(m);
    return result;
}

}  // namespace console
