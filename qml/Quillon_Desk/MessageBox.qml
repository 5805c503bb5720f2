import QtQuick
import "./Controls"

// The message box of the program: information icon and title, close button, the message, and
// either "关闭" (style 0) or "确定" and "取消". Every way out answers through the box object
// first, then quits the document, which closes the box.
Dialog {
    id: root
    objectName: "messageBox"
    width: 589
    height: 40 + separator.height + messageArea.height + 60 + 60
    focus: true

    property string title: titleStr
    property string content: contentStr
    property int style: styleInt
    customFont: window.fontFamily

    function answer(value) {
        dialog.setResult(value)
        Qt.quit()
    }

    // Esc goes on to the box itself, which closes without an answer.
    Keys.onEscapePressed: (event) => { event.accepted = false }

    // Dragging anywhere on the box moves the box.
    MouseArea {
        objectName: "messageDragArea"
        anchors.fill: parent
        property real pressX: 0
        property real pressY: 0
        property bool held: false
        onPressed: (mouse) => { pressX = mouse.x; pressY = mouse.y; held = true }
        onReleased: held = false
        onCanceled: held = false
        onPositionChanged: (mouse) => { if (held) dialog.moveDialog(mouse.x - pressX, mouse.y - pressY) }
    }

    Image { id: frameTop; anchors.top: parent.top; anchors.left: parent.left; anchors.right: parent.right; smooth: true; source: "./Images/SettingDialog/background_top.png" }
    Image { id: frameBottom; anchors.bottom: parent.bottom; anchors.left: parent.left; anchors.right: parent.right; smooth: true; source: "./Images/SettingDialog/background_bottom.png" }
    Image { id: frameRight; anchors.top: frameTop.bottom; anchors.bottom: frameBottom.top; anchors.right: parent.right; smooth: true; source: "./Images/SettingDialog/background_right.png" }
    Image { id: frameLeft; anchors.top: frameTop.bottom; anchors.bottom: frameBottom.top; anchors.left: parent.left; mirror: true; smooth: true; source: "./Images/SettingDialog/background_right.png" }
    Image { anchors.top: frameTop.bottom; anchors.bottom: frameBottom.top; anchors.left: frameLeft.right; anchors.right: frameRight.left; smooth: true; source: "./Images/SettingDialog/background.png" }

    Item {
        id: titleArea
        objectName: "titleArea"
        x: 10
        width: parent.width - 20
        height: 40

        Item {
            anchors.fill: parent
            anchors.topMargin: 5
            Image {
                id: infoIcon
                objectName: "infoIcon"
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                source: "./Images/Common/info_icon.png"
            }
            Text {
                objectName: "titleText"
                anchors.left: infoIcon.right
                anchors.leftMargin: 7
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                textFormat: Text.PlainText
                color: "#582100"
                font.family: root.customFont
                font.pixelSize: 14
            }
        }

        MenuButton {
            objectName: "closeButton"
            width: 34
            height: 18
            y: 6
            anchors.right: parent.right
            anchors.rightMargin: 20
            background: Qt.resolvedUrl("./Images/SettingDialog/close_bg_normal.png")
            backgroundHover: Qt.resolvedUrl("./Images/SettingDialog/close_bg_hover.png")
            backgroundHighlight: Qt.resolvedUrl("./Images/SettingDialog/close_bg_highlight.png")
            foreground: Qt.resolvedUrl("./Images/SettingDialog/close.png")
            onClicked: root.answer(false)
        }
    }

    Image {
        id: separator
        objectName: "separator"
        anchors.top: titleArea.bottom
        x: 10
        width: parent.width - 20
        fillMode: Image.TileHorizontally
        source: "./Images/SettingDialog/padding_1.png"
    }

    Item {
        id: messageArea
        objectName: "messageArea"
        anchors.top: separator.bottom
        x: 40
        width: parent.width - 80
        height: message.height

        Text {
            id: message
            objectName: "messageText"
            y: 20
            width: 450
            text: root.content
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: "#333333"
            font.family: root.customFont
            font.pixelSize: 17
        }
    }

    Item {
        id: buttonArea
        objectName: "buttonArea"
        anchors.top: messageArea.bottom
        anchors.topMargin: 60
        x: 40
        width: parent.width - 80
        height: 60

        MidButton {
            id: cancelButton
            objectName: "cancelButton"
            anchors.top: parent.top
            anchors.right: parent.right
            buttonText: root.style === 0 ? "关闭" : "取消"
            buttonFont: root.customFont
            buttonTextColor: root.style === 0 ? "white" : "#6F6F6F"
            leftNormalBg: Qt.resolvedUrl(root.style === 0 ? "./Images/ContentPages/Common/mid_button_normal_bg_l.png" : "./Images/ContentPages/Common/gray_mid_button_normal_bg_l.png")
            middleNormalBg: Qt.resolvedUrl(root.style === 0 ? "./Images/ContentPages/Common/mid_button_normal_bg_m.png" : "./Images/ContentPages/Common/gray_mid_button_normal_bg_m.png")
            rightNormalBg: Qt.resolvedUrl(root.style === 0 ? "./Images/ContentPages/Common/mid_button_normal_bg_r.png" : "./Images/ContentPages/Common/gray_mid_button_normal_bg_r.png")
            leftHoverBg: Qt.resolvedUrl(root.style === 0 ? "./Images/ContentPages/Common/mid_button_hover_bg_l.png" : "./Images/ContentPages/Common/gray_mid_button_hover_bg_l.png")
            middleHoverBg: Qt.resolvedUrl(root.style === 0 ? "./Images/ContentPages/Common/mid_button_hover_bg_m.png" : "./Images/ContentPages/Common/gray_mid_button_hover_bg_m.png")
            rightHoverBg: Qt.resolvedUrl(root.style === 0 ? "./Images/ContentPages/Common/mid_button_hover_bg_r.png" : "./Images/ContentPages/Common/gray_mid_button_hover_bg_r.png")
            leftHighlightBg: Qt.resolvedUrl(root.style === 0 ? "./Images/ContentPages/Common/mid_button_highlight_bg_l.png" : "./Images/ContentPages/Common/gray_mid_button_highlight_bg_l.png")
            middleHighlightBg: Qt.resolvedUrl(root.style === 0 ? "./Images/ContentPages/Common/mid_button_highlight_bg_m.png" : "./Images/ContentPages/Common/gray_mid_button_highlight_bg_m.png")
            rightHighlightBg: Qt.resolvedUrl(root.style === 0 ? "./Images/ContentPages/Common/mid_button_highlight_bg_r.png" : "./Images/ContentPages/Common/gray_mid_button_highlight_bg_r.png")
            onClicked: root.answer(false)
        }

        MidButton {
            objectName: "okButton"
            visible: root.style !== 0
            anchors.top: parent.top
            anchors.right: cancelButton.left
            anchors.rightMargin: 20
            buttonText: "确定"
            buttonFont: root.customFont
            onClicked: root.answer(true)
        }
    }
}
