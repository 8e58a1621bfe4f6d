// The console's requests to a quota service, each on a connection of its own (one
// platform::ProtocolExchange per request): the version probe of the search and the add dialog,
// the read of a remote server's three tables and their write at a save.
//
//   console::ClientOptions o{4006, "HOST", "HMwT"};
//   console::VersionReply v = console::ReadVersion(o, "192.0.2.7");
//   if (console::RemoteLoad(o, servers.at(i), messages)) ...   // servers.at(i).read
//   console::RemoteSave(o, servers.at(i), messages);            // only a server that was read
//
// Every wait runs a local event loop; the caller keeps its window disabled meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/server_list.h"
#include "platform/protocol_client.h"
#include "foundation/protocol_defaults.h"

namespace console {

struct ClientOptions {
    std::uint16_t port = tarvix::kDefaultPort;
    std::string local_name = "localhost";
    std::string pass_phrase = "HMwT";
    std::chrono::milliseconds timeout{10000};
};

// A message box's text (CP932).
using MessageSink = std::function<void(const std::string&)>;

// The texts of this part of the console (CP932).
std::string RemoteLoadFailedText();
std::string NoAnswerText(const ServerInfo& listed);  // a server.csv server that did not answer
std::string AddUnreachableText();
std::string AddIncompatibleText();
std::string InvalidAddressText();
// The deletion question, naming the server.
std::string DeleteQuestionText(const ServerInfo& server);

struct VersionReply {
    bool answered = false;  // the end line came within the time-out
    bool accepted = false;  // its version text is accepted
    ServerInfo info;        // sender, the address reached, the version text
};

// "read ver" to `host`, which must be a dotted IPv4 address: anything else is not looked up and
// counts as no answer.
VersionReply ReadVersion(const ClientOptions& options, const std::string& host);

// Reads the user, message and environment tables of a remote server, one exchange after the
// other. Only when all three arrived do they replace the slot's tables and mark it read;
// otherwise the slot is unchanged and `message` gets the failure text. Count mismatches are
// reported and the rows kept, as the service sent them.
bool RemoteLoad(const ClientOptions& options, ServerSlot& slot, const MessageSink& message);

enum class SaveResult {
    Saved,
    NotRead,     // the slot's settings were never read: nothing was sent
    UserFailed,  // "write user" unacknowledged: nothing further sent
    MsgFailed,
    EnvFailed,
    // Every write acknowledged, but a count differed from the rows sent: the server may not
    // hold what was sent.
    CountDiffers,
    // Every table taken and in use, but the service could not write some of its settings
    // files: they are lost when it stops.
    NotWritten,
};

// The one message of a NotWritten save (CP932): the server, the files, where to look.
std::string NotWrittenText(const ServerInfo& server, const std::vector<std::string>& files);
// The failure was said through the save's message sink (a count that differed, files not
// written); the others are the caller's to say.
bool SaveFailureTold(SaveResult result);

// "User Save Failed", "Msg Save Failed", "Env Save Failed"; "" otherwise.
std::string SaveFailureText(SaveResult result);

// Writes the slot's three tables to its server: "write user", "write msg", "write env", each
// awaited; a failed one ends the save. An acknowledged count that differs from the rows sent is
// reported through `message` and the save goes on, ending in CountDiffers; a table the service
// took but could not write ends it in NotWritten, said once through `message`.
SaveResult RemoteSave(const ClientOptions& options, const ServerSlot& slot,
                      const MessageSink& message);

}  // namespace console
