import QtQuick

// One column title of a list page.
Item {
    id: root
    width: 60
    height: 30

    signal clicked()

    property alias itemName: title.text
    property alias enableClicked: mouseArea.enabled
    property alias itemFont: title.font.family

    Text {
        id: title
        objectName: "titleText"
        x: 15
        anchors.verticalCenter: parent.verticalCenter
        text: "状态"
        textFormat: Text.PlainText
        color: "#76513B"
        font.pixelSize: 15
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        onReleased: root.clicked()
    }
}
