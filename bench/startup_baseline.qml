import QtQuick

Rectangle {
    width: 960
    height: 600
    color: "#f4f4f4"

    Text {
        anchors.centerIn: parent
        text: "Tessaly"
        font.pixelSize: 24
    }
}
