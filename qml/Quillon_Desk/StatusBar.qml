import QtQuick
import "./Controls"

Item {
    id: statusBar

    property string background: ""
    property string statusInfo: ""
    property string statusFont: ""

    Image {
        anchors.fill: parent
        source: statusBar.background
        fillMode: Image.Tile
    }

    Text {
        objectName: "statusText"
        x: 15
        // Up to the download ticker; a long device name gives way in the middle, so that the
        // end of the text ("已连接") still shows.
        width: Math.max(0, ticker.x - x - 15)
        elide: Text.ElideMiddle
        anchors.verticalCenter: parent.verticalCenter
        text: statusBar.statusInfo
        textFormat: Text.PlainText
        color: "white"
        font.family: statusBar.statusFont
        font.pixelSize: 13
    }

    DownloadStatusBar {
        id: ticker
        objectName: "downloadStatusBar"
        width: 190
        height: 20
        anchors { right: parent.right; rightMargin: 45; verticalCenter: parent.verticalCenter }
        statusBarFont: statusBar.statusFont
    }

    Image {
        id: grip
        objectName: "resizeGrip"
        anchors { right: parent.right; bottom: parent.bottom }
        source: "./Images/StatusBar/bottom_stretch.png"

        MouseArea {
            id: gripArea
            anchors.fill: parent
            hoverEnabled: true
            property int pressX: 0
            property int pressY: 0
            property bool resizing: false
            onEntered: window.setCursorShape(2)
            onExited: window.setCursorShape(0)
            onPressed: (mouse) => { pressX = mouse.x; pressY = mouse.y; resizing = true }
            onPositionChanged: (mouse) => {
                if (resizing)
                    window.resizeWindow(mouse.x - pressX, mouse.y - pressY)
            }
            onReleased: resizing = false
            onCanceled: resizing = false
        }
    }
}
