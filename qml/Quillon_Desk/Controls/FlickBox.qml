import QtQuick

// A scrolling column: the items declared inside go into a Column in a Flickable, with a
// 15-pixel scroll bar along the right edge.
Item {
    id: root
    width: 200
    height: 500

    default property alias content: column.data
    property alias flickable: flick

    Flickable {
        id: flick
        objectName: "flickBoxFlickable"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: scrollBar.left
        contentWidth: width
        contentHeight: column.height
        clip: true
        maximumFlickVelocity: 30000
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            width: flick.width
        }
    }

    ScrollBar {
        id: scrollBar
        objectName: "flickBoxScrollBar"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 15
        scrollTarget: flick
    }
}
