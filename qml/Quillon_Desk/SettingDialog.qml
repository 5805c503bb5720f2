import QtQuick
import "./Controls"

// The settings dialog: two tabs over the options; confirm writes every shown option and saves
// them, cancel and close leave them as they were.
Dialog {
    id: dialog
    width: 589
    height: 472
    customFont: "微软雅黑"

    function confirm() {
        basicPanel.saveSettings()
        downloadPanel.saveSettings()
        settings.saveSettings()
        Qt.quit()
    }

    Item {
        id: topArea
        x: 10
        width: parent.width - 20
        height: 50

        property int curTabIndex: 0

        Item {
            id: titleBlock
            y: 5
            width: 80
            height: parent.height - 5

            Image {
                id: settingIcon
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                source: "./Images/SettingDialog/setting_icon.png"
            }
            Text {
                anchors.left: settingIcon.right
                anchors.leftMargin: 7
                anchors.verticalCenter: parent.verticalCenter
                text: "设置"
                color: "#767676"
                font.family: dialog.customFont
                font.pixelSize: 14
            }
        }
        TitleTabAdv {
            id: basicTab
            objectName: "basicTab"
            anchors.left: titleBlock.right
            width: 90
            height: 50
            tabName: "基本设置"
            tabFont: dialog.customFont
            normalColor: "#767676"
            state: topArea.curTabIndex === 0 ? "selected" : "normal"
            onClicked: topArea.curTabIndex = 0
        }
        TitleTabAdv {
            objectName: "downloadTab"
            anchors.left: basicTab.right
            width: 90
            height: 50
            tabName: "下载设置"
            tabFont: dialog.customFont
            normalColor: "#767676"
            state: topArea.curTabIndex === 1 ? "selected" : "normal"
            onClicked: topArea.curTabIndex = 1
        }
        MenuButton {
            objectName: "closeButton"
            y: 6
            anchors.right: parent.right
            anchors.rightMargin: 20
            width: 34
            height: 18
            background: Qt.resolvedUrl("./Images/SettingDialog/close_bg_normal.png")
            backgroundHover: Qt.resolvedUrl("./Images/SettingDialog/close_bg_hover.png")
            backgroundHighlight: Qt.resolvedUrl("./Images/SettingDialog/close_bg_highlight.png")
            foreground: Qt.resolvedUrl("./Images/SettingDialog/close.png")
            onClicked: Qt.quit()
        }
    }

    Image {
        id: separator
        anchors.top: topArea.bottom
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 10
        fillMode: Image.TileHorizontally
        source: "./Images/SettingDialog/padding_1.png"
    }

    // Both panels always exist, so a confirm saves both.
    Item {
        id: settingArea
        anchors.top: separator.bottom
        anchors.left: parent.left
        anchors.leftMargin: 40
        anchors.right: parent.right
        anchors.rightMargin: 40
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 70

        BasicSettingPanel {
            id: basicPanel
            objectName: "basicPanel"
            anchors.fill: parent
            visible: topArea.curTabIndex === 0
            panelFont: dialog.customFont
        }
        DownloadSettingPanel {
            id: downloadPanel
            objectName: "downloadPanel"
            anchors.fill: parent
            visible: topArea.curTabIndex === 1
            panelFont: dialog.customFont
        }
    }

    Item {
        id: bottomArea
        anchors.top: settingArea.bottom
        anchors.left: parent.left
        anchors.leftMargin: 40
        anchors.right: parent.right
        anchors.rightMargin: 40
        anchors.bottom: parent.bottom

        MidButton {
            id: cancelButton
            objectName: "cancelButton"
            anchors.top: parent.top
            anchors.right: parent.right
            buttonText: "取消"
            buttonFont: dialog.customFont
            buttonTextColor: "#6F6F6F"
            leftNormalBg: Qt.resolvedUrl("./Images/ContentPages/Common/gray_mid_button_normal_bg_l.png")
            middleNormalBg: Qt.resolvedUrl("./Images/ContentPages/Common/gray_mid_button_normal_bg_m.png")
            rightNormalBg: Qt.resolvedUrl("./Images/ContentPages/Common/gray_mid_button_normal_bg_r.png")
            leftHoverBg: Qt.resolvedUrl("./Images/ContentPages/Common/gray_mid_button_hover_bg_l.png")
            middleHoverBg: Qt.resolvedUrl("./Images/ContentPages/Common/gray_mid_button_hover_bg_m.png")
            rightHoverBg: Qt.resolvedUrl("./Images/ContentPages/Common/gray_mid_button_hover_bg_r.png")
            leftHighlightBg: Qt.resolvedUrl("./Images/ContentPages/Common/gray_mid_button_highlight_bg_l.png")
            middleHighlightBg: Qt.resolvedUrl("./Images/ContentPages/Common/gray_mid_button_highlight_bg_m.png")
            rightHighlightBg: Qt.resolvedUrl("./Images/ContentPages/Common/gray_mid_button_highlight_bg_r.png")
            onClicked: Qt.quit()
        }
        MidButton {
            objectName: "confirmButton"
            anchors.top: parent.top
            anchors.right: cancelButton.left
            anchors.rightMargin: 10
            buttonText: "确认"
            buttonFont: dialog.customFont
            onClicked: dialog.confirm()
        }
    }
}
