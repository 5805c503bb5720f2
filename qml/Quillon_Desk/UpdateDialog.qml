import QtQuick
import "./Controls"
import "./Scripts/common.js" as Common

// Offers the download page of a newer client.
Dialog {
    id: dialog
    width: 589
    height: 200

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
                text: "升级提示"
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
            id: announcement
            y: 20
            text: "最新的Tessaly已发布，需要下载么?"
            color: "#582100"
            font.family: dialog.customFont
            font.bold: true
            font.pixelSize: 17
        }
        Text {
            anchors.top: announcement.bottom
            anchors.topMargin: 20
            text: "点击“确定”下载，点击“取消”退出"
            color: "#582100"
            font.family: dialog.customFont
            font.bold: true
            font.pixelSize: 17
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
            objectName: "okButton"
            anchors.top: parent.top
            anchors.right: cancelButton.left
            anchors.rightMargin: 20
            buttonText: "确定"
            buttonFont: dialog.customFont
            onClicked: {
                // The address comes from the server's reply: only a web address leaves.
                Common.openWebUrl(downloadPageUrl)
                Qt.quit()
            }
        }
    }
}
