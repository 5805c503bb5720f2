import QtQuick
import "../Scripts/common.js" as Common

// One progress pill of the installer: the package's name, its stage with the percentage, and
// a bar that fills with the progress.
Item {
    id: root
    width: 256
    height: 46

    property int progress: 0
    property string appName
    property int status: 0
    property string itemFont

    Image { id: trackLeft; anchors.left: parent.left; height: parent.height; source: "./../Images/Installer/installer_progress_bg_l.png" }
    Image { id: trackRight; anchors.right: parent.right; height: parent.height; source: "./../Images/Installer/installer_progress_bg_r.png" }
    Image {
        anchors.left: trackLeft.right
        anchors.right: trackRight.left
        height: parent.height
        fillMode: Image.TileHorizontally
        source: "./../Images/Installer/installer_progress_bg_m.png"
    }

    Image {
        id: fillLeft
        objectName: "progressFillLeft"
        anchors.left: parent.left
        height: parent.height
        visible: root.progress > 0
        source: "./../Images/Installer/installer_progress_l.png"
    }
    Image {
        objectName: "progressFill"
        anchors.left: fillLeft.right
        height: parent.height
        visible: root.progress > 0
        width: Math.max(0, Math.min(root.progress, 100) / 100 * (root.width - trackLeft.width - trackRight.width))
        fillMode: Image.TileHorizontally
        source: "./../Images/Installer/installer_progress_m.png"
    }
    Image {
        objectName: "progressFillRight"
        anchors.right: parent.right
        height: parent.height
        visible: root.progress >= 100
        source: "./../Images/Installer/installer_progress_r.png"
    }

    Text {
        objectName: "progressName"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: -3
        width: parent.width - 20
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
        text: root.appName
        color: "white"
        font.family: root.itemFont
        font.pixelSize: 22
    }
    Text {
        objectName: "progressStatus"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.verticalCenter
        anchors.topMargin: 3
        textFormat: Text.PlainText
        text: Common.installStatusText(root.status) + "  " + root.progress
        color: "white"
        font.family: root.itemFont
        font.pixelSize: 14
    }
}
