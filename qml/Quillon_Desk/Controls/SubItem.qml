import QtQuick

Rectangle {
    id: subItem

    signal clicked()

    property string normalIcon: ""
    property string highlightIcon: ""
    property string highlightBackground: ""
    property string itemName: ""
    property string itemFont: ""

    width: 160
    height: 30
    color: "#ECECEC"
    state: "normal"

    Image {
        id: highlightBg
        anchors.fill: parent
        source: subItem.highlightBackground
        fillMode: Image.Tile
        visible: false
    }
    Image {
        id: icon
        x: 30
        anchors.verticalCenter: parent.verticalCenter
        source: subItem.normalIcon
    }
    Image {
        id: iconHighlight
        anchors.fill: icon
        source: subItem.highlightIcon
        visible: false
    }
    Text {
        id: label
        anchors { left: icon.right; leftMargin: 5; verticalCenter: icon.verticalCenter }
        text: subItem.itemName
        color: "black"
        font.family: subItem.itemFont
        font.pixelSize: 14
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        // A selected row turns its area off, which reports an exit: that must not unselect it.
        onEntered: if (subItem.state !== "selected") subItem.state = "hovered"
        onExited: if (subItem.state !== "selected") subItem.state = "normal"
        onClicked: {
            subItem.state = "selected"
            subItem.clicked()
        }
    }

    states: [
        State { name: "normal" },
        State {
            name: "hovered"
            PropertyChanges { target: subItem; color: "#FFdcb8" }
        },
        State {
            name: "selected"
            PropertyChanges { target: subItem; color: "#C66A2B" }
            PropertyChanges { target: highlightBg; visible: true }
            PropertyChanges { target: icon; opacity: 0 }
            PropertyChanges { target: iconHighlight; visible: true }
            PropertyChanges { target: label; color: "white" }
            PropertyChanges { target: area; enabled: false }
        }
    ]
}
