#pragma once

// The small platform layer under the dialog: message boxes, the multi-file
// open dialog and thread start-up, each with a hook so that tests can answer
// them without a person at the screen.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <thread>

class QWidget;

namespace obsforge::platform {

enum class BoxIcon { None, Information, Warning, Error, Question };
enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

struct BoxRequest {
    QString text;
    QString caption;
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
};

// The program's name as the caption of boxes that bring none of their own: the
// base name of the program file.
QString applicationName();

// Shows a modal box on the interface thread and returns the button pressed.
BoxAnswer messageBox(QWidget* parent, const QString& text, const QString& caption, BoxIcon icon,
                     BoxButtons buttons = BoxButtons::Ok);

// Tests answer boxes through this hook instead of a window; an empty hook
// restores the real boxes. The hook runs where the box would have run.
using BoxHook = std::function<BoxAnswer(const BoxRequest&)>;
void setMessageBoxHook(BoxHook hook);

struct FileDialogRequest {
    QString filter;  // Qt filter string
    QString defaultSuffix;
};

// The multi-selection open dialog for existing files; nullopt when cancelled.
std::optional<QStringList> chooseExistingFiles(QWidget* parent, const QString& caption,
                                               const FileDialogRequest& request);
using FileDialogHook = std::function<std::optional<QStringList>(const FileDialogRequest&)>;
void setFileDialogHook(FileDialogHook hook);

// The chooser of one existing directory, opened at `start`; nullopt when cancelled.
std::optional<QString> chooseDirectory(QWidget* parent, const QString& caption,
                                       const QString& start);
using DirectoryDialogHook = std::function<std::optional<QString>(const QString& start)>;
void setDirectoryDialogHook(DirectoryDialogHook hook);

// Starts a thread at the default priority and stack size. On failure returns
// false with the system's reason; the routine then never runs.
bool startThread(std::thread& thread, std::function<void()> routine, std::string* error);
// Tests make the next thread starts fail with this reason (empty: start normally).
void setThreadStartFailure(std::string reason);

}  // namespace obsforge::platform
