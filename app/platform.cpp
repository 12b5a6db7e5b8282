/*
 * Wraps Qt message boxes, the multi-file open dialog, the directory chooser and std::thread
 * start-up behind functions that first check a process-wide hook; when a hook is set, it answers
 * and no window is built. Each hook and the forced thread-failure reason sits in a function-local
 * static, created on first use. The failure reason is read and written under its own mutex, so a
 * test can set it while another thread is starting a worker.
 */
#include "app/platform.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <mutex>
#include <system_error>

namespace obsforge::platform {

namespace {

// Hooks are set by tests on the interface thread before the boxes they answer.
BoxHook& boxHook() {
    // Created on first call and kept for the life of the process; an empty std::function means the
    // real dialogs are used.
    static BoxHook hook;
    return hook;
}

FileDialogHook& fileDialogHook() {
    static FileDialogHook hook;
    return hook;
}

DirectoryDialogHook& directoryDialogHook() {
    static DirectoryDialogHook hook;
    return hook;
}

std::mutex& threadFailureMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& threadFailure() {
    static std::string reason;
    return reason;
}

// Error maps to Critical; None, and any value not listed, falls through to NoIcon.
QMessageBox::Icon toQtIcon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information:
            return QMessageBox::Information;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::Question:
            return QMessageBox::Question;
        case BoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

QString applicationName() {
    const QString name = QCoreApplication::applicationName();
    if (!name.isEmpty()) return name;
    // When no name was set, the program file's name is used without its last suffix, so
    // "obsforge.v2.exe" gives "obsforge.v2".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

BoxAnswer messageBox(QWidget* parent, const QString& text, const QString& caption, BoxIcon icon,
                     BoxButtons buttons) {
    const BoxRequest request{text, caption, icon, buttons};
    // The hook gets the same request the box would show; the parent widget is not passed to it.
    if (boxHook()) return boxHook()(request);

    QMessageBox box(
        toQtIcon(icon), caption, text,
        buttons == BoxButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
        parent);
    box.setDefaultButton(buttons == BoxButtons::YesNo ? QMessageBox::Yes : QMessageBox::Ok);
    const int pressed = box.exec();
    // An Ok box reports Ok however it was closed; on a Yes/No box, any result other than Yes,
    // Escape included, counts as No.
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    return pressed == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

void setMessageBoxHook(BoxHook hook) {
    boxHook() = std::move(hook);
}

std::optional<QStringList> chooseExistingFiles(QWidget* parent, const QString& caption,
                                               const FileDialogRequest& request) {
    if (fileDialogHook()) return fileDialogHook()(request);

    QFileDialog dialog(parent, caption, QString(), request.filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setSizeGripEnabled(true);
    // A rejected dialog gives nullopt, so a cancel can be told apart from a list of chosen files.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selectedFiles();
}

void setFileDialogHook(FileDialogHook hook) {
    fileDialogHook() = std::move(hook);
}

std::optional<QString> chooseDirectory(QWidget* parent, const QString& caption,
                                       const QString& start) {
    if (directoryDialogHook()) return directoryDialogHook()(start);
    const QString chosen = QFileDialog::getExistingDirectory(parent, caption, start);
    // getExistingDirectory returns an empty string on cancel, so an empty result becomes nullopt.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

void setDirectoryDialogHook(DirectoryDialogHook hook) {
    directoryDialogHook() = std::move(hook);
}

bool startThread(std::thread& thread, std::function<void()> routine, std::string* error) {
    {
        std::lock_guard lock(threadFailureMutex());
        // While a reason is set, every start fails with it and the routine never runs; only an
        // empty reason restores normal starts.
        if (!threadFailure().empty()) {
            if (error) *error = threadFailure();
            return false;
        }
    }
    try {
        // If the std::thread constructor throws, the assignment never happens, so `thread` keeps
        // its earlier state.
        thread = std::thread(std::move(routine));
        return true;
    } catch (const std::system_error& failure) {
        if (error) *error = failure.what();
        return false;
    }
}

void setThreadStartFailure(std::string reason) {
    std::lock_guard lock(threadFailureMutex());
    threadFailure() = std::move(reason);
}

}  // namespace obsforge::platform
