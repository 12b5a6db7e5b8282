/*
 * Builds the About box: an icon, a label with the application name and four-part version, the
 * legal notice, and an OK button that accepts the dialog. The main dialog opens it modally and
 * then reads programVersion() back from it.
 */
#include "app/about_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/main_dialog.h"
#include "app/platform.h"
#include "obsforge/version.h"

namespace obsforge {

namespace {
// The build system defines three version numbers; the fourth (revision) is 0.
constexpr int kVersionRevision = 0;
}  // namespace

QString aboutVersionText(const QString& applicationName) {
    return QString::asprintf(
        "%s Version:%hu.%hu.%hu.%hu", applicationName.toUtf8().constData(),
        static_cast<unsigned short>(kVersionMajor), static_cast<unsigned short>(kVersionMinor),
        static_cast<unsigned short>(kVersionPatch), static_cast<unsigned short>(kVersionRevision));
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QStringLiteral("About Obsforge"));
    auto* layout = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(dialogIcon().pixmap(32, 32));
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    auto* version = new QLabel(aboutVersionText(platform::applicationName()), this);
    version->setObjectName(QStringLiteral("1066"));
    auto* notice = new QLabel(QString::fromUtf8(kLegalNotice), this);
    notice->setObjectName(QStringLiteral("1067"));
    layout->addWidget(version, 0, 1);
    layout->addWidget(notice, 1, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, 2, Qt::AlignTop);
    programVersion_ = QString::fromLatin1(kVersionText);
}

}  // namespace obsforge
