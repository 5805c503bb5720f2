import QtQuick

// Check box: only a click on the box itself flips it.
Item {
    id: root
    width: 100
    height: 62

    property bool isChecked: false
    property alias text: label.text
    property alias boxFont: label.font.family
    property alias boxColor: label.color

    Image {
        id: box
        objectName: "checkBox"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        source: "../Images/SettingDialog/check_box.png"

        Image {
            objectName: "checkMark"
            anchors.centerIn: parent
            visible: root.isChecked
            source: "../Images/SettingDialog/check.png"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.isChecked = !root.isChecked
        }
    }

    Text {
        id: label
        objectName: "checkLabel"
        anchors.left: box.right
        anchors.leftMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        font.pixelSize: 14
    }
}
