import QtQuick

// The installer window's frame: nine images (corners, tiled edges, stretched centre) and a
// drag anywhere on it that moves the installer host. Content declared by a user of the type
// lies above the drag area.
Item {
    id: root
    width: 530
    height: 385

    property string customFont: window.fontFamily
    property real preMouseX: 0
    property real preMouseY: 0
    property bool mouseHeld: false

    Image { id: topLeft; anchors.left: parent.left; anchors.top: parent.top; source: "./../Images/Installer/bg_lt.png" }
    Image { id: topRight; anchors.right: parent.right; anchors.top: parent.top; source: "./../Images/Installer/bg_rt.png" }
    Image { id: bottomLeft; anchors.left: parent.left; anchors.bottom: parent.bottom; source: "./../Images/Installer/bg_lb.png" }
    Image { id: bottomRight; anchors.right: parent.right; anchors.bottom: parent.bottom; source: "./../Images/Installer/bg_rb.png" }
    Image {
        id: topEdge
        anchors.left: topLeft.right
        anchors.right: topRight.left
        anchors.top: parent.top
        fillMode: Image.TileHorizontally
        source: "./../Images/Installer/bg_top.png"
    }
    Image {
        id: bottomEdge
        anchors.left: bottomLeft.right
        anchors.right: bottomRight.left
        anchors.bottom: parent.bottom
        fillMode: Image.TileHorizontally
        source: "./../Images/Installer/bg_bottom.png"
    }
    Image {
        id: leftEdge
        anchors.left: parent.left
        anchors.top: topLeft.bottom
        anchors.bottom: bottomRight.top
        fillMode: Image.TileVertically
        source: "./../Images/Installer/bg_l.png"
    }
    Image {
        id: rightEdge
        anchors.right: parent.right
        anchors.top: topLeft.bottom
        anchors.bottom: bottomRight.top
        fillMode: Image.TileVertically
        source: "./../Images/Installer/bg_r.png"
    }
    Image {
        anchors.left: leftEdge.right
        anchors.right: rightEdge.left
        anchors.top: topEdge.bottom
        anchors.bottom: bottomEdge.top
        source: "./../Images/Installer/bg_center.png"
    }

    MouseArea {
        objectName: "installerDragArea"
        anchors.fill: parent
        onPressed: (mouse) => {
            root.preMouseX = mouse.x
            root.preMouseY = mouse.y
            root.mouseHeld = true
        }
        onReleased: root.mouseHeld = false
        onCanceled: root.mouseHeld = false
        onPositionChanged: (mouse) => {
            if (root.mouseHeld)
                window.moveInstaller(mouse.x - root.preMouseX, mouse.y - root.preMouseY)
        }
    }
}
