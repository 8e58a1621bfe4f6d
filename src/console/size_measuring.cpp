/*
 * Measures files and folders for size requests, either one list on the calling thread or behind a
 * progress dialog. SizeMeasurer::Measure stats the path and, for a folder, runs a scanner. It
 * publishes the scanner under a mutex so that Cancel, called from another thread, can stop it.
 * ThreadedMeasuring hands the list to WaitFor as a worker while a window-modal dialog shows the
 * count done and passes its cancel on to the shared measurer.
 */
#include "console/size_measuring.h"

#include <sys/stat.h>

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "console/background_work.h"
#include "console/cp932_text.h"
#include "console/write_restriction.h"
#include "foundation/files_scanner.h"
#include "foundation/sjis.h"

namespace console {

std::optional<std::int64_t> SizeMeasurer::Measure(const SizeRequest& request) {
    if (cancelled_) return std::nullopt;
    std::string os;
    // An empty path, one with no UTF-8 form, one stat cannot reach, and anything that is neither a
    // regular file nor a folder all measure 0 without error.
    if (request.path.empty() || !sjis::TryToUtf8(request.path, os)) return 0;
    struct stat st {};
    if (::stat(os.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode))
        return SizeInUnit(static_cast<std::uint64_t>(st.st_size), request.unit);
    if (!S_ISDIR(st.st_mode)) return 0;

    TFilesScanner scanner;
    SetUpFolderTotal(scanner, request.path, request.owner, request.user);
    std::uint64_t bytes = 0;
    // The scanner reports a running total; the last report is the folder's size.
    scanner.SetOnChanged([&bytes](TFilesScan&, std::int64_t, std::uint64_t size,
                                  const std::string&, double) { bytes = size; });
    {
        // The flag is checked again under the lock Cancel takes: either Cancel finds the scanner
        // and stops it, or this check sees the flag, so a cancel between the two checks is never
        // lost.
        std::lock_guard lock(mutex_);
        if (cancelled_) return std::nullopt;
        scanning_ = &scanner;
    }
    bool complete = false;
    try {
        complete = scanner.Execute();
    } catch (...) {
        // The pointer is cleared before the scanner leaves scope, so Cancel never stops a
        // destroyed scanner.
        std::lock_guard lock(mutex_);
        scanning_ = nullptr;
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        scanning_ = nullptr;
    }
    if (cancelled_ || scanner.Stopped()) return std::nullopt;
    if (!complete) {
        throw std::runtime_error(
            "The folder could not be measured: " + ToQ(request.path).toStdString() + ": " +
            std::strerror(scanner.ErrorCode() ? scanner.ErrorCode() : EIO));
    }
    return SizeInUnit(bytes, request.unit);
}

void SizeMeasurer::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (scanning_) scanning_->Stop();
}

std::optional<std::vector<std::int64_t>> MeasureHere(const std::vector<SizeRequest>& requests) {
    SizeMeasurer measurer;
    std::vector<std::int64_t> sizes;
    sizes.reserve(requests.size());
    for (const auto& r : requests) {
        auto size = measurer.Measure(r);
        if (!size) return std::nullopt;
        sizes.push_back(*size);
    }
    return sizes;
}

MeasureRunner ThreadedMeasuring(QWidget* parent, MeasureOne one) {
    if (!one) one = [](const SizeRequest& r, SizeMeasurer& m) { return m.Measure(r); };
    QPointer<QWidget> owner(parent);
    return [owner, one](const std::vector<SizeRequest>& requests)
               -> std::optional<std::vector<std::int64_t>> {
        // An empty list returns an empty result without showing a dialog.
        if (requests.empty()) return std::vector<std::int64_t>{};
        struct Shared {
            SizeMeasurer measurer;
            std::vector<std::int64_t> sizes;
            bool cancelled = false;
        };
        // Both the cancel handler and the worker hold this pointer, so the measurer and the sizes
        // live as long as either holder does.
        auto shared = std::make_shared<Shared>();

        QProgressDialog dialog(QString::fromUtf8("フォルダの実容量を計算しています..."),
                               QString::fromUtf8("キャンセル"), 0,
                               static_cast<int>(requests.size()), owner);
        dialog.setObjectName("DlgMeasure");
        dialog.setWindowTitle(QString::fromUtf8("実容量の計算"));
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setMinimumDuration(400);
        // With both off, reaching the last step neither resets nor hides the dialog; it is closed
        // below.
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setValue(0);
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog,
                         [shared] { shared->measurer.Cancel(); });
        QPointer<QProgressDialog> progress(&dialog);
        // An exception of the measuring leaves with the dialog.
        WaitFor(
            [shared, requests, one, progress] {
                for (std::size_t i = 0; i < requests.size(); ++i) {
                    auto size = one(requests[i], shared->measurer);
                    if (!size) {
                        shared->cancelled = true;
                        break;
                    }
                    shared->sizes.push_back(*size);
                    const int done = static_cast<int>(i + 1);
                    // Progress is posted to the application object's thread, and the QPointer
                    // skips the update once the dialog is gone.
                    QMetaObject::invokeMethod(
                        qApp, [progress, done] {
                            if (progress) progress->setValue(done);
                        }, Qt::QueuedConnection);
                }
            },
            &dialog);
        // A cancel counts even when it came after the last request was measured.
        const bool cancelled = shared->cancelled || shared->measurer.Cancelled();
        // Closing a QProgressDialog emits canceled, so disconnecting first keeps the close from
        // cancelling the measurer.
        dialog.disconnect();
        dialog.close();
        if (cancelled) return std::nullopt;
        return shared->sizes;
    };
}

}  // namespace console
