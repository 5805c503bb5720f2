import QtQuick

Item {
    id: titleTab

    signal clicked()

    property string tabName: ""
    property string tabFont: ""
    property string normalColor: "black"

    state: "normal"

    Item {
        id: selection
        anchors.fill: parent
        visible: false

        Image {
            id: leftPiece
            anchors { left: parent.left; bottom: parent.bottom }
            source: "./../Images/TitleBar/selected_bg_l.png"
        }
        Image {
            anchors { left: leftPiece.right; right: rightPiece.left; bottom: parent.bottom }
            source: "./../Images/TitleBar/selected_bg_m.png"
            fillMode: Image.TileHorizontally
        }
        Image {
            id: rightPiece
            anchors { right: parent.right; bottom: parent.bottom }
            source: "./../Images/TitleBar/selected_bg_r.png"
        }
        Rectangle {
            objectName: "selectionBar"
            anchors { left: parent.left; right: parent.right; leftMargin: 4; rightMargin: 4 }
            y: leftPiece.y + 8
            height: 5
            color: "#FF7D11"
        }
    }

    Text {
        id: label
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 10 }
        text: titleTab.tabName
        color: titleTab.normalColor
        font.family: titleTab.tabFont
        font.pixelSize: 16
    }

    MouseArea {
        anchors.fill: parent
        onClicked: titleTab.clicked()
    }

    states: [
        State { name: "normal" },
        State {
            name: "selected"
            PropertyChanges { target: label; color: "#C45313" }
            PropertyChanges { target: selection; visible: true }
        }
    ]
}
