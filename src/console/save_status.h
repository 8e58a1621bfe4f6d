// What the status bar says of the saves: the last result of each server, kept by the server's
// id, so that the bar speaks of the server on screen and never of the one shown before it.
//
//   SaveStatus status;
//   status.Record(slot.id, false, QTime::currentTime());
//   bar->setText(status.Text(slot.id, label));   // empty for a server not saved to yet
#pragma once

#include <QString>
#include <QTime>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace console {

class SaveStatus {
  public:
    // `kept`: this computer's files that a save left as they stood because they could not be
    // read (their names).
    void Record(std::uint64_t server, bool saved, QTime at, std::vector<std::string> kept = {});
    // Its edits were dropped: the last result no longer tells what the pages hold.
    void Forget(std::uint64_t server);
    // "「name」の設定を保存しました（hh:mm:ss）" or "…は保存されていません（…）", `label` being
    // the server as messages name it (CP932); a save that kept files names them. Empty when
    // nothing was recorded for it.
    QString Text(std::uint64_t server, const std::string& label) const;

  private:
    struct Entry {
        bool saved = false;
        QTime at;
        std::vector<std::string> kept;
    };
    std::map<std::uint64_t, Entry> entries_;
};

}  // namespace console
