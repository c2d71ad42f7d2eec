/*
 * Shows the legal notice in a dialog whose widgets are built by hand in Ui::setupUi(). The
 * constructor creates them first and then calls customizeStyle(), which fills the notice label.
 * changeEvent() calls customizeStyle() again on styling changes, since the link colour is part of
 * the text.
 */
#include "legalnotice.h"

#include "guiutility.h"
#include "theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace TDC {

// The widget pointers do not own anything: the dialog is the Qt parent and deletes the widgets.
struct LegalNotice::Ui
{
    QLabel *header = nullptr;
    QLabel *notice = nullptr;
    QPushButton *closeButton = nullptr;

    void setupUi(QDialog *dialog)
    {
        // Keeps an object name that was set before.
        if (dialog->objectName().isEmpty()) {
            dialog->setObjectName(QStringLiteral("TDC__LegalNotice"));
        }
        dialog->resize(591, 360);
        dialog->setWindowTitle(LegalNotice::tr("Legal notice"));

        auto *verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        header = new QLabel(LegalNotice::tr("Legal notice"), dialog);
        header->setObjectName(QStringLiteral("header"));
        QFont font = header->font();
        font.setPointSize(13);
        header->setFont(font);
        header->setAlignment(Qt::AlignCenter);
        verticalLayout->addWidget(header);

        // The text is a placeholder that customizeStyle() replaces before the constructor returns.
        notice = new QLabel(QStringLiteral("TextLabel"), dialog);
        notice->setObjectName(QStringLiteral("notice"));
        verticalLayout->addWidget(notice);

        auto *horizontalLayout = new QHBoxLayout;
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        // The expanding spacer takes up the free width and pushes the Close button to the far
        // side.
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        closeButton = new QPushButton(LegalNotice::tr("Close"), dialog);
        closeButton->setObjectName(QStringLiteral("closeButton"));
        horizontalLayout->addWidget(closeButton);
        // The row was created without a parent; adding it here hands its ownership to the outer
        // layout.
        verticalLayout->addLayout(horizontalLayout);
    }
};

LegalNotice::LegalNotice(QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui>())
{
    _ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(_ui->closeButton, &QPushButton::clicked, this, &LegalNotice::accept);
    customizeStyle();
}

// Defined here because the header only declares Ui, and the unique_ptr needs the full type to
// delete it.
LegalNotice::~LegalNotice() = default;

void LegalNotice::changeEvent(QEvent *event)
{
    if (Utility::windowChangeOf(event, this) == Utility::WindowChange::Styling) {
        customizeStyle();
    }
    // The base class gets the event in either case, so QDialog's own handling still takes place.
    QDialog::changeEvent(event);
}

void LegalNotice::customizeStyle()
{
    QString notice = tr("<p>Copyright 2024-2026 Varenta SE<br />"
                        "Copyright 2024-2026 the Solvane Kesh contributors</p>");
    notice += tr("<p>This program is free software: it is distributed under the terms of the licence that came "
                 "with it, in the hope that it will be useful, but without any warranty; without even the implied "
                 "warranty of merchantability or fitness for a particular purpose.</p>");
    notice += QStringLiteral("<p>&nbsp;</p>");
    notice += Theme::instance()->aboutDetails();
    // Has to follow the last append so that links inside the about details are recoloured too. The
    // text is rebuilt from scratch on each call, so no earlier colour remains.
    Theme::replaceLinkColorStringBackgroundAware(notice);

    _ui->notice->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->notice->setText(notice);
    _ui->notice->setWordWrap(true);
    // Makes the label open a clicked link itself instead of emitting linkActivated().
    _ui->notice->setOpenExternalLinks(true);
}

} // namespace TDC
