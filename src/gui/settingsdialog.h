#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidgetAction>

class QAction;
class QActionGroup;
class QToolBar;

namespace TDC {

class Account;
class AccountState;
class CurrentPageSizeStackedWidget;
class tandrelGui;

// A navigation entry of the settings window: a checkable action that the tool bar shows as a
// tall button with its text under its icon.
class ToolButtonAction : public QWidgetAction
{
public:
    ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent);
    ~ToolButtonAction() override;

    QWidget *createWidget(QWidget *parent) override;
};

// The settings window: a navigation bar with "General" and one entry per account on the left,
// the page of the checked entry on the right. It follows the accounts as they come and go.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage NOTIFY currentPageChanged)

public:
    explicit SettingsDialog(tandrelGui *gui, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    QWidget *currentPage() const;

signals:
    void styleChanged();
    void onActivate();
    void currentPageChanged();

public slots:
    void showFirstPage();
    void showAccount(TDC::AccountState *account);
    void setInitialAccount(TDC::AccountState *account);
    void showIssuesList(TDC::AccountState *account);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void accept() override;
    void reject() override;

private slots:
    void accountAdded(TDC::AccountState *s);
    void accountRemoved(TDC::AccountState *s);

private:
    void buildLayout();
    QAction *createActionWithText(const QIcon &icon, const QString &text, const QString &iconPath);
    QIcon createGeneralIcon(const QString &path) const;
    QIcon createAccountIcon(const QString &path) const;
    void updateAccountAvatar(Account *account);
    void customizeStyle();
    // The side of the navigation icons.
    int iconSide() const;
    // The width the two lines under an account's icon are elided to.
    int entryLabelWidth() const;

    QActionGroup *_actionGroup = nullptr;
    QHash<QAction *, QWidget *> _actionGroupWidgets;
    QHash<Account *, QAction *> _actionForAccount;
    QToolBar *_toolBar = nullptr;
    CurrentPageSizeStackedWidget *_stack = nullptr;
    tandrelGui *_gui;
    bool _updatingStyle = false;
    // Guarded: an account removed before the first page shows leaves nothing dangling.
    QPointer<AccountState> _initialAccount;
};

} // namespace TDC
