/*
 * Keeps one save result per server id, each Record replacing the last one, and builds the
 * status-bar sentence from it. A server never recorded, or forgotten since, gives an empty text,
 * so the bar stays blank for it.
 */
#include "console/save_status.h"

#include "console/cp932_text.h"

namespace console {

void SaveStatus::Record(std::uint64_t server, bool saved, QTime at, std::vector<std::string> kept) {
    entries_[server] = {saved, at, std::move(kept)};
}

void SaveStatus::Forget(std::uint64_t server) { entries_.erase(server); }

QString SaveStatus::Text(std::uint64_t server, const std::string& label) const {
    const auto it = entries_.find(server);
    if (it == entries_.end()) return {};
    const Entry& e = it->second;
    QString text = ToQ(label) + QString::fromUtf8(e.saved ? "の設定を保存しました"
                                                          : "の設定は保存されていません");
    // Unreadable files are named only after a successful save; a failed save's text carries just
    // the time.
    if (e.saved && !e.kept.empty()) {
        QStringList files;
        for (const std::string& file : e.kept) files << QString::fromStdString(file);
        text += QString::fromUtf8("。読み込めなかった ") + files.join(QString::fromUtf8("、")) +
                QString::fromUtf8(" は書き換えていません");
    }
    return text + QString::fromUtf8("（") + e.at.toString("HH:mm:ss") + QString::fromUtf8("）");
}

}  // namespace console
