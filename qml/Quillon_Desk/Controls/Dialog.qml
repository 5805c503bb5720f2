import QtQuick

// The frame of every dialog: a 589-pixel-wide panel drawn from five images; dragging it
// anywhere moves the dialog host.
Item {
    id: root
    width: 589
    height: 200

    property string customFont: window.fontFamily

    MouseArea {
        objectName: "dialogDragArea"
        anchors.fill: parent
        property real pressX: 0
        property real pressY: 0
        property bool held: false
        onPressed: (mouse) => { pressX = mouse.x; pressY = mouse.y; held = true }
        onReleased: held = false
        onCanceled: held = false
        onPositionChanged: (mouse) => { if (held) window.moveDialog(mouse.x - pressX, mouse.y - pressY) }
    }

    Image { id: frameTop; anchors.top: parent.top; anchors.left: parent.left; anchors.right: parent.right; smooth: true; source: "./../Images/SettingDialog/background_top.png" }
    Image { id: frameBottom; anchors.bottom: parent.bottom; anchors.left: parent.left; anchors.right: parent.right; smooth: true; source: "./../Images/SettingDialog/background_bottom.png" }
    Image { id: frameRight; anchors.top: frameTop.bottom; anchors.bottom: frameBottom.top; anchors.right: parent.right; smooth: true; source: "./../Images/SettingDialog/background_right.png" }
    Image { id: frameLeft; anchors.top: frameTop.bottom; anchors.bottom: frameBottom.top; anchors.left: parent.left; mirror: true; smooth: true; source: "./../Images/SettingDialog/background_right.png" }
    Image { anchors.top: frameTop.bottom; anchors.bottom: frameBottom.top; anchors.left: frameLeft.right; anchors.right: frameRight.left; smooth: true; source: "./../Images/SettingDialog/background.png" }
}
