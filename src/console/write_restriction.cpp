#include "console/write_restriction.h"

#include <sys/stat.h>

#include <vector>

#include "foundation/account_name.h"
#include "foundation/file_security.h"
#include "foundation/search_file.h"
#include "foundation/sjis.h"
#include "foundation/write_restriction_rule.h"

namespace console {

namespace {

bool Exists(const std::string& cp932Path) {
    std::string os;
    struct stat st {};
    return !cp932Path.empty() && sjis::TryToUtf8(cp932Path, os) && ::stat(os.c_str(), &st) == 0 &&
           (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

// Grants the right to the user's entries of one folder; true when the user has an entry there.
bool ReleaseOne(const std::string& user, const std::string& folder) {
    TNTFileSecurity security;
    security.SetFileName(folder);
    TAccessControlList* list = security.AccessList();
    if (!list) return false;
    bool found = false;
    const std::string shortName = accountname::ShortName(user);
    // Every change rewrites the list and re-reads nothing, so the items stay valid.
    for (int i = 0; i < list->Count(); ++i) {
        TAccessItem* item = list->Items(i);
        if (!writerule::IsUsersEntry(writerule::kConsolePolicy, writerule::View(*item), shortName))
            continue;
        found = true;
        const std::uint32_t target = writerule::MaskAfter(writerule::kConsolePolicy, item->Mask(),
                                                          writerule::kWriteDataRight);
        if (target != item->Mask()) item->SetMask(target);
    }
    return found;
}

}  // namespace

bool IsWriteRestricted(const std::string& user, const std::string& path) {
    try {
        if (user.empty() || !Exists(path)) return false;
        TNTFileSecurity security;
        security.SetFileName(path);
        if (!security.IsNTFS()) return false;
        TAccessControlList* list = security.AccessList();
        if (!list) return false;
        return writerule::IsRestricted(writerule::kConsolePolicy, writerule::View(*list),
                                       accountname::ShortName(user));
    } catch (...) {
        return false;
    }
}

bool ReleaseWriteRestriction(const std::string& user, const std::string& folder) {
    try {
        if (user.empty()) return false;
        TNTFileSecurity top;
        top.SetFileName(folder);
        if (!top.IsNTFS()) return false;
        std::vector<std::string> folders;
        TSearchDir walker;
        walker.SetBaseDir(folder);
        walker.SetOnFind([&folders](TSearchDir&, const std::string& name, TSearchFileData& data,
                                    bool&, bool&) {
            if (data.IsDirectory) folders.push_back(name);
        });
        if (!walker.Execute() || folders.empty()) return false;
        bool found = false;
        for (const std::string& f : folders) found = ReleaseOne(user, f) || found;
        return found;
    } catch (...) {
        return false;
    }
}

}  // namespace console
