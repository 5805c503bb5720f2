import QtQuick

// A scrolling column: the items declared inside go into a Column in a Flickable, with a
// 15-pixel scroll bar along the right edge. A list declared inside as the box's `list`
// scrolls itself instead, as high as the box: the bar drives it, and it makes its rows only
// as they come into view.
Item {
    id: root
    width: 200
    height: 500

    default property alias content: column.data
    property alias flickable: flick
    property Flickable list: null
    // The height a list inside takes: the box's own.
    readonly property real viewHeight: flick.height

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
        interactive: root.list === null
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
        scrollTarget: root.list ? root.list : flick
    }
}
