#pragma once

#include <QDialog>
#include <QString>

namespace obsforge {

// The legal notice of the program file, shown in the About box.
inline constexpr const char* kLegalNotice = "Copyright (C) TALVEN Technology. All rights reserved.";

// "About Obsforge": the program's name, its four-part version and the notice.
class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    // "%d.%d.%d" of the program version, as the main dialog keeps it.
    QString programVersion() const { return programVersion_; }

  private:
    QString programVersion_;
};

// "<name> Version:<major>.<minor>.<build>.<revision>".
QString aboutVersionText(const QString& applicationName);

}  // namespace obsforge
