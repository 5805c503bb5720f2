import QtQuick

Rectangle {
    width: 960
    height: 600
    color: "#f2f4f7"
    Text {
        anchors.centerIn: parent
        text: "Tessaly"
        font.pixelSize: 28
        color: "#2b3a4a"
    }
}
