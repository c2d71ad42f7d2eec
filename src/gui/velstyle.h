#pragma once

#include <QProxyStyle>

namespace TDC {

// The application's widget style: its base style with the brand's link colour.
class velStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit velStyle(QStyle *base);

    void polish(QPalette &palette) override;
    using QProxyStyle::polish;
};

} // namespace TDC
