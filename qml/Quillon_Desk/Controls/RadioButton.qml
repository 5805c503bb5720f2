import QtQuick

// Radio button: a click on the ring only emits clicked(); the owner sets isChecked for every
// button of its group.
Item {
    id: root
    width: 100
    height: 62

    signal clicked()

    property bool isChecked: false
    property alias text: label.text
    property alias fontSize: label.font.pixelSize
    property alias buttonFont: label.font.family
    property alias buttonColor: label.color

    Image {
        id: ring
        objectName: "radioRing"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        source: "../Images/SettingDialog/radio_button_bg.png"

        Image {
            objectName: "radioDot"
            anchors.centerIn: parent
            visible: root.isChecked
            source: "../Images/SettingDialog/radio_button.png"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.clicked()
        }
    }

    Text {
        id: label
        objectName: "radioLabel"
        anchors.left: ring.right
        anchors.leftMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        font.pixelSize: 14
    }
}
