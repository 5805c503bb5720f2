import QtQuick

// Minimal message box: title, plain-text content and the buttons of its style.
Rectangle {
    id: root
    width: 589
    height: Math.max(181, content.implicitHeight + 120)
    color: "#ffffff"
    border.color: "#9aa7b4"
    focus: true

    function answer(value) {
        dialog.setResult(value)
        Qt.quit()
    }

    Keys.onEscapePressed: function(event) { event.accepted = false }

    Text {
        id: title
        x: 16; y: 10
        text: titleStr
        textFormat: Text.PlainText
        font.family: window ? window.fontFamily : ""
        font.pixelSize: 14
    }
    MouseArea {
        objectName: "closeButton"
        x: parent.width - 30; y: 6; width: 24; height: 24
        onClicked: root.answer(false)
        Text { anchors.centerIn: parent; text: "×"; textFormat: Text.PlainText }
    }
    Text {
        id: content
        objectName: "messageText"
        x: 30; y: 50
        width: parent.width - 60
        text: contentStr
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
        font.family: window ? window.fontFamily : ""
        font.pixelSize: 13
    }
    Row {
        anchors.right: parent.right; anchors.rightMargin: 20
        anchors.bottom: parent.bottom; anchors.bottomMargin: 14
        spacing: 10
        Rectangle {
            objectName: "okButton"
            visible: styleInt !== 0
            width: 80; height: 28; color: "#2b7cd9"
            Text { anchors.centerIn: parent; text: "确定"; color: "white"; textFormat: Text.PlainText }
            MouseArea { anchors.fill: parent; onClicked: root.answer(true) }
        }
        Rectangle {
            objectName: "cancelButton"
            width: 80; height: 28; color: "#dde3ea"
            Text { anchors.centerIn: parent; text: styleInt === 0 ? "关闭" : "取消"; textFormat: Text.PlainText }
            MouseArea { anchors.fill: parent; onClicked: root.answer(false) }
        }
    }
}
