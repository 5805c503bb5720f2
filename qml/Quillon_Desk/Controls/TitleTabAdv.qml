import QtQuick

Item {
    id: titleTabAdv

    signal clicked()

    property alias tabName: label.text
    property alias tabFont: label.font.family
    property string normalColor: "black"

    width: 100
    height: 62
    state: "normal"

    Text {
        id: label
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 10 }
        color: titleTabAdv.normalColor
        font.pixelSize: 16
    }

    Rectangle {
        id: underline
        objectName: "underline"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 4; rightMargin: 4 }
        height: 5
        color: "#FF7D11"
        visible: false
    }

    MouseArea {
        anchors.fill: parent
        onClicked: titleTabAdv.clicked()
    }

    states: [
        State { name: "normal" },
        State {
            name: "selected"
            PropertyChanges { target: label; color: "#C45313" }
            PropertyChanges { target: underline; visible: true }
        }
    ]
}
