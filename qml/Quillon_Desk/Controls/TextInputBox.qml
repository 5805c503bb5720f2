import QtQuick

// One-line text field on a three-slice frame.
Item {
    id: root
    width: 100
    height: 30

    property alias text: input.text
    property alias font: input.font.family
    property alias fontSize: input.font.pixelSize
    property alias color: input.color

    Image { id: left; height: parent.height; anchors.left: parent.left; source: "./../Images/SettingDialog/input_box_l.png" }
    Image { id: right; height: parent.height; anchors.right: parent.right; source: "./../Images/SettingDialog/input_box_r.png" }
    Image { height: parent.height; anchors.left: left.right; anchors.right: right.left; fillMode: Image.TileHorizontally; source: "./../Images/SettingDialog/input_box_m.png" }

    TextInput {
        id: input
        objectName: "textInput"
        anchors.left: parent.left
        anchors.leftMargin: 2
        anchors.right: parent.right
        anchors.rightMargin: 2
        anchors.verticalCenter: parent.verticalCenter
        clip: true
        selectByMouse: true
        color: "black"
        font.pixelSize: 14
    }
}
