#pragma once

#include <QFrame>
#include <QLabel>

namespace TDC {

// The message strip of the widget dialogs: a bold caption ("Error", "Warning" or "Success"), a
// message and a matching icon, tinted in the look's colour and following the desktop's dark mode.
// The embedding dialog shows and hides it. Error, warning and success are set through their slots
// only: they cannot be read back.
class velSnackBar : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)
    Q_PROPERTY(QString message READ message)
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)
public:
    explicit velSnackBar(QWidget *parent = nullptr);

    QString caption() const { return _caption; }
    QString message() const { return _message; }
    bool wordWrap() const { return _messageLabel.wordWrap(); }
    // Empties the shown texts; caption() and message() keep the last ones.
    void clear();

public slots:
    void setCaption(const QString &captionText);
    void setError(const QString &errorMessage);
    void setWarning(const QString &warningMessage);
    void setSuccess(const QString &successMessage);
    void setWordWrap(bool on);

signals:
    void captionChanged(const QString &captionText);
    void errorChanged(const QString &errorText);
    void warningChanged(const QString &warningText);
    void successChanged(const QString &successText);

protected:
    void changeEvent(QEvent *event) override;

private:
    enum Look { ErrorLook = 0, WarningLook = 1, SuccessLook = 2 };

    void applyLook(int look);
    void updateStyleSheet(const QColor &color);
    void showMessage(int look, const QString &message);

    QString _caption;
    QString _message;
    int _look = ErrorLook;
    bool _updatingStyleSheet = false;
    QLabel _messageLabel;
    QLabel _captionLabel;
    QLabel _iconLabel;
};

} // namespace TDC
