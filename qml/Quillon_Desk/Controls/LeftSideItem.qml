import QtQuick
import "listrows.js" as Rows

// One entry of the app manager's side list: a name and a count badge.
Item {
    id: root
    width: 175
    height: 30

    signal itemSelected()

    property alias itemName: label.text
    property alias itemNameSize: label.font.pixelSize
    property alias highlightBackground: highlight.source
    property int itemCount: 0
    property string sideItemFont: ""

    state: "normal"

    Rectangle {
        id: hoverBg
        anchors.fill: parent
        color: "#FFDCB8"
        visible: false
    }

    Image {
        id: highlight
        anchors.fill: parent
        source: "./../Images/ContentPages/AppManagerPage/side_list_item_highlight_bg.png"
        fillMode: Image.Tile
        visible: false
    }

    Text {
        id: label
        objectName: "sideItemName"
        x: 15
        anchors.verticalCenter: parent.verticalCenter
        font.family: root.sideItemFont
        font.pixelSize: 18
        color: "black"
    }

    Row {
        id: badge
        objectName: "sideItemBadge"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        visible: root.itemCount > 0

        Image {
            source: "./../Images/ContentPages/AppManagerPage/update_icon_l.png"
        }
        Image {
            id: badgeMiddle
            objectName: "sideItemBadgeMiddle"
            width: Rows.badgeMiddleWidth(root.itemCount)
            source: "./../Images/ContentPages/AppManagerPage/update_icon_m.png"
            fillMode: Image.Stretch
        }
        Image {
            source: "./../Images/ContentPages/AppManagerPage/update_icon_r.png"
        }
    }

    Text {
        objectName: "sideItemCount"
        visible: badge.visible
        text: root.itemCount
        color: "white"
        font.family: root.sideItemFont
        font.pixelSize: 12
        anchors.horizontalCenter: badge.horizontalCenter
        anchors.verticalCenter: badge.verticalCenter
        anchors.verticalCenterOffset: -2
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: if (root.state !== "selected") root.state = "hovered"
        onExited: if (root.state !== "selected") root.state = "normal"
        onClicked: {
            root.state = "selected"
            root.itemSelected()
        }
    }

    states: [
        State {
            name: "normal"
        },
        State {
            name: "hovered"
            PropertyChanges { target: hoverBg; visible: true }
        },
        State {
            name: "selected"
            PropertyChanges { target: highlight; visible: true }
            PropertyChanges { target: label; color: "white" }
        }
    ]
}
