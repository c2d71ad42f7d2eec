import QtQuick
import Style 1.0

// Swatches and texts bound to the style singleton, as the tray's views read it.
Rectangle {
    id: root

    readonly property var swatches: [
        { name: "backgroundColor", color: Style.backgroundColor },
        { name: "accentColor", color: Style.accentColor },
        { name: "velTrayFontColor", color: Style.velTrayFontColor },
        { name: "velIconColor", color: Style.velIconColor },
        { name: "velHover", color: Style.velHover },
        { name: "velSelectedColor", color: Style.velSelectedColor },
        { name: "velPillButtonPrimaryBackgroundColor", color: Style.velPillButtonPrimaryBackgroundColor },
        { name: "velErrorBoxBorder", color: Style.velErrorBoxBorder },
        { name: "velCheckboxAccentColor", color: Style.velCheckboxAccentColor },
        { name: "infoBoxBackgroundColor", color: Style.infoBoxBackgroundColor }
    ]

    implicitWidth: column.implicitWidth + 2 * Style.velMediumMargin
    implicitHeight: column.implicitHeight + 2 * Style.velMediumMargin
    color: Style.velBackgroundColor
    border.color: Style.velBorderColor
    border.width: Style.normalBorderWidth

    Column {
        id: column
        x: Style.velMediumMargin
        y: Style.velMediumMargin
        spacing: Style.velSmallMargin

        Text {
            text: "Style, " + (Style.darkMode ? "dark" : "light")
            color: Style.velTrayFontColor
            font.family: Style.velOpenSansRegular
            font.pixelSize: Style.velFontPixelSizeTitle
            font.weight: Font.DemiBold
        }

        Text {
            text: "Body text in " + Style.velOpenSansRegular + " at " + Style.velFontPixelSize + " px"
            color: Style.velTrayFontColor
            font.family: Style.velOpenSansRegular
            font.pixelSize: Style.velFontPixelSize
            font.weight: Style.velFontNormalWeight
        }

        Text {
            text: "A hint in the search field's colour"
            color: Style.velSearchFieldContent
            font.family: Style.velOpenSansRegular
            font.pixelSize: Style.velFontHintPixelSize
        }

        Text {
            // Composed and decomposed accents, an emoji and CJK, as file names bring them.
            text: "Übersicht, \u00e9t\u00e9, e\u0301te\u0301, \u{1F389}, \u65E5\u672C\u8A9E"
            color: Style.velTrayFontColor
            font.family: Style.velOpenSansRegular
            font.pixelSize: Style.velFontPixelSize
        }

        Text {
            text: "An error text"
            color: Style.velErrorBoxText
            font.family: Style.velOpenSansRegular
            font.pixelSize: Style.velFontErrortextPixelSize
        }

        Repeater {
            model: root.swatches

            Row {
                id: swatch
                required property var modelData
                spacing: Style.velSmallMargin

                Rectangle {
                    width: Style.velIconSize
                    height: Style.velIconSize
                    radius: Style.slightlyRoundedButtonRadius
                    color: swatch.modelData.color
                    border.color: Style.velBorderColor
                    border.width: Style.normalBorderWidth
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: swatch.modelData.name
                    color: Style.velTrayFontColor
                    font.family: Style.velOpenSansRegular
                    font.pixelSize: Style.velFontHintPixelSize
                }
            }
        }

        Row {
            spacing: Style.velSmallMargin

            Rectangle {
                width: pillText.implicitWidth + 2 * Style.velPillButtonHorizontalPadding
                height: pillText.implicitHeight + 2 * Style.velPillButtonVerticalPadding
                radius: height / 2
                color: Style.velPillButtonPrimaryBackgroundColor

                Text {
                    id: pillText
                    anchors.centerIn: parent
                    text: "Pill"
                    color: "#FFFFFF"
                    font.family: Style.velOpenSansRegular
                    font.pixelSize: Style.velFontHintPixelSize
                }
            }

            Image {
                source: Style.velMore
                sourceSize.width: Style.velIconSize
                sourceSize.height: Style.velIconSize
            }

            Image {
                source: Style.velHeaderLogoIconThemed
                sourceSize.height: Style.velIconSize
            }
        }
    }
}
