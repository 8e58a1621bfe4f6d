#include "console/save_status.h"

#include "console/cp932_text.h"

namespace console {

void SaveStatus::Record(std::uint64_t server, bool saved, QTime at) {
    entries_[server] = {saved, at};
}

void SaveStatus::Forget(std::uint64_t server) { entries_.erase(server); }

QString SaveStatus::Text(std::uint64_t server, const std::string& label) const {
    const auto it = entries_.find(server);
    if (it == entries_.end()) return {};
    return ToQ(label) +
           QString::fromUtf8(it->second.saved ? "の設定を保存しました（" : "の設定は保存されていません（") +
           it->second.at.toString("HH:mm:ss") + QString::fromUtf8("）");
}

}  // namespace console
