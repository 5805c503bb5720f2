import QtQuick
import "./Controls"

// Asked by the main window's close button: hide to the tray or quit, and whether to ask
// again. Confirm writes the choice, closes the dialog, then lets the main window act on it.
Dialog {
    id: dialog
    width: 589
    height: 200

    // The close button's choice: hide to the tray or quit, and whether to ask again.
    function saveSettings() {
        settings.isMinimizeWhenExit = contentArea.curBTIndex === 0
        settings.isNotRemindCloseDialog = notRemindBox.isChecked
    }

    Item {
        id: titleRow
        x: 10
        width: parent.width - 20
        height: 40

        Item {
            y: 5
            width: 80
            height: parent.height - 5

            Image {
                id: infoIcon
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                source: "./Images/Common/info_icon.png"
            }
            Text {
                anchors.left: infoIcon.right
                anchors.leftMargin: 7
                anchors.verticalCenter: parent.verticalCenter
                text: "关闭提示"
                color: "#582100"
                font.family: dialog.customFont
                font.pixelSize: 14
            }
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
        anchors.top: titleRow.bottom
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 10
        fillMode: Image.TileHorizontally
        source: "./Images/SettingDialog/padding_1.png"
    }

    Item {
        id: contentArea
        anchors.top: separator.bottom
        anchors.left: parent.left
        anchors.leftMargin: 40
        anchors.right: parent.right
        anchors.rightMargin: 40
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 55

        property int curBTIndex: settings.isMinimizeWhenExit ? 0 : 1

        Text {
            id: question
            objectName: "question"
            // Closer together than a Latin font would need: a CJK line box is taller, and the
            // last choice has to end clear of "不再提示" on the buttons' row.
            x: 40
            y: 12
            text: "您点击了关闭按钮，您是想："
            color: "#582100"
            font.family: dialog.customFont
            font.pixelSize: 20
        }
        RadioButton {
            id: minimizeRadio
            objectName: "minimizeRadio"
            anchors.top: question.bottom
            anchors.topMargin: 6
            anchors.left: question.left
            width: 200
            height: 20
            text: "最小化到托盘，不退出程序"
            buttonFont: dialog.customFont
            buttonColor: "#767676"
            isChecked: contentArea.curBTIndex === 0
            onClicked: contentArea.curBTIndex = 0
        }
        Text {
            anchors.left: minimizeRadio.right
            anchors.verticalCenter: minimizeRadio.verticalCenter
            text: "（推荐）"
            color: "#C84820"
            font.family: dialog.customFont
            font.pixelSize: minimizeRadio.fontSize
        }
        RadioButton {
            objectName: "quitRadio"
            anchors.top: minimizeRadio.bottom
            anchors.topMargin: 6
            anchors.left: question.left
            width: 200
            height: 20
            text: "退出程序"
            buttonFont: dialog.customFont
            buttonColor: "#767676"
            isChecked: contentArea.curBTIndex === 1
            onClicked: contentArea.curBTIndex = 1
        }
    }

    Item {
        id: buttonArea
        anchors.top: contentArea.bottom
        anchors.left: parent.left
        anchors.leftMargin: 40
        anchors.right: parent.right
        anchors.rightMargin: 40
        anchors.bottom: parent.bottom

        CheckBox {
            id: notRemindBox
            objectName: "notRemindBox"
            // On the buttons' row: lower down it would fall on the frame's edge.
            x: 10
            width: 100
            height: 20
            anchors.verticalCenter: confirmButton.verticalCenter
            text: "不再提示"
            boxFont: dialog.customFont
            boxColor: "#767676"
        }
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
            id: confirmButton
            objectName: "confirmButton"
            anchors.top: parent.top
            anchors.right: cancelButton.left
            anchors.rightMargin: 10
            buttonText: "确认"
            buttonFont: dialog.customFont
            onClicked: {
                dialog.saveSettings()
                Qt.quit()
                window.quitWindow()
            }
        }
    }
}
