#pragma once

#include <QObject>
#include <QString>

namespace TDC {

// The GUI's visual theme: colours, fonts and icons through virtual getters, so that instances
// hold no state of their own. Every instance tells when the desktop switches between light and
// dark.
class BaseTheme : public QObject
{
    Q_OBJECT
public:
    explicit BaseTheme(QObject *parent = nullptr);

    virtual QString defaultFontFamily() const;
    virtual int defaultFontPixelSize() const;
    virtual int defaultFontWeight() const;
    virtual int headingFontSize() const;

    // Colours of dialogs drawn by the program itself, for a dark or a light desktop.
    static QString dialogBackgroundColour(bool dark);
    static QString infoTextColour(bool dark);

    static QString fontStyleSheet(const QString &family, const QString &size, const QString &weight, const QString &colour);

signals:
    void themeColorsChanged();
};

} // namespace TDC
