// The servers the console knows: this computer first, then the servers that answered the
// discovery, then those the administrator added by hand (server.csv). Each server owns its three
// settings tables, so that removing a server never hands its tables to the server behind it.
//
//   console::ServerList servers({"HOST", "192.0.2.1", "Tarvomax 3.51"});
//   int i = servers.Add({"FS1", "192.0.2.7", "Tarvomax 3.51"}, console::ServerKind::Listed);
//   servers.at(i).tables->users ...;  servers.Image(i) == 8;  servers.Remove(i);
//
//   console::ServerFile file(rootDir);   // server.csv, enciphered like the settings files
//   file.Load(); file.Append(info); file.RemoveAddress("192.0.2.7");
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mlb2.h"

namespace console {

// Slot 0 is this computer, slots 1 to 255 the remote servers.
inline constexpr int kServerLimit = 256;

// Node images of the server tree; 0 to 4 are the five settings nodes.
inline constexpr int kImageLocal = 5;
inline constexpr int kImageBroadcast = 6;
inline constexpr int kImageBroadcastRead = 7;
inline constexpr int kImageListed = 8;
inline constexpr int kImageListedRead = 9;

enum class ServerKind {
    Local,      // this computer
    Broadcast,  // answered the discovery
    Listed,     // from server.csv or the add-server dialog
};

// What the tree's server nodes show (the index of CmbNameType).
enum class NameType { ServerName = 0, IpAddress = 1 };

// Texts are CP932 as everywhere inside the programs.
struct ServerInfo {
    std::string server_name;
    std::string ip;
    std::string version;
};

// The user, environment and message tables of one server.
struct SlotTables {
    SlotTables();
    tarvix::TMlb2 users;
    tarvix::TMlb2 env;
    tarvix::TMlb2 msg;
};

struct ServerSlot {
    ServerInfo info;
    ServerKind kind = ServerKind::Local;
    bool read = false;  // a remote server's settings were read (this computer's are always there)
    std::uint64_t id = 0;  // unique in the list's lifetime: the pages remember their server by it
    // A remote server's tables; this computer's settings are the console's own (none here).
    std::unique_ptr<SlotTables> tables;
};

// A version text is accepted when its last four characters read as a number of at least 3.15.
bool IsAcceptedVersion(std::string_view versionText);
// True when the text converts to a floating-point number (blanks around it allowed).
bool IsNumber(std::string_view text);

class ServerList {
  public:
    explicit ServerList(ServerInfo local);

    int Count() const { return static_cast<int>(slots_.size()); }
    bool Full() const { return Count() >= kServerLimit; }
    ServerSlot& at(int index) { return slots_.at(static_cast<std::size_t>(index)); }
    const ServerSlot& at(int index) const { return slots_.at(static_cast<std::size_t>(index)); }
    // The index of the slot with `id`, -1 when it is gone.
    int IndexOf(std::uint64_t id) const;

    // Drops every remote server and its tables.
    void ResetRemote();
    void SetLocalInfo(ServerInfo local);

    // Appends a remote server with empty tables; -1 when the list is full.
    int Add(ServerInfo info, ServerKind kind);
    // Removes a remote server and its tables; the servers behind it move down with theirs.
    void Remove(int index);

    bool IsRemote(int index) const { return at(index).kind != ServerKind::Local; }
    // A remote server whose settings have not been read.
    bool IsUnread(int index) const { return IsRemote(index) && !at(index).read; }
    bool IsDeletable(int index) const { return at(index).kind == ServerKind::Listed; }
    int Image(int index) const;
    std::string DisplayText(int index, NameType type) const;
    // The host name in brackets, followed by the address in brackets when another server of
    // the list has the same host name (CP932): what a message names a server by.
    std::string Label(int index) const;

  private:
    std::vector<ServerSlot> slots_;
    std::uint64_t next_id_ = 1;
};

// server.csv in RootDir: server_name, ipaddress, version; every cell enciphered.
class ServerFile {
  public:
    explicit ServerFile(std::string rootDir);

    std::string path() const;
    // Reads the file; a missing or unreadable file gives the three fields and no rows.
    void Load();
    // Throws std::system_error when the file cannot be written.
    void Save() const;

    int RowCount() const { return table_.RowCount(); }
    ServerInfo Row(int row) const;  // from 1
    void Append(const ServerInfo& info);
    void RemoveRow(int row);
    // Removes the first row listing `ip`; false when there is none.
    bool RemoveAddress(std::string_view ip);

  private:
    std::string root_;
    tarvix::TMlb2 table_;
};

}  // namespace console
