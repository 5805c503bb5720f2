import QtQuick

// A titled group of the settings dialog: the title, a line from it to the right edge, and the
// group's controls below.
Item {
    id: root
    width: 400
    height: 65

    property alias title: titleText.text
    property alias groupFont: titleText.font.family
    property alias groupColor: titleText.color
    default property alias content: groupArea.data

    Text {
        id: titleText
        anchors.left: parent.left
        anchors.top: parent.top
        font.pixelSize: 16
    }
    Image {
        anchors.left: titleText.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.verticalCenter: titleText.verticalCenter
        fillMode: Image.TileHorizontally
        source: "../Images/SettingDialog/padding_2.png"
    }
    Item {
        id: groupArea
        anchors.top: titleText.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
