import QtQuick
import "./Controls"

// The about dialog: the client's version and a word about its maker.
Dialog {
    id: dialog
    width: 589
    height: 200
    customFont: "微软雅黑"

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
                text: "关于"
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
        anchors.bottomMargin: 60

        Text {
            id: versionText
            objectName: "versionText"
            y: 20
            text: "Tessaly 1.0.0 beta "
            color: "#582100"
            font.family: dialog.customFont
            font.bold: true
            font.pixelSize: 17
        }
        Text {
            id: noticeText
            anchors.top: versionText.bottom
            anchors.topMargin: 5
            width: parent.width
            text: "版权所有 © Varnel。保留所有权利。"
            color: "#767676"
            font.family: dialog.customFont
        }
        Text {
            anchors.top: noticeText.bottom
            anchors.topMargin: 5
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Tessaly 把应用商店、下载管理和 iOS 设备管理放在同一个窗口里。"
            color: "#767676"
            font.family: dialog.customFont
            font.pixelSize: 15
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

        MidButton {
            objectName: "closeDialogButton"
            anchors.top: parent.top
            anchors.right: parent.right
            buttonText: "关闭"
            buttonFont: dialog.customFont
            onClicked: Qt.quit()
        }
    }
}
